// The database adapter: one small connection pool opened for one saved
// connection and one database, with the server description, identifier
// quoting, transactions and the target guards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// The server as one adapter sees it.
struct Info {
  domain::Engine engine = domain::Engine::other;
  std::string version;
  std::string mode;
  std::string database;
  std::string schema;
  std::string protocol;  // "mysql" or "postgresql"
  std::string user;
};
BOOST_DESCRIBE_STRUCT(Info, (), (engine, version, mode, database, schema, protocol, user))

class Adapter {
 public:
  // Over a pool that is already open (Open is the usual way; tests give a
  // pool over their own connections). The adapter owns the pool.
  Adapter(std::shared_ptr<Pool> db, domain::Engine engine, std::string database);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Opens and pings a pool within 10 seconds. An empty database means the
  // first of the connection's databases. The password reaches the driver
  // only; no error text holds it.
  static Result<std::unique_ptr<Adapter>> Open(const Context& ctx, std::string_view password, std::string_view database,
                                               const domain::Connection& connection);

  domain::Engine engine() const { return engine_; }
  // The database the pool was opened on; on OceanBase also the default
  // schema of Qualified.
  const std::string& database() const { return database_; }
  // The pool, as the queryer of catalog and row readers.
  Pool& db() { return *db_; }

  Status Close();

  Result<database::Info> Info(const Context& ctx);

  std::string Quote(std::string_view name) const { return domain::quoteIdentifier(engine_, name); }
  // "schema"."name"; on OceanBase an empty schema is the adapter's database.
  // Only the quoted name when the schema stays empty.
  std::string Qualified(std::string_view schema, std::string_view name) const;

  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options);
  Result<std::int64_t> ExecContext(const Context& ctx, std::string_view sql, std::span<const SqlArg> args = {});
  Result<QueryResult> QueryContext(const Context& ctx, std::string_view sql, std::span<const SqlArg> args = {});

  // Target guards (target_guards.cpp). False without error: the condition
  // does not hold and the caller refuses. `tx` may be null (no transaction).
  //
  // Keeping target-local fields during updates: an ordinary, unpartitioned,
  // permanent openGauss or KingbaseES table without row security,
  // inheritance, triggers or rules. Inside a transaction the table is first
  // locked in share-row-exclusive mode (until the transaction ends) and the
  // server's version and mode must equal the given ones.
  Result<bool> CheckLocalFieldUpdateTarget(const Context& ctx, Tx* tx, std::string_view schema, std::string_view table,
                                           std::string_view version, std::string_view mode);
  // Protected column handling: a protected-storage baseline server whose
  // version and mode are unchanged. False without a transaction.
  Result<bool> CheckPGProtectedTarget(const Context& ctx, Tx* tx, std::string_view version, std::string_view mode);
  // openGauss sparse vectors: the one verified build and mode, unchanged.
  // False without a transaction.
  Result<bool> CheckOpenGaussSparseTarget(const Context& ctx, Tx* tx, std::string_view version, std::string_view mode);

 private:
  std::shared_ptr<Pool> db_;
  domain::Engine engine_;
  std::string database_;
};

// How callers that take it open an adapter: Adapter::Open for real runs,
// a fake engine in tests of states the real servers cannot reach.
using AdapterOpener = std::function<Result<std::unique_ptr<Adapter>>(
    const Context& ctx, std::string_view password, std::string_view database, const domain::Connection& connection)>;

}  // namespace velk::database
