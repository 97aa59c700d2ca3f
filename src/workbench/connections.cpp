/*
 * Checks, tests, stores and deletes database connections, and reads schemas, tables and rows
 * through saved ones. Operations that reach a database share openAdapter, with usablePassword
 * deciding first whether a stored password may go along. Each of them sets one deadline on its
 * context before opening, and that deadline covers the queries that follow. Database and
 * repository errors are wrapped into route conditions with a message for the user, keeping the
 * original error as the cause.
 */
#include "workbench/connections.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include "base/ids.h"
#include "base/record.h"
#include "base/unicode.h"
#include "database/catalog.h"
#include "database/connection_strings.h"
#include "database/failures.h"
#include "database/rows.h"
#include "domain/engine.h"
#include "workbench/messages.h"
#include "workbench/problems.h"

namespace velk::workbench {

namespace {

constexpr std::int64_t kDefaultPageLimit = 50;
constexpr std::int64_t kMaxPageLimit = 200;

bool blank(std::string_view text) { return trimSpace(text).empty(); }

// A decimal integer with an optional sign and nothing else around it;
// nullopt when it does not read or does not fit.
std::optional<std::int64_t> decimalParameter(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so the plus is removed here. Without the
  // second test "+-5" would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text: "12a" parses as 12 but stops at the "a". An empty text
  // already fails in from_chars.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// std::string compares by byte value, not by locale, so "Zoo" sorts before "apple".
void sortByBytes(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

// An opening failure; without a password a rejected login says that one is
// missing rather than that it is wrong.
Error connectionFailure(const Error& err, bool passwordGiven) {
  database::DatabaseFailure f = database::classifyDatabaseFailure(err, "CONNECTION_FAILED");
  if (f.code == database::kDBAuthFailed) {
    // The message is replaced only for a rejected login; other failures keep the classified text
    // even when no password was given.
    if (!passwordGiven) f.message = messages::databaseLoginFailed;
    return Error::wrapped(errDatabaseLoginFailed, std::move(f.message), err);
  }
  return Error::wrapped(errConnectionFailed, std::move(f.message), err);
}

Error catalogFailure(const Error& err) { return Error::wrapped(errCatalogFailed, database::dbFailure(err), err); }

// The one place that opens a database for the connection routes.
Result<std::unique_ptr<database::Adapter>> openAdapter(const database::AdapterOpener& open, const Context& ctx,
                                                       std::string_view password, std::string_view databaseName,
                                                       const domain::Connection& connection) {
  auto adapter = open(ctx, password, databaseName, connection);
  if (!adapter) return fail(connectionFailure(adapter.error(), !password.empty()));
  return std::move(*adapter);
}

// The stored password where it may go: to the endpoint it was given for,
// over TLS no weaker than the connection string it was stored under asks.
// Elsewhere it is as if none were stored.
std::string_view usablePassword(const ConnectionService::Saved& saved, const domain::Connection& target) {
  // The result is a view into `saved`, or empty, so `saved` must outlive its use.
  if (!saved.found || saved.password.empty() || !workspace::sameCredentialsEndpoint(saved.connection, target)) {
    return {};
  }
  if (!database::tlsAtLeast(domain::engineFromName(target.engine), target.connectionString,
                            saved.passwordConnectionString)) {
    return {};
  }
  return saved.password;
}

// The saved connection opened on the scope's database, else its default one.
Result<std::unique_ptr<database::Adapter>> openSaved(const database::AdapterOpener& open, const Context& ctx,
                                                     const ConnectionService::Saved& saved, BrowseScope& scope) {
  // `scope` is changed in place on purpose: Catalog reads it afterwards to tell whether a database
  // was chosen at all.
  if (scope.database.empty()) scope.database = saved.connection.defaultDatabase;
  // The connection is its own target here, so the TLS test compares its present connection string
  // with the one in force when the password was stored.
  return openAdapter(open, ctx, usablePassword(saved, saved.connection), scope.database, saved.connection);
}

// A browsed table needs both its schema and its name; checked once the
// connection is open, so that an unreachable one says so first.
Status checkTableScope(const BrowseScope& scope) {
  if (!scope.schema.empty() && !scope.table.empty()) return {};
  return fail(errInvalidScope, std::string(messages::tableNameRequired));
}

}  // namespace

bool validConnection(const domain::Connection& c) {
  if (!domain::knownEngine(domain::engineFromName(c.engine))) return false;
  if (c.port < 1 || c.port > 65535) return false;
  if (blank(c.host) || blank(c.username)) return false;
  if (c.host.find_first_of("/\\?#@()\r\n") != std::string::npos) return false;
  return c.id.find('/') == std::string::npos;
}

std::int64_t rowsPageLimit(std::string_view parameter) {
  const std::int64_t limit = decimalParameter(parameter).value_or(0);
  // A limit that is too large falls back to the default instead of being cut to the maximum: 200
  // stays 200, but 201 gives 50.
  return limit < 1 || limit > kMaxPageLimit ? kDefaultPageLimit : limit;
}

std::int64_t rowsPageOffset(std::string_view parameter) {
  const std::int64_t offset = decimalParameter(parameter).value_or(0);
  return offset < 0 ? 0 : offset;
}

Result<std::vector<domain::DbDatabase>> catalog(const Context& ctx, database::Adapter& adapter,
                                                std::string_view databaseName, std::string_view schema) {
  auto info = adapter.Info(ctx);
  // Errors leave this function unwrapped; ConnectionService::Catalog turns them into the catalog
  // condition.
  if (!info) return std::unexpected(info.error());
  std::string name(databaseName.empty() ? std::string_view(info->database) : databaseName);
  // With neither a requested nor a current database there is nothing to list, which is an empty
  // answer and not an error.
  if (name.empty()) return std::vector<domain::DbDatabase>{};

  auto schemas = database::Schemas(ctx, adapter);
  if (!schemas) return std::unexpected(schemas.error());
  sortByBytes(*schemas);
  if (!info->schema.empty()) {
    auto current = std::find(schemas->begin(), schemas->end(), info->schema);
    // Moves the current schema to the front and keeps the others in order: a, b, public, z becomes
    // public, a, b, z. This relies on the sort above having run first.
    if (current != schemas->end()) std::rotate(schemas->begin(), current, current + 1);
  }
  std::string wanted(schema);
  if (wanted.empty()) wanted = info->schema;
  // Must follow the sorting, since the front element is the fallback. With no current schema that
  // is the first name in byte order.
  if (wanted.empty() && !schemas->empty()) wanted = schemas->front();

  domain::DbDatabase db{std::move(name), {}};
  db.schemas.reserve(schemas->size());
  for (std::string& s : *schemas) {
    domain::DbSchema entry{std::move(s), {}};
    // Tables are queried for this one schema, which spares a query for each of the others; those
    // appear with an empty list. A wanted name that does not exist leaves all of them empty,
    // without an error.
    if (entry.name == wanted) {
      auto tables = database::Tables(ctx, adapter, entry.name);
      if (!tables) return std::unexpected(tables.error());
      entry.tables = std::move(*tables);
    }
    db.schemas.push_back(std::move(entry));
  }
  std::vector<domain::DbDatabase> out;
  out.push_back(std::move(db));
  return out;
}

Result<ConnectionTest> ConnectionService::Test(const Context& parent, std::string_view owner,
                                               connectionRequest request) {
  if (!validConnection(request.connection)) {
    return fail(errInvalidConnection, std::string(messages::checkHostUserPort));
  }
  std::string password = std::move(request.password);
  if (password.empty() && !request.connection.id.empty()) {
    // The view returned points into the lookup's result; assigning it to a std::string within the
    // same expression copies it while that result is still alive.
    password = usablePassword(store_.connection(owner, request.connection.id), request.connection);
  }

  // Opening, Info and the database list share these 12 seconds; they do not get 12 seconds each.
  const Context ctx = parent.withTimeout(connectionTestTime);
  auto adapter = openAdapter(open_, ctx, password, request.database, request.connection);
  if (!adapter) return fail(adapter.error());
  auto info = (*adapter)->Info(ctx);
  if (!info) return fail(Error::wrapped(errConnectionInfoFailed, database::dbFailure(info.error()), info.error()));
  ConnectionTest answer{info->database, {}, info->mode, info->schema, info->version};
  auto names = database::Databases(ctx, **adapter);
  // Failing to list the databases does not fail the test, because the connection itself has worked
  // by now. The answer then names just the database that was opened.
  if (names && !names->empty()) {
    answer.databases = std::move(*names);
  } else {
    answer.databases = {info->database};
  }
  return answer;
}

Status ConnectionService::Save(std::string_view owner, connectionRequest request,
                               const std::function<void(const domain::Connection&)>& reply) {
  domain::Connection conn = std::move(request.connection);
  // The request's database field decides the default database, replacing whatever the connection
  // record carried, even when it is blank.
  conn.defaultDatabase = std::string(trimSpace(request.database));
  // The display name is required here and not in validConnection, so an unnamed connection can
  // still be tested.
  if (!validConnection(conn) || blank(conn.name)) {
    return fail(errInvalidConnection, std::string(messages::connectionIncomplete));
  }
  if (!conn.connectionString.empty()) {
    auto safe = database::SafeConnectionString(conn);
    if (!safe) return fail(errInvalidConnectionString, std::string(messages::unsafeConnectionParameters));
    // What gets stored is the string returned by the check, not the one submitted.
    conn.connectionString = std::move(*safe);
  }
  // Done after the checks, so a refused request uses up no identifier. An identifier that was sent
  // is kept.
  if (conn.id.empty()) conn.id = newID();
  if (Status saved = store_.saveConnection(owner, std::move(conn), std::move(request.password), reply); !saved) {
    return fail(Error::wrapped(sync::errTaskStoreFailed, std::string(messages::saveConnectionFailed), saved.error()));
  }
  return {};
}

Status ConnectionService::Delete(std::string_view owner, std::string_view id) {
  auto deleted = store_.deleteConnection(owner, id);
  // Two outcomes are told apart: an error means that the repository failed, a false value that
  // there was no such connection to delete.
  if (!deleted)
    return fail(Error::wrapped(sync::errTaskStoreFailed, std::string(messages::saveWorkspaceFailed), deleted.error()));
  if (!*deleted) return fail(errConnectionMissing, std::string(messages::connectionGone));
  return {};
}

Result<std::vector<domain::DbDatabase>> ConnectionService::Catalog(const Context& parent, const Saved& saved,
                                                                   BrowseScope scope) {
  const Context ctx = parent.withTimeout(browseTime);
  auto adapter = openSaved(open_, ctx, saved, scope);
  if (!adapter) return fail(adapter.error());

  // Still empty after openSaved means that neither the request nor the saved connection names a
  // database, so the user gets the names to choose from.
  if (scope.database.empty()) {
    auto names = database::Databases(ctx, **adapter);
    if (!names) return fail(catalogFailure(names.error()));
    sortByBytes(*names);
    std::vector<domain::DbDatabase> out;
    out.reserve(names->size());
    for (std::string& name : *names) out.push_back({std::move(name), {}});
    return out;
  }
  auto tree = catalog(ctx, **adapter, scope.database, scope.schema);
  if (!tree) return fail(catalogFailure(tree.error()));
  return std::move(*tree);
}

Result<domain::DbTable> ConnectionService::Table(const Context& parent, const Saved& saved, BrowseScope scope) {
  const Context ctx = parent.withTimeout(browseTime);
  auto adapter = openSaved(open_, ctx, saved, scope);
  if (!adapter) return fail(adapter.error());
  if (Status st = checkTableScope(scope); !st) return fail(st.error());
  auto t = database::Table(ctx, **adapter, scope.schema, scope.table);
  if (!t) return fail(catalogFailure(t.error()));
  // Gives the table an empty row list; the rows themselves are fetched page by page through Rows.
  t->rows.emplace();
  return std::move(*t);
}

Result<RowsPage> ConnectionService::Rows(const Context& parent, const Saved& saved, BrowseScope scope,
                                         std::int64_t limit, std::int64_t offset) {
  const Context ctx = parent.withTimeout(browseTime);
  auto adapter = openSaved(open_, ctx, saved, scope);
  if (!adapter) return fail(adapter.error());
  if (Status st = checkTableScope(scope); !st) return fail(st.error());
  // One extra row is requested to learn whether another page follows, without a count query. With
  // limit 50, 51 rows back mean `more` is true and the last one is cut off; 50 or fewer mean this
  // is the last page.
  auto page = database::Rows(ctx, **adapter, scope.schema, scope.table, limit + 1, offset);
  if (!page) return fail(catalogFailure(page.error()));
  RowsPage answer;
  answer.offset = offset;
  answer.more = static_cast<std::int64_t>(page->size()) > limit;
  if (answer.more) page->truncate(static_cast<std::size_t>(limit));
  // Moved last, since the size test and the truncation above still need the page.
  answer.rows = std::move(*page);
  return answer;
}

}  // namespace velk::workbench
