// The connection routes against the test servers: MariaDB standing in for
// OceanBase and PostgreSQL for openGauss and KingbaseES. Tests, saves, browsing of
// catalogs, tables and rows, the password rules across saves and restarts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "support/test_env.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::call;
using testing::problemJSON;
using testing::readWhole;
using testing::requestBody;
using velk::testing::requireEnv;

// Runs the connection routes of a local server against real databases and compares status codes,
// JSON and error texts. Most tests walk kEngines, so one body covers the three engines, with
// branches where they differ. prepare() makes the tables directly in the database; save() then
// stores a connection through the server and returns it with the identifier that get() needs for
// browsing. The database names and the limited users come from environment variables, which must
// be set.
constexpr int kItems = 60;  // rows of routes_items: id 0..59, label "item-<id>"

// One engine's settings. They are functions and not values, so the environment is read while a
// test runs and not while static objects are being built.
struct Engine {
  const char* name;
  domain::Connection (*connection)();
  std::string (*password)();
  std::string (*database)();
  // The schema a connection opens in.
  std::string (*schema)();
  // What a page of routes_items is read from.
  std::string (*itemsSchema)();
  // Whether the stand-in answers the engine's column catalog (PostgreSQL
  // lacks openGauss's own catalog columns).
  bool readsTables;
};

std::string mariaDatabase() { return requireEnv("VELK_TEST_MARIADB_DATABASE"); }
std::string pgDatabase() { return requireEnv("VELK_TEST_PG_DATABASE"); }
std::string publicSchema() { return "public"; }

domain::Connection oceanBase() {
  domain::Connection c = database::testing::mariaConnection();
  c.name = "OceanBase 测试库";
  return c;
}
// openGauss and KingbaseES share the PostgreSQL settings; the engine name passed in tells them
// apart.
domain::Connection openGauss() {
  domain::Connection c = database::testing::pgConnection("openGauss");
  c.name = "openGauss 测试库";
  return c;
}
domain::Connection kingbase() {
  domain::Connection c = database::testing::pgConnection("KingbaseES");
  c.name = "KingbaseES 测试库";
  return c;
}

// The order matters: the restart test takes index 0 as OceanBase, and the privilege test takes
// index 2 as KingbaseES. MariaDB treats a database and a schema as the same thing, so its row
// gives mariaDatabase for all three, while the PostgreSQL rows use "public" as the schema.
const Engine kEngines[] = {
    {"OceanBase", oceanBase, database::testing::mariaPassword, mariaDatabase, mariaDatabase, mariaDatabase, true},
    {"openGauss", openGauss, database::testing::pgPassword, pgDatabase, publicSchema, publicSchema, false},
    {"KingbaseES", kingbase, database::testing::pgPassword, pgDatabase, publicSchema, publicSchema, true},
};

// Returns a new deadline at each call, so the sixty seconds cover one statement and not the whole
// set-up.
Context aMinute() { return Context().withTimeout(60s); }

