#include "workbench/connections.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include "base/ids.h"
#include "base/record.h"
#include "base/unicode.h"
#include "database/catalog.h"
#include "database/failures.h"
#include "database/rows.h"
#include "workbench/respond.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

constexpr std::string_view kNotFoundMessage = "找不到此连接接口。";
constexpr std::string_view kMissingMessage = "连接已删除或不可用。";
constexpr std::int64_t kDefaultPageLimit = 50;
constexpr std::int64_t kMaxPageLimit = 200;

struct testAnswer {
  std::string database;
  std::vector<std::string> databases;
  std::string mode;
  std::string schema;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(testAnswer, (), (database, databases, mode, schema, version))

struct savedAnswer {
  bool saved = true;
};
BOOST_DESCRIBE_STRUCT(savedAnswer, (), (saved))

struct rowsAnswer {
  bool more = false;
  std::int64_t offset = 0;
  std::vector<domain::Row> rows;
};
BOOST_DESCRIBE_STRUCT(rowsAnswer, (), (more, offset, rows))

bool blank(std::string_view text) { return trimSpace(text).empty(); }

// A decimal integer with an optional sign and nothing else around it;
// nullopt when it does not read or does not fit.
std::optional<std::int64_t> decimalParameter(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void sortByBytes(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

// An opening failure; without a password a rejected login says that one is
// missing rather than that it is wrong.
void connectionFailure(http::ResponseWriter& w, const Error& err, bool passwordGiven) {
  database::DatabaseFailure f = database::classifyDatabaseFailure(err, "CONNECTION_FAILED");
  if (f.code == database::kDBAuthFailed && !passwordGiven) {
    f.message = "数据库登录失败。请为此连接填写数据库密码，并核对用户名。";
  }
  problem(w, 502, f.code, f.message);
}

void catalogFailure(http::ResponseWriter& w, const Error& err) {
  problem(w, 502, "CATALOG_FAILED", database::dbFailure(err));
}

void testConnection(http::ResponseWriter& w, http::Request& r, workspace::repository& store, const std::string& owner,
                    const database::AdapterOpener& open) {
  connectionRequest req;
  if (!decode(w, r, req)) return;
  if (!validConnection(req.connection)) {
    return problem(w, 400, "INVALID_CONNECTION", "请检查主机、用户名及 1–65535 的端口。");
  }
  std::string password = req.password;
  if (password.empty() && !req.connection.id.empty()) {
    // The stored password serves only the endpoint it was given for.
    workspace::repository::ConnectionLookup saved = store.connection(owner, req.connection.id);
    if (saved.found && sameCredentialsEndpoint(saved.connection, req.connection)) password = saved.password;
  }

  const Context ctx = r.context().withTimeout(connectionTestTime);
  auto adapter = open(ctx, password, req.database, req.connection);
  if (!adapter) return connectionFailure(w, adapter.error(), !password.empty());
  auto info = (*adapter)->Info(ctx);
  if (!info) {
    (void)(*adapter)->Close();
    return problem(w, 502, "CONNECTION_INFO_FAILED", database::dbFailure(info.error()));
  }
  testAnswer answer{info->database, {}, info->mode, info->schema, info->version};
  auto names = database::Databases(ctx, **adapter);
  if (names && !names->empty()) {
    answer.databases = std::move(*names);
  } else {
    answer.databases = {info->database};
  }
  (void)(*adapter)->Close();
  respond(w, 200, answer);
}

void saveConnection(http::ResponseWriter& w, http::Request& r, workspace::repository& store, const std::string& owner) {
  connectionRequest req;
  if (!decode(w, r, req)) return;
  domain::Connection conn = std::move(req.connection);
  conn.defaultDatabase = std::string(trimSpace(req.database));
  if (!validConnection(conn) || blank(conn.name)) {
    return problem(w, 400, "INVALID_CONNECTION", "连接配置不完整或端口无效。");
  }
  if (!conn.connectionString.empty()) {
    auto safe = database::SafeConnectionString(conn);
    if (!safe) return problem(w, 400, "INVALID_DSN", "连接字符串含有无效或不安全的参数。");
    conn.connectionString = std::move(*safe);
  }
  if (conn.id.empty()) conn.id = newID();

  workspace::repository::Locked locked = store.lock();
  workspace::workspace& ws = locked.workspaceLocked(owner);
  std::optional<domain::Connection> previous;
  if (auto it = ws.connections.find(conn.id); it != ws.connections.end()) previous = it->second;
  ws.connections[conn.id] = conn;
  if (Status saved = locked.saveLocked(); !saved) {
    if (previous) {
      ws.connections[conn.id] = std::move(*previous);
    } else {
      ws.connections.erase(conn.id);
    }
    return problem(w, 500, "STORE_FAILED", "保存连接失败。");
  }
  const std::string key = credentialKey(owner, conn.id);
  auto& credentials = locked.credentials();
  if (previous && !sameCredentialsEndpoint(*previous, conn)) credentials.erase(key);
  if (!req.password.empty()) credentials[key] = std::move(req.password);
  // Answered under the mutex so that the later of two saves also answers last.
  respond(w, 200, conn);
}

void deleteConnection(http::ResponseWriter& w, workspace::repository& store, const std::string& owner, const std::string& id) {
  workspace::repository::Locked locked = store.lock();
  workspace::workspace& ws = locked.workspaceLocked(owner);
  auto it = ws.connections.find(id);
  if (it == ws.connections.end()) return problem(w, 404, "CONNECTION_MISSING", kMissingMessage);
  domain::Connection removed = std::move(it->second);
  ws.connections.erase(it);
  const std::string key = credentialKey(owner, id);
  auto& credentials = locked.credentials();
  std::optional<std::string> password;
  if (auto p = credentials.find(key); p != credentials.end()) {
    password = std::move(p->second);
    credentials.erase(p);
  }
  if (Status saved = locked.saveLocked(); !saved) {
    ws.connections.emplace(id, std::move(removed));
    if (password) credentials.emplace(key, std::move(*password));
    return problem(w, 500, "STORE_FAILED", "保存工作区失败。");
  }
  respond(w, 200, savedAnswer{});
}

std::string browsedDatabase(const http::Request& r, const workspace::repository::ConnectionLookup& saved) {
  std::string db = r.queryValue("database");
  if (db.empty()) db = saved.connection.defaultDatabase;
  return db;
}

// Opens the saved connection on the requested database (else its default
// one) for a browsing request; on failure the answer has been written.
std::unique_ptr<database::Adapter> openSaved(http::ResponseWriter& w, const Context& ctx, const std::string& db,
                                             const workspace::repository::ConnectionLookup& saved,
                                             const database::AdapterOpener& open) {
  auto adapter = open(ctx, saved.password, db, saved.connection);
  if (!adapter) {
    connectionFailure(w, adapter.error(), !saved.password.empty());
    return nullptr;
  }
  return std::move(*adapter);
}

void browseCatalog(http::ResponseWriter& w, const http::Request& r, const workspace::repository::ConnectionLookup& saved,
                   const database::AdapterOpener& open) {
  const Context ctx = r.context().withTimeout(browseTime);
  const std::string db = browsedDatabase(r, saved);
  std::unique_ptr<database::Adapter> adapter = openSaved(w, ctx, db, saved, open);
  if (!adapter) return;

  if (db.empty()) {
    auto names = database::Databases(ctx, *adapter);
    (void)adapter->Close();
    if (!names) return catalogFailure(w, names.error());
    sortByBytes(*names);
    std::vector<domain::DbDatabase> out;
    out.reserve(names->size());
    for (std::string& name : *names) out.push_back({std::move(name), {}});
    return respond(w, 200, out);
  }
  auto tree = catalog(ctx, *adapter, db, r.queryValue("schema"));
  (void)adapter->Close();
  if (!tree) return catalogFailure(w, tree.error());
  respond(w, 200, *tree);
}

void browseTable(http::ResponseWriter& w, const http::Request& r, const workspace::repository::ConnectionLookup& saved,
                 bool rows, const database::AdapterOpener& open) {
  const Context ctx = r.context().withTimeout(browseTime);
  std::unique_ptr<database::Adapter> adapter = openSaved(w, ctx, browsedDatabase(r, saved), saved, open);
  if (!adapter) return;
  const std::string schema = r.queryValue("schema");
  const std::string table = r.queryValue("table");
  if (schema.empty() || table.empty()) {
    (void)adapter->Close();
    return problem(w, 400, "INVALID_SCOPE", "请指定 Schema 和表名。");
  }
  if (!rows) {
    auto t = database::Table(ctx, *adapter, schema, table);
    (void)adapter->Close();
    if (!t) return catalogFailure(w, t.error());
    t->rows.emplace();
    return respond(w, 200, *t);
  }
  const std::int64_t limit = rowsPageLimit(r.queryValue("limit"));
  const std::int64_t offset = rowsPageOffset(r.queryValue("offset"));
  auto page = database::Rows(ctx, *adapter, schema, table, limit + 1, offset);
  (void)adapter->Close();
  if (!page) return catalogFailure(w, page.error());
  rowsAnswer answer;
  answer.offset = offset;
  answer.more = static_cast<std::int64_t>(page->size()) > limit;
  if (answer.more) page->resize(static_cast<std::size_t>(limit));
  answer.rows = std::move(*page);
  respond(w, 200, answer);
}

}  // namespace

bool sameCredentialsEndpoint(const domain::Connection& a, const domain::Connection& b) {
  return a.port == b.port && a.username == b.username && a.engine == b.engine && a.mode == b.mode &&
         equalFoldSimple(a.host, b.host);
}

bool validConnection(const domain::Connection& c) {
  if (!database::validEngine(c.engine)) return false;
  if (c.port < 1 || c.port > 65535) return false;
  if (blank(c.host) || blank(c.username)) return false;
  if (c.host.find_first_of("/\\?#@()\r\n") != std::string::npos) return false;
  return c.id.find('/') == std::string::npos;
}

std::string credentialKey(std::string_view owner, std::string_view connectionId) {
  std::string key;
  key.reserve(owner.size() + 1 + connectionId.size());
  key.append(owner).push_back('/');
  key.append(connectionId);
  return key;
}

std::int64_t rowsPageLimit(std::string_view parameter) {
  const std::int64_t limit = decimalParameter(parameter).value_or(0);
  return limit < 1 || limit > kMaxPageLimit ? kDefaultPageLimit : limit;
}

std::int64_t rowsPageOffset(std::string_view parameter) {
  const std::int64_t offset = decimalParameter(parameter).value_or(0);
  return offset < 0 ? 0 : offset;
}

Result<std::vector<domain::DbDatabase>> catalog(const Context& ctx, database::Adapter& adapter,
                                                std::string_view databaseName, std::string_view schema) {
  auto info = adapter.Info(ctx);
  if (!info) return std::unexpected(info.error());
  std::string name(databaseName.empty() ? std::string_view(info->database) : databaseName);
  if (name.empty()) return std::vector<domain::DbDatabase>{};

  auto schemas = database::Schemas(ctx, adapter);
  if (!schemas) return std::unexpected(schemas.error());
  sortByBytes(*schemas);
  if (!info->schema.empty()) {
    auto current = std::find(schemas->begin(), schemas->end(), info->schema);
    if (current != schemas->end()) std::rotate(schemas->begin(), current, current + 1);
  }
  std::string wanted(schema);
  if (wanted.empty()) wanted = info->schema;
  if (wanted.empty() && !schemas->empty()) wanted = schemas->front();

  domain::DbDatabase db{std::move(name), {}};
  db.schemas.reserve(schemas->size());
  for (std::string& s : *schemas) {
    domain::DbSchema entry{std::move(s), {}};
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

void Server::serveConnections(http::ResponseWriter& w, http::Request& r, const std::string& owner,
                              std::string_view route, std::span<const std::string_view> rest) {
  const std::string& method = r.method();
  if (route == "connection-tests") {
    if (method == "POST" && rest.empty()) return testConnection(w, r, *store, owner, options.OpenAdapter);
    return problem(w, 404, "NOT_FOUND", kNotFoundMessage);
  }
  if (rest.empty()) {
    if (method == "POST") return saveConnection(w, r, *store, owner);
    return problem(w, 404, "NOT_FOUND", kNotFoundMessage);
  }
  // The identifier is looked up first: an unknown one is missing whatever
  // the rest of the path says.
  const std::string id(rest[0]);
  workspace::repository::ConnectionLookup saved = store->connection(owner, id);
  if (!saved.found) return problem(w, 404, "CONNECTION_MISSING", kMissingMessage);
  if (rest.size() == 1 && method == "DELETE") return deleteConnection(w, *store, owner, id);
  if (rest.size() == 2 && method == "GET") {
    if (rest[1] == "catalog") return browseCatalog(w, r, saved, options.OpenAdapter);
    if (rest[1] == "table") return browseTable(w, r, saved, false, options.OpenAdapter);
    if (rest[1] == "table-rows") return browseTable(w, r, saved, true, options.OpenAdapter);
  }
  problem(w, 404, "NOT_FOUND", kNotFoundMessage);
}

}  // namespace velk::workbench
