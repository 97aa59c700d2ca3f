/*
 * Adapts the pgwire client to the access layer's connection interface. A query or exec checks the
 * statement text, turns the arguments into wire parameters and passes both to the client; rows
 * come back through a sink that fills the result, while exec passes no sink and keeps just the
 * affected-row count. A batch does the same conversion for many statements and sends them as one
 * pipeline. Transaction control uses fixed texts on the simple query path and takes no parameters.
 */
#include "database/pg_conn.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "base/codec.h"
#include "database/messages.h"

namespace velk::database {

namespace {

// Holds a reference, so the QueryResult must outlive the sink; query() declares the result first
// for this reason. The numeric type id of a column is dropped and its type name kept.
class QueryResultSink final : public pgwire::ResultSink {
 public:
  explicit QueryResultSink(QueryResult& result) : result_(result) {}
  void column(std::string_view name, std::uint32_t, std::string_view typeName) override {
    result_.addColumn({std::string(name), std::string(typeName)});
  }
  void row() override { result_.addRow(); }
  void cell(std::optional<std::string_view> value) override {
    if (value) {
      result_.appendCell(*value);
    } else {
      result_.appendNull();
    }
  }

 private:
  QueryResult& result_;
};

// A 64-bit integer needs at most 20 characters and the shortest form of a double at most 24, so 32
// always suffice and the error code needs no check.
template <class T>
std::string decimal(T v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// std::to_chars would write "nan" and "inf"; the values that are not finite get PostgreSQL's own
// spellings instead.
std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return decimal(v);  // shortest text that reads back to the same value
}

// The return after the switch covers a value outside the enumerators and falls back to the same
// level as readCommitted.
const char* isolationText(Isolation level) {
  switch (level) {
    case Isolation::readCommitted: return "READ COMMITTED";
    case Isolation::repeatableRead: return "REPEATABLE READ";
    case Isolation::serializable: return "SERIALIZABLE";
  }
  return "READ COMMITTED";
}

class PgConn final : public Conn {
 public:
  PgConn(std::unique_ptr<pgwire::Connection> conn, bool binaryParameters)
      : conn_(std::move(conn)), binaryParameters_(binaryParameters) {}

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    QueryResult result;
    QueryResultSink sink(result);
    if (auto r = run(ctx, sql, args, &sink); !r) return std::unexpected(r.error());
    return result;
  }

  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    auto r = run(ctx, sql, args, nullptr);
    if (!r) return std::unexpected(r.error());
    return r->rowsAffected;
  }

  BatchOutcome execBatch(const Context& ctx, std::span<const BatchStatement> statements) override {
    std::size_t total = 0;
    for (const BatchStatement& st : statements) {
      if (auto ok = checkQueryText(st.sql); !ok) {
        // The statements before it still run, as one by one they would.
        BatchOutcome before = execBatch(ctx, statements.first(static_cast<std::size_t>(&st - statements.data())));
        // If the statements before the rejected text failed on the server, that earlier failure is
        // kept and the text error is dropped.
        if (!before.failure) before.failure = ok.error();
        return before;
      }
      total += st.args.size();
    }
    // The texts stay put in a deque while the views in `params` point at them.
    std::deque<std::string> made;
    std::vector<pgwire::Param> params;
    // The exact reservation is a must: the pipeline holds spans into `params`, and growth would
    // move the elements under them. With statements of 2 and 3 arguments, 5 places are reserved
    // and the spans cover elements 0-1 and 2-4.
    params.reserve(total);
    std::vector<pgwire::PipelineStatement> pipeline;
    pipeline.reserve(statements.size());
    for (const BatchStatement& st : statements) {
      const std::size_t from = params.size();
      for (const SqlArg& a : st.args) params.push_back(param(a, made));
      pipeline.push_back({st.sql, std::span<const pgwire::Param>(params).subspan(from, st.args.size())});
    }
    pgwire::PipelineOutcome done = conn_->pipeline(ctx, pipeline);
    // Sized by the results that came back, not by the statements sent, so a caller must not assume
    // one count per statement when `failure` is set.
    BatchOutcome outcome;
    outcome.affected.reserve(done.done.size());
    for (const pgwire::CommandResult& r : done.done) outcome.affected.push_back(r.rowsAffected);
    outcome.failure = std::move(done.failure);
    return outcome;
  }