// Returns nothing because ASSERT_TRUE needs a void function. A failure leaves this function only,
// so tests wrap prepare() in ASSERT_NO_FATAL_FAILURE to stop as well.
void run(database::Adapter& a, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    // Tests in other processes may run the same set-up at the same moment.
    auto done = a.ExecContext(aMinute(), sql);
    // One more try is enough for a clash between processes: the statements can be repeated, and by
    // then the other process may have made the object.
    if (!done) done = a.ExecContext(aMinute(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
}

// Builds the list for one INSERT: "(0,'item-0'),(1,'item-1')" and so on up to id 59. The comma
// goes before every pair but the first, so none is left at the end.
std::string itemValues() {
  std::string values;
  for (int i = 0; i < kItems; ++i) {
    if (i > 0) values += ",";
    values += "(" + std::to_string(i) + ",'item-" + std::to_string(i) + "')";
  }
  return values;
}

// The tables the browsing tests read, made once per server.
void prepare(const Engine& e) {
  domain::Connection c = e.connection();
  // Opens the database without going through the server, so the set-up adds nothing to the store
  // under test.
  auto a = database::Adapter::Open(aMinute(), e.password(), e.database(), c);
  ASSERT_TRUE(a) << e.name << ": " << a.error().message();
  if (c.engine == "OceanBase") {
    // The primary key on id is what lets INSERT IGNORE skip rows from an earlier run, so repeating
    // the set-up leaves 60 rows and not 120.
    run(**a, {"CREATE TABLE IF NOT EXISTS routes_items (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL)",
              "INSERT IGNORE INTO routes_items VALUES " + itemValues()});
  } else {
    // a_routes sorts before "public" in byte order. A catalog that merely sorted its schemas would
    // put it first and fail the test that wants the current schema there.
    run(**a, {"CREATE SCHEMA IF NOT EXISTS a_routes", "CREATE SCHEMA IF NOT EXISTS routes_extra",
              "CREATE TABLE IF NOT EXISTS public.routes_items (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL)",
              "INSERT INTO public.routes_items VALUES " + itemValues() + " ON CONFLICT DO NOTHING",
              "CREATE TABLE IF NOT EXISTS routes_extra.routes_other (id INT PRIMARY KEY)",
              "GRANT USAGE ON SCHEMA routes_extra TO PUBLIC"});
  }
  (void)(*a)->Close();
}

class ConnectionsLive : public testing::LocalServerTest {
 protected:
  // Posts a connection to be tried without being saved. An empty password is how a test asks for
  // the stored one, which is looked up by the connection's identifier.
  Answer test(const domain::Connection& c, std::string_view password, std::string_view database = "") {
    return call(*server_, "POST", "connection-tests", requestBody(c, password, database));
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. If the reply cannot be
  // decoded, the caller gets a blank connection with an empty identifier and goes on.
  domain::Connection save(const domain::Connection& c, std::string_view password, std::string_view database) {
    Answer a = call(*server_, "POST", "connections", requestBody(c, password, database));
    EXPECT_EQ(a.status, 200) << a.body;
    auto saved = json::fromValue<domain::Connection>(a.json);
    return saved ? *saved : domain::Connection{};
  }
  // The query is joined on unchanged, so callers write it already in the form
  // name=value&name=value.
  Answer get(const domain::Connection& c, const std::string& route, const std::string& query = "") {
    return call(*server_, "GET", "connections/" + c.id + "/" + route + (query.empty() ? "" : "?" + query));
  }
  // The workspace file never holds a password, whatever was saved.
  void expectNoPasswordOnDisk() {
    const std::string file = readWhole(dataDir() + "/workspace.json");
    // No password can be found in an empty text, so without this check a file that was not read
    // would pass.
    ASSERT_FALSE(file.empty());
    // Looks for the passwords of all engines, whichever of them the test has saved so far.
    for (const Engine& e : kEngines) EXPECT_EQ(file.find(e.password()), std::string::npos) << file;
  }
};

TEST_F(ConnectionsLive, TestDescribesTheServerAndStoresNothing) {
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    Answer a = test(e.connection(), e.password(), e.database());
    ASSERT_EQ(a.status, 200) << a.body;
    // Members in ascending order, and nothing more.
    ASSERT_TRUE(a.json.isObject());
    std::vector<std::string> keys;
    for (const auto& m : a.json.members()) keys.push_back(m.name);
    // Comparing the whole list, and not just looking for the members, makes an added member such
    // as a password fail the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"database", "databases", "mode", "schema", "version"}));
    EXPECT_EQ(a.text("database"), e.database());
    EXPECT_EQ(a.text("schema"), e.schema());
    EXPECT_FALSE(a.text("version").empty());
    if (std::string(e.name) == "OceanBase") {
      EXPECT_EQ(a.text("mode"), "MySQL");
    }
    bool listed = false;
    for (const json::Value& name : a.json.find("databases")->items()) listed = listed || name == e.database();
    EXPECT_TRUE(listed) << a.body;

    // Only a save needs a name.
    domain::Connection unnamed = e.connection();
    unnamed.name = " ";
    EXPECT_EQ(test(unnamed, e.password(), e.database()).status, 200);
  }
  // Read after the loop, so it covers two successful tests for each of the three engines.
  store().read([](const workspace::Repository::View& view) {
    EXPECT_TRUE(view.state.connections.empty());
    EXPECT_TRUE(view.credentials.empty());
  });
}

TEST_F(ConnectionsLive, OpeningFailuresAreClassified) {
  // The text for failures that have no message of their own; here the host with a semicolon gets
  // it.
  const std::string general = "数据库操作失败。请检查连接、所选范围和数据库权限。";
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    struct Case {
      const char* what;
      domain::Connection connection;
      std::string password;
      std::string database;
      std::string code;
      std::string message;
    };
    domain::Connection semicolon = e.connection();
    // The semicolon is appended to a working host, so the rest of the connection is right and the
    // host alone causes the failure.
    semicolon.host += ";x";
    domain::Connection closed = e.connection();
    closed.port = database::testing::closedPort();
    // A wrong and a missing password share the code DB_AUTH_FAILED but differ in message: the
    // second asks for a password to be filled in. An unknown database and a closed port likewise
    // share CONNECTION_FAILED.
    const Case cases[] = {
        {"wrong password", e.connection(), "wrong-password", e.database(), "DB_AUTH_FAILED",
         "数据库登录失败。请核对用户名和密码后重试。"},
        {"no password", e.connection(), "", e.database(), "DB_AUTH_FAILED",
         "数据库登录失败。请为此连接填写数据库密码，并核对用户名。"},
        {"unknown database", e.connection(), e.password(), "routes_no_such_db", "CONNECTION_FAILED",
         "所选数据库不存在。请核对数据库名称。"},
        {"host with semicolon", semicolon, e.password(), e.database(), "CONNECTION_FAILED", general},
        {"nothing listening", closed, e.password(), e.database(), "CONNECTION_FAILED",
         "数据库连接失败或已中断。请检查连接和任务结果。"},
    };
    for (const Case& c : cases) {
      Answer a = test(c.connection, c.password, c.database);
      EXPECT_EQ(a.status, 502) << c.what;
      // The whole body is compared, so text from the database driver could not slip into the reply
      // unnoticed.
      EXPECT_EQ(a.body, problemJSON(c.code, c.message)) << c.what;
    }
    // A host with ";" passes the field check of a save and fails only when opened.
    domain::Connection saved = save(semicolon, e.password(), e.database());
    EXPECT_EQ(get(saved, "catalog").body, problemJSON("CONNECTION_FAILED", general));
  }
}

// Saves a connection with its password, then tests changed copies with an empty password. Where
// the endpoint differs, the expected message is the one for a missing password and not for a wrong
// one, which shows that the stored password was not tried.
TEST_F(ConnectionsLive, TestReusesTheStoredPasswordOnlyForTheSameEndpoint) {
  const std::string missing = "数据库登录失败。请为此连接填写数据库密码，并核对用户名。";
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    domain::Connection c = e.connection();
    // A host name with letters is needed here, since a numeric IPv4 address would read the same in
    // either letter case.
    c.host = "localhost";
    // Takes over the saved connection because its identifier is what the later tests use to find
    // the stored password.
    c = save(c, e.password(), e.database());
    ASSERT_FALSE(c.id.empty());

    domain::Connection sameEndpoint = c;
    sameEndpoint.host = "LOCALHOST";
    sameEndpoint.name = "改了名字";
    EXPECT_EQ(test(sameEndpoint, "", e.database()).status, 200) << "host in other letter case";

    // A given password wins over the stored one.
    EXPECT_EQ(test(sameEndpoint, "wrong-password", e.database()).body,
              problemJSON("DB_AUTH_FAILED", "数据库登录失败。请核对用户名和密码后重试。"));

    domain::Connection otherPort = c;
    // This port must differ from the one in e.connection(). If they were equal, the endpoint would
    // be the same and the stored password would be reused.
    otherPort.port = std::string(e.name) == "OceanBase" ? database::testing::envPort("VELK_TEST_MARIADB_PORT")
                                                        : database::testing::envPort("VELK_TEST_PG_PORT");
    Answer a = test(otherPort, "", e.database());
    EXPECT_EQ(a.body, problemJSON("DB_AUTH_FAILED", missing)) << "another port";

    domain::Connection otherUser = c;
    otherUser.username = std::string(e.name) == "OceanBase" ? requireEnv("VELK_TEST_MARIADB_LIMITED_USER")
                                                            : requireEnv("VELK_TEST_PG_LIMITED_USER");
    EXPECT_EQ(test(otherUser, "", e.database()).body, problemJSON("DB_AUTH_FAILED", missing)) << "another user";

    // Without an identifier nothing is looked up.
    domain::Connection unsaved = c;
    unsaved.id.clear();
    EXPECT_EQ(test(unsaved, "", e.database()).body, problemJSON("DB_AUTH_FAILED", missing)) << "no identifier";
  }
  expectNoPasswordOnDisk();
}

