#include "database/pg_conn.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/codec.h"

namespace velk::database {

namespace {

class QueryResultSink final : public pgwire::ResultSink {
 public:
  explicit QueryResultSink(QueryResult& result) : result_(result) {}
  void column(std::string_view name, std::uint32_t, std::string_view typeName) override {
    result_.addColumn({std::string(name), std::string(typeName)});
  }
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

template <class T>
std::string decimal(T v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return decimal(v);  // shortest text that reads back to the same value
}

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
    if (r->tag != "COMMIT") return fail("事务已失败并回滚，提交没有生效。");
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
  Result<pgwire::CommandResult> run(const Context& ctx, std::string_view sql, std::span<const SqlArg> args,
                                    pgwire::ResultSink* sink) {
    // Texts made here must not move while the views in `params` point at them.
    std::vector<std::string> made;
    made.reserve(args.size());
    std::vector<pgwire::Param> params;
    params.reserve(args.size());
    for (const SqlArg& a : args) {
      switch (a.kind) {
        case SqlArg::Kind::null:
          params.push_back(pgwire::Param::ofNull());
          break;
        case SqlArg::Kind::boolean:
          params.push_back(pgwire::Param::ofText(a.boolean ? "true" : "false"));
          break;
        case SqlArg::Kind::int64:
          params.push_back(pgwire::Param::ofText(made.emplace_back(decimal(a.int64))));
          break;
        case SqlArg::Kind::uint64:
          params.push_back(pgwire::Param::ofText(made.emplace_back(decimal(a.uint64))));
          break;
        case SqlArg::Kind::float64:
          params.push_back(pgwire::Param::ofText(made.emplace_back(floatText(a.float64))));
          break;
        case SqlArg::Kind::text:
          params.push_back(pgwire::Param::ofText(a.text));
          break;
        case SqlArg::Kind::bytes:
          if (binaryParameters_) {
            params.push_back(pgwire::Param::ofBinary(a.text));
          } else {
            params.push_back(pgwire::Param::ofText(made.emplace_back("\\x" + hexEncode(a.text))));
          }
          break;
      }
    }
    return conn_->query(ctx, sql, params, sink);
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

Connector pgConnector(PgSettings settings) {
  return [settings = std::move(settings)](const Context& ctx) { return openPgConn(ctx, settings); };
}

}  // namespace velk::database
