// The query exchange: one statement through the extended query protocol (or
// a simple query), its results read in full, and the cancel request that
// stops a statement when the caller's context ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/session.h"

namespace velk::pgwire {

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
  // Before the cells of each row (a row may have none).
  virtual void row() {}
  virtual void cell(std::optional<std::string_view> value) = 0;
};

struct CommandResult {
  std::string tag;  // "INSERT 0 3", "SELECT 2", "BEGIN"
  std::int64_t rowsAffected = 0;
};

// Parse/Bind/Describe/Execute/Sync with results in text format; `sink` may
// be null when no rows are wanted. When the context ends mid-call the
// statement is cancelled on the server and the session brought back in step.
Result<CommandResult> extendedQuery(const Context& ctx, Session& s, std::string_view sql, std::span<const Param> params,
                                    ResultSink* sink);
// One statement of a pipeline; the views must stay valid for the call.
struct PipelineStatement {
  std::string_view sql;
  std::span<const Param> params;
};

// The results of the statements that ran, in order, and the failure that
// stopped the rest: the statement at index `done.size()` failed.
struct PipelineOutcome {
  std::vector<CommandResult> done;
  std::optional<Error> failure;
};

// Sends the statements Parse/Bind/Execute after one another with a Sync only
// every few hundred (so the server's replies never fill the socket while this
// side still writes), reading each group's results after it. After a server
// error the server skips to the Sync: the rest are not sent, the error is the
// one a single extendedQuery would give, and the session stays usable. Meant
// for an open transaction: each Sync outside one would commit its group.
PipelineOutcome pipelinedQueries(const Context& ctx, Session& s, std::span<const PipelineStatement> statements);
// A simple query; rows are dropped.
Result<CommandResult> simpleQuery(const Context& ctx, Session& s, std::string_view sql);

// Asks the server, over a new connection, to cancel what the session runs now.
Status requestCancel(const Context& ctx, const Session& s);

}  // namespace velk::pgwire
