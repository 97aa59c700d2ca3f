// One PostgreSQL-protocol connection: start-up with TLS and the password
// methods of PostgreSQL, KingbaseES and openGauss, the extended query
// protocol with fully read results, and cancellation through the Context.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/config.h"
#include "pgwire/dialer.h"
#include "pgwire/query.h"
#include "pgwire/session.h"
#include "pgwire/transport.h"

namespace velk::pgwire {

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> connect(const Context& ctx, const Config& config);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement through Parse/Bind/Describe/Execute/Sync. Results come in
  // text format; `sink` may be null when no rows are wanted. When the
  // context ends mid-call the statement is cancelled on the server.
  Result<CommandResult> query(const Context& ctx, std::string_view sql, std::span<const Param> params,
                              ResultSink* sink);
  // Many statements with few Syncs (see pipelinedQueries); rows are dropped.
  PipelineOutcome pipeline(const Context& ctx, std::span<const PipelineStatement> statements);
  // A simple query (transaction control and the like); rows are dropped.
  Result<CommandResult> simpleQuery(const Context& ctx, std::string_view sql);

  // Asks the server, over a new connection, to cancel what runs now. Safe to
  // call from another thread while a statement runs.
  Status cancel(const Context& ctx);

  bool broken() const { return session_.broken; }
  // True when the idle connection shows, without a round trip, that the
  // server has closed it or sent something unasked (a termination notice).
  bool stale() const;
  // 'I' idle, 'T' in a transaction, 'E' in a failed transaction.
  char transactionStatus() const { return session_.txStatus; }
  bool tls() const { return session_.transport && session_.transport->tls(); }
  const std::map<std::string, std::string>& serverParameters() const { return session_.serverParameters; }
  // The protocol minor version sent at start-up.
  int protocolMinor() const { return session_.protocolMinor; }
  void close();

 private:
  explicit Connection(const Config& config) : config_(config) {}
  Status open(const Context& ctx, SslMode mode, bool& passwordSent);

  Config config_;
  Session session_;
};

}  // namespace velk::pgwire
