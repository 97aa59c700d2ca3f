/*
 * Opens a connection pool for a saved connection and forwards queries, statements and transactions
 * to it. Open settles the database name, derives the driver settings and pings the pool before it
 * builds the Adapter, so a failed connection never yields one. The engine found on the way then
 * selects the dialect and the quoting.
 */
#include "database/adapter.h"

#include <chrono>

#include "database/connection_strings.h"
#include "database/dialect.h"
#include "database/messages.h"
#include "pgwire/errors.h"

namespace velk::database {

namespace {

constexpr auto kOpenTime = std::chrono::seconds(10);

Result<std::shared_ptr<Pool>> openAndPing(const Context& ctx, const DataSource& ds) {
  Connector connector = ds.driver == Driver::mysql ? mysqlConnector(ds.mysql) : pgConnector(ds.pg);
  std::shared_ptr<Pool> pool = Pool::create(std::move(connector), PoolLimits{});
  // A pool that fails its ping is closed here, so a retry starts with a new pool.
  if (Status ok = pool->ping(ctx); !ok) {
    pool->close();
    return std::unexpected(ok.error());
  }
  return pool;
}

}  // namespace

Adapter::Adapter(std::shared_ptr<Pool> db, domain::Engine engine, std::string database)
    : db_(std::move(db)), engine_(engine), database_(std::move(database)) {}

Adapter::~Adapter() {
  if (db_) db_->close();
}

Result<std::unique_ptr<Adapter>> Adapter::Open(const Context& ctx, std::string_view password, std::string_view database,
                                               const domain::Connection& connection) {
  std::string db(database);
  // With no database given and none saved, the name stays empty and is passed on that way.
  if (db.empty() && !connection.databases.empty()) db = connection.databases.front();
  auto ds = connectionDSN(password, db, connection);
  if (!ds) return std::unexpected(ds.error());

  // Both attempts below use this one context, so the retry gets no fresh ten seconds.
  Context openCtx = ctx.withTimeout(kOpenTime);
  auto pool = openAndPing(openCtx, *ds);
  // The retry needs all three: KingbaseES, the TLS-unsupported error, and a TLS setting that is
  // empty or "prefer". With "require" configured, the first error stands and no plain-text
  // connection is tried.
  if (!pool && ds->engine == domain::Engine::kingbaseES && isError(pool.error(), pgwire::errTLSUnsupported) &&
      (ds->configuredTLS.empty() || ds->configuredTLS == "prefer")) {
    // prefer was sent as require; a server without TLS is tried in plain text.
    ds->pg.sslMode = pgwire::SslMode::disable;
    pool = openAndPing(openCtx, *ds);
  }
  if (!pool) return std::unexpected(pool.error().wrap(messages::connectFailed));
  return std::make_unique<Adapter>(std::move(*pool), ds->engine, std::move(db));
}

Status Adapter::Close() {
  if (db_) db_->close();
  return {};
}

Result<Info> Adapter::Info(const Context& ctx) {
  auto info = dialectOf(engine_).info(ctx, *db_);
  if (!info) return info;
  info->engine = engine_;
  return info;
}

std::string Adapter::Qualified(std::string_view schema, std::string_view name) const {
  // With database "shop" on OceanBase, an empty schema and the name "t" give the quoted shop, a
  // dot and the quoted t. Each part is quoted on its own, so a dot inside a name does not split
  // it.
  if (schema.empty() && engine_ == domain::Engine::oceanBase) schema = database_;
  if (schema.empty()) return Quote(name);
  std::string out = Quote(schema);
  out.push_back('.');
  out += Quote(name);
  return out;
}
Result<std::unique_ptr<Tx>> Adapter::BeginTx(const Context& ctx, const TxOptions& options) {
  return db_->begin(ctx, options);
}

Result<std::int64_t> Adapter::ExecContext(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) {
  return db_->exec(ctx, sql, args);
}

Result<QueryResult> Adapter::QueryContext(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) {
  return db_->query(ctx, sql, args);
}

}  // namespace velk::database