// Reads the catalog with the saved default database, then with a schema asked for, then with a
// database that does not exist.
TEST_F(ConnectionsLive, CatalogOfADatabase) {
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    ASSERT_NO_FATAL_FAILURE(prepare(e));
    domain::Connection c = save(e.connection(), e.password(), e.database());

    Answer a = get(c, "catalog");
    ASSERT_EQ(a.status, 200) << a.body;
    auto tree = json::fromValue<std::vector<domain::DbDatabase>>(a.json);
    // With a database chosen, the tree holds that one alone and not the server's full list.
    ASSERT_TRUE(tree && tree->size() == 1) << a.body;
    const domain::DbDatabase& db = tree->front();
    EXPECT_EQ(db.name, e.database());
    ASSERT_FALSE(db.schemas.empty());
    // The current schema first, the others in byte order, and only the
    // wanted one with its tables.
    EXPECT_EQ(db.schemas.front().name, e.schema());
    // Starts at 2 to leave out the pair of schemas 0 and 1. The current schema stands first
    // whatever its name, so "public" may be followed by "a_routes", which sorts before it.
    for (std::size_t i = 2; i < db.schemas.size(); ++i) EXPECT_LT(db.schemas[i - 1].name, db.schemas[i].name);
    bool items = false;
    for (const domain::DbTable& t : db.schemas.front().tables) items = items || t.name == "routes_items";
    EXPECT_TRUE(items) << a.body;
    for (std::size_t i = 1; i < db.schemas.size(); ++i) EXPECT_TRUE(db.schemas[i].tables.empty()) << a.body;

    if (std::string(e.name) != "OceanBase") {
      // Asking for another schema moves the tables but not the order: "public" stays first, now
      // without tables, and routes_extra carries its own.
      Answer other = get(c, "catalog", "database=" + e.database() + "&schema=routes_extra");
      ASSERT_EQ(other.status, 200) << other.body;
      auto t = json::fromValue<std::vector<domain::DbDatabase>>(other.json);
      ASSERT_TRUE(t && t->size() == 1);
      EXPECT_EQ(t->front().schemas.front().name, "public");
      EXPECT_TRUE(t->front().schemas.front().tables.empty());
      bool seen = false;
      for (const domain::DbSchema& s : t->front().schemas) {
        if (s.name != "routes_extra") continue;
        seen = true;
        ASSERT_EQ(s.tables.size(), 1u) << other.body;
        EXPECT_EQ(s.tables[0].name, "routes_other");
      }
      // Without this flag the test would pass if routes_extra were absent, as the checks in the
      // loop would never run.
      EXPECT_TRUE(seen) << other.body;
    }

    // The database asked for wins over the saved default on every browsing route.
    for (const char* route : {"catalog", "table", "table-rows"}) {
      // The connection was saved with a working database, so this error shows that the query's
      // name was used. Schema and table are given so that the table routes have no missing scope
      // to refuse.
      EXPECT_EQ(get(c, route, "database=routes_no_such_db&schema=s&table=t").body,
                problemJSON("CONNECTION_FAILED", "所选数据库不存在。请核对数据库名称。"))
          << route;
    }
  }
  expectNoPasswordOnDisk();
}

