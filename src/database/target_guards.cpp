/*
 * Answers whether a table or a server instance still qualifies for a write, by asking the server
 * at that moment. Inside a transaction the table check locks the table, compares the server's
 * version and mode with the given ones, then reads the catalog; without a transaction it goes
 * straight to the catalog. The two instance checks need a transaction and answer false without
 * one. False means the target does not qualify, while an error means a query failed, so callers
 * must keep the two apart.
 */
#include "database/target_guards.h"

#include "database/adapter.h"
#include "domain/opengauss_sparse_baseline.h"
#include "domain/pg_protected_types.h"

namespace velk::database {

namespace {

// Another spelling, even "TRUE", counts as false, so an unexpected answer refuses the target.
bool boolText(std::string_view v) { return v == "t" || v == "true" || v == "1"; }

// The instance check of the write-time guards: the server must still be the
// build and mode the plan was made for.
Result<bool> sameInstance(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view version,
                          std::string_view mode) {
  auto instance = pgProtectedInstance(ctx, q, engine);
  if (!instance) return std::unexpected(instance.error());
  return instance->version == version && instance->mode == mode;
}

}  // namespace

Result<PGInstance> pgProtectedInstance(const Context& ctx, Queryer& queryer, domain::Engine engine) {
  PGInstance instance;
  auto version = queryer.queryRow(ctx, "SELECT pg_catalog.version()");
  if (!version) return std::unexpected(version.error());
  instance.version = std::string(version->text(0, 0));
  const bool kingbase = engine == domain::Engine::kingbaseES;
  auto mode = queryer.queryRow(ctx, kingbase ? "SHOW database_mode" : "SHOW sql_compatibility");
  if (!mode) return std::unexpected(mode.error());
  instance.mode = std::string(mode->text(0, 0));
  return instance;
}

Result<bool> Adapter::CheckLocalFieldUpdateTarget(const Context& ctx, Tx* tx, std::string_view schema,
                                                  std::string_view table, std::string_view version,
                                                  std::string_view mode) {
  if (!domain::pgFamily(engine_)) return false;
  const bool kingbase = engine_ == domain::Engine::kingbaseES;
  // Without a transaction the answer describes the table at query time only: no lock is held and
  // version and mode are not compared.
  Queryer& q = tx != nullptr ? static_cast<Queryer&>(*tx) : static_cast<Queryer&>(*db_);
  if (tx != nullptr) {
    // Taken first, so that nothing changes the table between these checks
    // and the writes; it lasts until the caller's transaction ends.
    std::string lock = "LOCK TABLE ONLY " + Qualified(schema, table) + " IN SHARE ROW EXCLUSIVE MODE";
    if (auto locked = tx->exec(ctx, lock); !locked) return std::unexpected(locked.error());
    auto same = sameInstance(ctx, *tx, engine_, version, mode);
    // Passes on either the query's error or the plain false of a changed instance.
    if (!same || !*same) return same;
  }

  // Finds a permanent ordinary table. The oid is cast to text so that it can be bound as a text
  // argument of the second query.
  std::string plain =
      "SELECT CAST(c.oid AS text) FROM pg_catalog.pg_class c"
      " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
      " WHERE n.nspname=$1 AND c.relname=$2 AND c.relkind='r' AND c.relpersistence='p'";
  // A table without options has NULL reloptions, and NULL NOT LIKE is not true, so without
  // COALESCE such a table would be filtered out.
  plain += kingbase ? " AND NOT c.relrowsecurity"
                    : " AND c.parttype='n' AND COALESCE(c.reloptions::text,' ') NOT LIKE '%enable_rowsecurity=true%'";
  const SqlArg names[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(table))};
  auto row = q.queryRow(ctx, plain, names);
  if (!row) {
    // No row means that the table is absent or fails a condition above, which is an answer and not
    // a failure.
    if (isError(row.error(), errNoRows)) return false;
    return std::unexpected(row.error());
  }

  // One boolean covers inheritance in either direction, triggers and rewrite rules; a single hit
  // makes it false. The one bound oid serves each $1.
  std::string dependents =
      "SELECT NOT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i"
      " WHERE CAST($1 AS pg_catalog.oid) IN (i.inhrelid, i.inhparent))"
      " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger t WHERE t.tgrelid=CAST($1 AS pg_catalog.oid))"
      " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite r WHERE r.ev_class=CAST($1 AS pg_catalog.oid))";
  if (!kingbase) {
    dependents +=
        " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_rlspolicy p WHERE p.polrelid=CAST($1 AS pg_catalog.oid))";
  }
  const SqlArg oid[] = {SqlArg::ofText(std::string(row->text(0, 0)))};
  auto free = q.queryRow(ctx, dependents, oid);
  if (!free) return std::unexpected(free.error());
  return boolText(free->text(0, 0));
}

Result<bool> Adapter::CheckPGProtectedTarget(const Context& ctx, Tx* tx, std::string_view version,
                                             std::string_view mode) {
  if (tx == nullptr || !domain::PGProtectedBaseline(domain::engineName(engine_), mode, version)) return false;
  return sameInstance(ctx, *tx, engine_, version, mode);
}

Result<bool> Adapter::CheckOpenGaussSparseTarget(const Context& ctx, Tx* tx, std::string_view version,
                                                 std::string_view mode) {
  if (tx == nullptr || !domain::OpenGaussSparseBaseline(domain::engineName(engine_), mode, version)) return false;
  return sameInstance(ctx, *tx, engine_, version, mode);
}

}  // namespace velk::database
