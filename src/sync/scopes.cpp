/*
 * Produces what a compare works on: a snapshot of the source and the present state of single
 * target tables. sourceFor decides where the source comes from: without a snapshot id
 * captureSource opens the connection through openScope and reads the live database, with one a
 * stored snapshot is loaded and cut down to the request. Both paths return a domain::Snapshot
 * whose packageKind and table flags follow the requested sync kind. The target side, tableState
 * and tableStateOf, works on an adapter that is already open.
 */
#include "sync/scopes.h"

#include "base/ids.h"
#include "base/unicode.h"
#include "database/catalog.h"
#include "database/connection_strings.h"
#include "database/failures.h"
#include "database/rows.h"
#include "domain/engine.h"
#include "rules/pg_field_guards.h"
#include "sync/messages.h"
#include "sync/plan_file.h"

namespace velk::sync {

namespace {

// The sync kind picks which of the two flags counts; a kind other than structure and data fits no
// table.
bool fitsKind(const domain::SnapshotTable& table, domain::SyncKind syncKind) {
  return syncKind == domain::SyncKind::structure ? table.includeStructure
                                                 : syncKind == domain::SyncKind::data && table.includeData;
}

}  // namespace

// An empty result can mean an unknown connection, no stored password or a withheld one. openScope
// hands it on as it is, so a withheld password does not by itself stop the attempt to connect.
std::string usablePassword(const workspace::Repository::ConnectionLookup& saved) {
  if (!saved.found || saved.password.empty()) return {};
  if (!database::tlsAtLeast(domain::engineFromName(saved.connection.engine), saved.connection.connectionString,
                            saved.passwordConnectionString)) {
    return {};
  }
  return saved.password;
}

Result<openScopeResult> openScope(const Context& ctx, workspace::Repository& store, std::string_view owner,
                                  const domain::Scope& scope) {
  auto saved = store.connection(owner, scope.connectionId);
  // Checked before anything is opened; an unknown connection, an empty database and an empty
  // schema give the same message.
  if (!saved.found || scope.database.empty() || scope.schema.empty()) {
    return fail(std::string(messages::invalidScope));
  }
  auto adapter = database::Adapter::Open(ctx, usablePassword(saved), scope.database, saved.connection);
  if (!adapter) return fail(databaseFailure(adapter.error()));
  // The saved connection is moved only now, because both usablePassword and Open read it above.
  return openScopeResult{std::move(*adapter), std::move(saved.connection)};
}

// Engine "mysql", host "DB1.", port 3306 and database "Shop" give "mysql/db1:3306/Shop": only the
// host is lower-cased. The schema is left out, so scopes on two schemas of one database share a
// key.
std::string scopeKey(const domain::Scope& scope, const domain::Connection& connection) {
  std::string host = toLowerASCII(connection.host);
  if (host.ends_with('.')) host.pop_back();
  // An IPv6 host such as "fe80::1" has colons of its own; the brackets keep the port apart from
  // it.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string key = connection.engine;
  key.append("/").append(host).append(":").append(std::to_string(connection.port));
  key.append("/").append(scope.database);
  return key;
}

// A missing list and an empty one both give an empty set. The callers read that as all tables for
// a structure sync and as an error for a data sync.
std::set<std::string, std::less<>> selectedNames(const std::optional<std::vector<std::string>>& names) {
  std::set<std::string, std::less<>> out;
  if (names) out.insert(names->begin(), names->end());
  return out;
}

Result<domain::Snapshot> captureSource(const Context& ctx, const job& j, const taskRequest& request) {
  auto opened = openScope(ctx, j.service->store(), j.owner, request.source);
  if (!opened) return fail(std::move(opened.error()));
  database::Adapter& adapter = *opened->adapter;
  const domain::Connection& connection = opened->connection;
  const bool data = request.syncKind == domain::SyncKind::data;

  j.progress(messages::stepReadSourceCatalog, "", 0, 0);
  auto info = adapter.Info(ctx);
  if (!info) return fail(databaseFailure(info.error()));
  auto listed = database::Tables(ctx, adapter, request.source.schema);
  if (!listed) return fail(databaseFailure(listed.error()));

  auto selection = selectedNames(request.tables);
  if (data && selection.empty()) return fail(std::string(messages::noSelection));
  const bool everything = selection.empty();
  // The number of tables the snapshot must end up with, checked after the loop. It counts distinct
  // names, since the set has already dropped duplicates.
  const std::int64_t wanted =
      everything ? static_cast<std::int64_t>(listed->size()) : static_cast<std::int64_t>(selection.size());

  domain::Snapshot snap;
  snap.id = newID();
  snap.name = messages::databaseSnapshotName(connection.name);
  snap.packageKind = request.syncKind;
  snap.engine = adapter.engine();
  snap.sourceVersion = info->version;
  snap.sourceMode = info->mode;
  snap.connectionName = connection.name;
  snap.database = request.source.database;
  snap.schema = request.source.schema;
  snap.createdAt = now();

  // One read-only repeatable-read transaction gives all tables of a data
  // capture the same state; its destructor rolls back an unfinished one.
  std::unique_ptr<database::Tx> tx;
  if (data) {
    auto begun = adapter.BeginTx(ctx, {database::Isolation::repeatableRead, true});
    if (!begun) {
      return fail(Error::wrapped(messages::snapshotNotBegun(database::dbFailure(begun.error())), begun.error()));
    }
    tx = std::move(*begun);
  }

  std::vector<std::string> chosen;
  for (const domain::DbTable& object : *listed) {
    if (!everything && !selection.contains(object.name)) continue;
    // A selected view is dropped here for a data sync, which leaves the snapshot one short of
    // wanted and fails the capture.
    if (data && object.kind != "table") continue;
    chosen.push_back(object.name);
  }
  // All definitions in one set-based read, inside the data capture's
  // snapshot.
  std::string failedTable;
  auto definitions = database::TablesNamed(ctx, adapter, tx.get(), request.source.schema, chosen, &failedTable);
  if (!definitions) return fail(databaseFailure(definitions.error(), failedTable));

  const domain::Engine engine = adapter.engine();
  // One budget for the whole capture, not for each table.
  std::int64_t budget = rowBudget;
  for (domain::DbTable& table : *definitions) {
    j.progress(messages::stepReadSourceObjects, table.name, static_cast<std::int64_t>(snap.tables.size()), wanted);
    domain::SnapshotTable captured;
    // Moves the definition into the base part of the snapshot table. From here on the name must be
    // read from captured, as table has been moved from.
    static_cast<domain::DbTable&>(captured) = std::move(table);
    captured.includeStructure = !data;
    captured.includeData = data;
    if (data) {
      auto preserved = request.preserveLocalFields.find(captured.name);
      const bool marked = preserved != request.preserveLocalFields.end() && preserved->second;
      // Rows are left out only when the task is compareData, the table is not marked and the rule
      // check yields no value.
      const bool carriable = request.kind != TaskKind::compareData || marked ||
                             rules::manualDataSourceIssueExcept(captured.columns, engine, nullptr).has_value();
      if (carriable) {
        // Asking for one row more than is left reveals an overflow without reading the whole
        // table. After a first table of 60000 rows 40000 remain, so 40001 are asked for; if all
        // come, the budget falls to -1 and the capture fails.
        auto rows = database::TablePage(ctx, adapter, tx.get(), request.source.schema, captured, budget + 1, 0);
        if (!rows) return fail(databaseFailure(rows.error(), captured.name));
        budget -= static_cast<std::int64_t>(rows->size());
        if (budget < 0) return fail(std::string(messages::rowBudgetExceeded));
        captured.rowCount = static_cast<std::int64_t>(rows->size());
        captured.rows = std::move(*rows);
      } else {
        // Absent rows differ from an empty page: the table stays in the snapshot and counts toward
        // wanted, but carries no row data.
        captured.rows.reset();
      }
    } else if (!captured.rows) {
      captured.rows.emplace();
    }
    snap.tables.push_back(std::move(captured));
  }

  // Catches selected names the schema lacks, definitions that did not come back, and an empty
  // schema, where wanted is 0.
  if (snap.tables.empty() || static_cast<std::int64_t>(snap.tables.size()) != wanted) {
    return fail(std::string(messages::selectionNotMet));
  }
  if (tx) {
    if (Status committed = tx->commit(ctx); !committed) return fail(databaseFailure(committed.error()));
  }
  return snap;
}

Result<domain::Snapshot> sourceFor(const Context& ctx, const job& j, const taskRequest& request) {
  if (request.snapshotId.empty()) return captureSource(ctx, j, request);

  const Error unusable{std::string(messages::offlineUnusable)};
  // The id becomes part of a file name, so it is checked before the path is built.
  if (!validID(request.snapshotId)) return fail(unusable);
  auto saved = readJSONFile<savedSnapshot>(j.service->store().dir() + "/snapshots/" + toLowerASCII(request.snapshotId) +
                                           ".json");
  if (!saved) return fail(Error::wrapped(std::string(messages::offlineUnusable), saved.error()));
  // A snapshot of another owner gets the same message as a malformed id, so the answer does not
  // tell that it exists.
  if (saved->owner != j.owner) return fail(unusable);

  domain::Snapshot& stored = saved->snapshot;
  bool anyFits = false;
  for (const domain::SnapshotTable& table : stored.tables) anyFits = anyFits || fitsKind(table, request.syncKind);
  if (!anyFits) return fail(std::string(messages::offlineNoContent));

  auto selection = selectedNames(request.tables);
  if (request.syncKind == domain::SyncKind::data && selection.empty())
    return fail(std::string(messages::offlineNoSelection));

  std::vector<domain::SnapshotTable> taken;
  for (domain::SnapshotTable& table : stored.tables) {
    if (!selection.empty() && !selection.contains(table.name)) continue;
    if (!fitsKind(table, request.syncKind)) continue;
    if (request.syncKind == domain::SyncKind::structure) {
      // Stored rows give way to an empty page, the form a structure table without rows also has
      // after a live capture.
      table.rows.emplace();
      table.includeData = false;
    } else {
      table.includeStructure = false;
    }
    taken.push_back(std::move(table));
  }
  // With a selection each name must be met: three names, one of them stored without data, leave
  // two tables and fail a data sync. Without a selection one fitting table is enough.
  if (taken.empty() || (!selection.empty() && taken.size() != selection.size())) {
    return fail(std::string(messages::offlineSelectionNotMet));
  }
  stored.tables = std::move(taken);
  stored.packageKind = request.syncKind;
  return std::move(stored);
}

Result<std::set<std::string, std::less<>>> tablePresence(const Context& ctx, database::Adapter& adapter,
                                                         std::string_view schema) {
  auto listed = database::Tables(ctx, adapter, schema);
  if (!listed) return fail(databaseFailure(listed.error()));
  std::set<std::string, std::less<>> names;
  for (domain::DbTable& table : *listed) names.insert(std::move(table.name));
  return names;
}

Result<std::optional<domain::DbTable>> tableState(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                                  std::string_view name, domain::SyncKind kind, bool present,
                                                  const domain::Scope& scope) {
  // An absent table costs no query and is a valid result, not an error.
  if (!present) return std::optional<domain::DbTable>();
  auto table = tx != nullptr ? database::TxTable(ctx, adapter, *tx, scope.schema, name)
                             : database::Table(ctx, adapter, scope.schema, name);
  if (!table) return fail(databaseFailure(table.error(), name));
  return tableStateOf(ctx, adapter, tx, std::move(*table), kind, scope);
}

Result<std::optional<domain::DbTable>> tableStateOf(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                                    domain::DbTable table, domain::SyncKind kind,
                                                    const domain::Scope& scope) {
  if (kind == domain::SyncKind::data && table.kind == "table") {
    auto rows = database::TablePage(ctx, adapter, tx, scope.schema, table, database::kMaxRowsPerRead, 0);
    if (!rows) return fail(databaseFailure(rows.error(), table.name));
    // Too many rows fail the read instead of being cut off: a page of 100000 passes, one of 100001
    // does not.
    if (static_cast<std::int64_t>(rows->size()) > rowBudget) return fail(std::string(messages::targetTooLarge));
    table.rows = std::move(*rows);
  } else {
    table.rows = domain::RowPage();
  }
  return std::optional<domain::DbTable>(std::move(table));
}

}  // namespace velk::sync
