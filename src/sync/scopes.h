// Scopes and source capture: opening a saved connection of the caller on
// one database and schema, the target key that names that database across
// connections, the capture of a live source into a snapshot, the choice of
// a compare's source (live or offline) and the reading of one target table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "domain/records.h"
#include "domain/sync_kind.h"
#include "sync/package_tasks.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk::sync {

// Rows one capture, and one target read, may hold.
inline constexpr std::int64_t rowBudget = 100000;

// An open scope: the adapter (closed by the caller) and the saved connection.
struct openScopeResult {
  std::unique_ptr<database::Adapter> adapter;
  domain::Connection connection;
};

// The stored password of a saved connection, where it may go: only under
// TLS at least as strong as the connection string it was stored under.
std::string usablePassword(const workspace::Repository::ConnectionLookup& saved);

Result<openScopeResult> openScope(const Context& ctx, workspace::Repository& store, std::string_view owner,
                                  const domain::Scope& scope);

// "<engine>/<host>:<port>/<database>": the host lower-cased, one trailing
// dot dropped, bracketed when it holds ":".
std::string scopeKey(const domain::Scope& scope, const domain::Connection& connection);

// The request's tables as a set; duplicates collapse.
std::set<std::string, std::less<>> selectedNames(const std::optional<std::vector<std::string>>& names);

// A live source read from the request's source scope.
Result<domain::Snapshot> captureSource(const Context& ctx, const job& j, const taskRequest& request);

// The source of a compare: a live capture, or the tables of an offline
// snapshot that fit the sync kind.
Result<domain::Snapshot> sourceFor(const Context& ctx, const job& j, const taskRequest& request);

// The names of every object of the target schema.
Result<std::set<std::string, std::less<>>> tablePresence(const Context& ctx, database::Adapter& adapter,
                                                         std::string_view schema);

// One target table: none when it is not present; its rows (at most
// rowBudget) only for the data kind and a table of kind "table". Inside `tx`
// when one is given, else on the pool.
Result<std::optional<domain::DbTable>> tableState(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                                  std::string_view name, domain::SyncKind kind, bool present,
                                                  const domain::Scope& scope);
// The same for a present table whose definition was just read.
Result<std::optional<domain::DbTable>> tableStateOf(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                                    domain::DbTable table, domain::SyncKind kind,
                                                    const domain::Scope& scope);

}  // namespace velk::sync