TEST_F(ConnectionsLive, CatalogWithoutADatabase) {
  // OceanBase opens without a database and lists them all, sorted by bytes.
  domain::Connection ocean = oceanBase();
  // Neither the list nor the database argument of the save names a database, so the server has no
  // default to open.
  ocean.databases.clear();
  ocean = save(ocean, database::testing::mariaPassword(), "");
  Answer a = get(ocean, "catalog");
  ASSERT_EQ(a.status, 200) << a.body;
  auto list = json::fromValue<std::vector<domain::DbDatabase>>(a.json);
  ASSERT_TRUE(list);
  bool listed = false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    listed = listed || (*list)[i].name == mariaDatabase();
    // Without a database the reply gives names alone; schemas are read once one is chosen.
    EXPECT_TRUE((*list)[i].schemas.empty());
    if (i > 0) {
      EXPECT_LT((*list)[i - 1].name, (*list)[i].name);
    }
  }
  EXPECT_TRUE(listed) << a.body;
  // Checks the raw text because the member must be sent as an empty array, not left out or sent as
  // null.
  EXPECT_NE(a.body.find("\"schemas\":[]"), std::string::npos) << a.body;

  // openGauss opens on the first listed database, and without any it cannot open.
  domain::Connection gauss = openGauss();
  // Same set-up as for OceanBase above, but here the missing database makes opening fail with 502.
  gauss.databases.clear();
  gauss = save(gauss, database::testing::pgPassword(), "");
  Answer none = get(gauss, "catalog");
  EXPECT_EQ(none.status, 502);
  EXPECT_EQ(none.text("code"), "CONNECTION_FAILED") << none.body;
}

