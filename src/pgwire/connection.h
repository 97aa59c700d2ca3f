// One PostgreSQL-protocol connection: start-up with TLS and the password
// methods of PostgreSQL, KingbaseES and openGauss, the extended query
// protocol with fully read results, and cancellation through the Context.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/dialer.h"
#include "pgwire/transport.h"
#include "pgwire/types.h"

namespace velk::pgwire {

enum class SslMode : std::uint8_t { disable, allow, prefer, require, verifyCa, verifyFull };

// "disable", "allow", "prefer", "require", "verify-ca", "verify-full".
std::optional<SslMode> parseSslMode(std::string_view text);

struct Config {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string password;
  std::string database;
  Engine engine = Engine::postgres;
  SslMode sslMode = SslMode::prefer;
  std::string caFile;  // verify-ca and verify-full; empty: the system store
  // Start-up parameters added to (or replacing) the client's own.
  std::map<std::string, std::string> parameters;
  // Byte-string arguments go in binary format (KingbaseES binary_parameters).
  bool binaryParameters = false;
  // openGauss: start up with protocol 3.0 instead of 3.51; the SHA256
  // challenge then carries a server signature that is checked.
  bool openGaussProtocol30 = false;
  // Null: a TcpDialer with `dialTimeout`.
  std::shared_ptr<Dialer> dialer;
  SteadyClock::duration dialTimeout = kDefaultDialTimeout;
  // Limit of each single read or write, besides the Context's deadline.
  std::optional<SteadyClock::duration> ioTimeout;
};

// One argument of a statement: NULL, or a value in text or binary format.
// The view must stay valid for the call.
struct Param {
  bool null = true;
  bool binary = false;
  std::string_view value;

  static Param ofNull() { return {}; }
  static Param ofText(std::string_view v) { return {false, false, v}; }
  static Param ofBinary(std::string_view v) { return {false, true, v}; }
};

// Receives a result as it is read: the columns first, then the cells row by row.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void column(std::string_view name, std::uint32_t typeOid, std::string_view typeName) = 0;
  virtual void cell(std::optional<std::string_view> value) = 0;
};

struct CommandResult {
  std::string tag;           // "INSERT 0 3", "SELECT 2", "BEGIN"
  std::int64_t rowsAffected = 0;
};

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
  // A simple query (transaction control and the like); rows are dropped.
  Result<CommandResult> simpleQuery(const Context& ctx, std::string_view sql);

  // Asks the server, over a new connection, to cancel what runs now. Safe to
  // call from another thread while a statement runs.
  Status cancel(const Context& ctx);

  bool broken() const { return broken_; }
  // True when the idle connection shows, without a round trip, that the
  // server has closed it or sent something unasked (a termination notice).
  bool stale() const;
  // 'I' idle, 'T' in a transaction, 'E' in a failed transaction.
  char transactionStatus() const { return txStatus_; }
  bool tls() const { return transport_ && transport_->tls(); }
  const std::map<std::string, std::string>& serverParameters() const { return serverParameters_; }
  // The protocol minor version sent at start-up.
  int protocolMinor() const { return protocolMinor_; }
  void close();

 private:
  struct Message {
    char type = 0;
    std::string_view body;
  };
  class Exchange;

  explicit Connection(const Config& config) : config_(config) {}
  Status open(const Context& ctx, SslMode mode, bool& passwordSent);
  Status negotiateTls(const Context& ctx, SslMode mode);
  Status authenticate(const Context& ctx, bool& passwordSent);
  Status sendPassword(const Context& ctx, std::string_view text);
  Status answerGaussChallenge(const Context& ctx, int code, std::string_view body);
  Result<Message> readMessage(const Context& ctx);
  Result<CommandResult> finishExchange(const Context& ctx, ResultSink* sink);
  Status drainAfterCancel();

  Config config_;
  std::shared_ptr<Dialer> dialer_;
  std::unique_ptr<Transport> transport_;
  std::string in_;
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  std::map<std::string, std::string> serverParameters_;
  std::uint32_t backendPid_ = 0;
  std::uint32_t backendKey_ = 0;
  bool haveKey_ = false;
  bool broken_ = false;
  char txStatus_ = 'I';
  int protocolMinor_ = 0;
  bool peerIsPostgres_ = false;
};

}  // namespace velk::pgwire