  // The isolation level is always spelled out, so the session's default never applies to it.
  // Without readOnly nothing is said about access, and there the session's default stands.
  Status begin(const Context& ctx, const TxOptions& options) override {
    std::string sql = "START TRANSACTION ISOLATION LEVEL ";
    sql += isolationText(options.isolation);
    if (options.readOnly) sql += ", READ ONLY";
    auto r = conn_->simpleQuery(ctx, sql);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  Status commit(const Context& ctx) override {
    auto r = conn_->simpleQuery(ctx, "COMMIT");
    if (!r) return std::unexpected(r.error());
    // The server ends a failed transaction with ROLLBACK even when asked to commit.
    if (r->tag != "COMMIT") return fail(std::string(messages::commitRolledBack));
    return {};
  }

  Status rollback(const Context& ctx) override {
    auto r = conn_->simpleQuery(ctx, "ROLLBACK");
    if (!r) return std::unexpected(r.error());
    return {};
  }

  bool broken() const override { return conn_->broken(); }
  bool stale() override { return conn_->stale(); }
  void close() override { conn_->close(); }

 private:
  // Shared by query and exec, which must have checked the text before. A null sink means that the
  // caller wants no rows.
  Result<pgwire::CommandResult> run(const Context& ctx, std::string_view sql, std::span<const SqlArg> args,
                                    pgwire::ResultSink* sink) {
    // Texts made here must not move while the views in `params` point at them.
    std::deque<std::string> made;
    std::vector<pgwire::Param> params;
    params.reserve(args.size());
    for (const SqlArg& a : args) params.push_back(param(a, made));
    return conn_->query(ctx, sql, params, sink);
  }

  // An argument as the wire sends it; texts made for it are kept in `made`.
  pgwire::Param param(const SqlArg& a, std::deque<std::string>& made) const {
    // Numbers need a new text and put it in `made`, while text arguments and the boolean literals
    // are passed as they are. The caller's arguments must therefore stay alive until the call on
    // the connection returns.
    switch (a.kind) {
      case SqlArg::Kind::null: return pgwire::Param::ofNull();
      case SqlArg::Kind::boolean: return pgwire::Param::ofText(a.boolean ? "true" : "false");
      case SqlArg::Kind::int64: return pgwire::Param::ofText(made.emplace_back(decimal(a.int64)));
      case SqlArg::Kind::uint64: return pgwire::Param::ofText(made.emplace_back(decimal(a.uint64)));
      case SqlArg::Kind::float64: return pgwire::Param::ofText(made.emplace_back(floatText(a.float64)));
      case SqlArg::Kind::text: return pgwire::Param::ofText(a.text);
      // With binary parameters the raw bytes are sent; otherwise they go as bytea's hex text, so
      // the bytes 0x01 0x20 become \x0120.
      case SqlArg::Kind::bytes:
        if (binaryParameters_) return pgwire::Param::ofBinary(a.text);
        return pgwire::Param::ofText(made.emplace_back("\\x" + hexEncode(a.text)));
    }
    return pgwire::Param::ofNull();
  }

  std::unique_ptr<pgwire::Connection> conn_;
  bool binaryParameters_;
};

}  // namespace

Result<std::unique_ptr<Conn>> openPgConn(const Context& ctx, const PgSettings& settings) {
  auto conn = pgwire::Connection::connect(ctx, settings);
  if (!conn) return std::unexpected(conn.error());
  return std::make_unique<PgConn>(std::move(*conn), settings.binaryParameters);
}

// The lambda owns the settings, so the connector stays usable after the caller's copy is gone.
// Each call opens a new connection.
Connector pgConnector(PgSettings settings) {
  return [settings = std::move(settings)](const Context& ctx) { return openPgConn(ctx, settings); };
}

}  // namespace velk::database