TEST_F(ConnectionsLive, TableAndRows) {
  for (const Engine& e : kEngines) {
    if (!e.readsTables) continue;
    SCOPED_TRACE(e.name);
    ASSERT_NO_FATAL_FAILURE(prepare(e));
    domain::Connection c = save(e.connection(), e.password(), e.database());
    const std::string scope = "schema=" + e.itemsSchema() + "&table=routes_items";

    Answer t = get(c, "table", scope);
    ASSERT_EQ(t.status, 200) << t.body;
    auto table = json::fromValue<domain::DbTable>(t.json);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "routes_items");
    ASSERT_EQ(table->columns.size(), 2u);
    EXPECT_EQ(table->columns[0].name, "id");
    // The table route describes columns; its rows member is present but empty, and the data comes
    // from table-rows.
    EXPECT_NE(t.body.find("\"rows\":[]"), std::string::npos) << t.body;

    // What a page should hold: the id of its first row, the number of rows, whether more follow,
    // and the offset reported back.
    struct Page {
      std::string query;
      int first;
      int count;
      bool more;
      std::int64_t offset;
    };
    // The 60 rows exceed the default page of 50 but fit the largest of 200, so both outcomes of
    // "more" appear. From offset 55, a limit of 5 returns ids 55 to 59 and ends the table, while a
    // limit of 4 stops at 58 and leaves one row. An offset past the end is no error: the page is
    // empty and the offset comes back as 1000.
    const Page pages[] = {
        {"", 0, 50, true, 0},
        {"&limit=500", 0, 50, true, 0},
        {"&limit=abc", 0, 50, true, 0},
        {"&limit=200", 0, kItems, false, 0},
        {"&limit=10&offset=-5", 0, 10, true, 0},
        {"&limit=10&offset=x", 0, 10, true, 0},
        {"&limit=5&offset=55", 55, 5, false, 55},
        {"&limit=4&offset=55", 55, 4, true, 55},
        {"&limit=1&offset=59", 59, 1, false, 59},
        {"&offset=1000", 0, 0, false, 1000},
    };
    for (const Page& p : pages) {
      Answer a = get(c, "table-rows", scope + p.query);
      ASSERT_EQ(a.status, 200) << p.query << ": " << a.body;
      ASSERT_TRUE(a.json.isObject());
      EXPECT_EQ(a.json.members().size(), 3u) << a.body;
      EXPECT_EQ(a.json.find("more")->asBool(), p.more) << p.query;
      EXPECT_EQ(a.json.find("offset")->toInt64(), p.offset) << p.query;
      const json::Array& rows = a.json.find("rows")->items();
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(p.count)) << p.query;
      for (int i = 0; i < p.count; ++i) {
        const int id = p.first + i;
        // Comparing encoded text also fixes the order of the columns and keeps id a JSON number.
        // The expected ids run on from p.first, so the rows must come in id order although the
        // request names none.
        EXPECT_EQ(json::encode(rows[i]),
                  "{\"id\":" + std::to_string(id) + ",\"label\":\"item-" + std::to_string(id) + "\"}")
            << p.query;
      }
    }

    // A missing schema, a missing table and an empty query get the same answer.
    for (const std::string& bad : {std::string("table=routes_items"), "schema=" + e.itemsSchema(), std::string()}) {
      for (const char* route : {"table", "table-rows"}) {
        EXPECT_EQ(get(c, route, bad).body, problemJSON("INVALID_SCOPE", "请指定 Schema 和表名。")) << route << bad;
      }
    }
    for (const char* route : {"table", "table-rows"}) {
      // The scope is complete here, so the request gets past the INVALID_SCOPE check and fails
      // while reading the catalog, with a different code and 502.
      Answer missing = get(c, route, "schema=" + e.itemsSchema() + "&table=routes_no_such_table");
      EXPECT_EQ(missing.status, 502) << route;
      EXPECT_EQ(missing.text("code"), "CATALOG_FAILED") << missing.body;
    }
  }
}

TEST_F(ConnectionsLive, BrowsingWithoutPrivilegeOrPassword) {
  ASSERT_NO_FATAL_FAILURE(prepare(kEngines[2]));
  domain::Connection limited = kingbase();
  // This user can log in, so the failure comes from reading the table. prepare() grants nothing on
  // routes_items, and the test relies on the user having no right to it from elsewhere.
  limited.username = requireEnv("VELK_TEST_PG_LIMITED_USER");
  limited = save(limited, requireEnv("VELK_TEST_PG_LIMITED_PASSWORD"), pgDatabase());
  EXPECT_EQ(get(limited, "table-rows", "schema=public&table=routes_items").body,
            problemJSON("CATALOG_FAILED", "数据库权限不足。请确认当前用户可以访问所选范围。"));

  // Saved without a password, browsing says that one is missing.
  domain::Connection bare = save(oceanBase(), "", mariaDatabase());
  EXPECT_EQ(get(bare, "catalog").body,
            problemJSON("DB_AUTH_FAILED", "数据库登录失败。请为此连接填写数据库密码，并核对用户名。"));
}

// Passwords last as long as the server process, while connections stay in the data directory until
// they are deleted. The test saves, restarts, saves again and deletes, browsing after each step.
TEST_F(ConnectionsLive, RestartForgetsPasswordsAndDeleteForgetsConnections) {
  std::vector<domain::Connection> saved;
  for (const Engine& e : kEngines) {
    saved.push_back(save(e.connection(), e.password(), e.database()));
    EXPECT_EQ(get(saved.back(), "catalog").status, 200) << e.name;
  }
  expectNoPasswordOnDisk();

  // The old server is destroyed first. With the assignment alone, the new one would start on the
  // same data directory while the old one was still running.
  server_.reset();
  server_ = testing::startServer(dataDir());
  ASSERT_TRUE(server_);
  for (const domain::Connection& c : saved) {
    SCOPED_TRACE(c.engine);
    // The connection itself survived the restart, so the login error below comes from the lost
    // password and not from a lost record.
    EXPECT_TRUE(store().connection("local", c.id).found);
    EXPECT_EQ(get(c, "catalog").body,
              problemJSON("DB_AUTH_FAILED", "数据库登录失败。请为此连接填写数据库密码，并核对用户名。"));
  }

  // Saving again with the password brings browsing back; deleting ends it.
  const Engine& e = kEngines[0];
  // saved[0] and kEngines[0] belong together because the loop above filled the list in the order
  // of kEngines.
  domain::Connection again = save(saved[0], e.password(), e.database());
  EXPECT_EQ(get(again, "catalog").status, 200);
  EXPECT_EQ(call(*server_, "DELETE", "connections/" + again.id).status, 200);
  // The local copy still holds the deleted identifier. The answer must be CONNECTION_MISSING, not
  // the login error seen after the restart.
  EXPECT_EQ(get(again, "catalog").body, problemJSON("CONNECTION_MISSING", "连接已删除或不可用。"));
  expectNoPasswordOnDisk();
}

}  // namespace
}  // namespace velk::workbench
