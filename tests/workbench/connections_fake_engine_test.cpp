// The connection routes over a fake engine, for what the test servers
// cannot be made to answer: each engine's own version texts and modes, a
// server description or a database list that fails after the login, and
// catalog steps that fail part-way through browsing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "pgwire/errors.h"
#include "support/fake_engine.h"

namespace velk::workbench {
namespace {

using testing::Answer;
using testing::call;
using testing::problemJSON;
using testing::requestBody;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::FakeReply;
using velk::testing::fakeRows;
using velk::testing::mysqlServerError;
using velk::testing::pgServerError;
using velk::testing::TempDir;

constexpr std::string_view kPassword = "s3cret-pa55word";

// The fake engine matches these texts exactly, so a change to a query in the server, even in its
// spacing, must be made here too.
constexpr const char* kPGServer = "SELECT version(), current_database(), current_schema(), current_user";
constexpr const char* kOceanServer = "SELECT VERSION(), COALESCE(DATABASE(), ''), CURRENT_USER()";
constexpr const char* kPGDatabases =
    "SELECT datname FROM pg_catalog.pg_database WHERE datallowconn AND NOT datistemplate AND "
    "has_database_privilege(datname, 'CONNECT') ORDER BY datname";
constexpr const char* kOceanDatabases = "SHOW DATABASES";
constexpr const char* kPGSchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('information_schema', "
    "'pg_catalog') AND substring(schema_name from 1 for 3) <> 'pg_' ORDER BY schema_name";
constexpr const char* kPGTables =
    "SELECT c.relname, c.relkind::text, COALESCE(pg_catalog.obj_description(c.oid,'pg_class'),'') FROM "
    "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
    "c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";

// The three messages a user sees for a database error: missing permission, a lost connection, and
// anything without a text of its own. The engine's own wording does not appear in the answers.
const std::string kDenied = "数据库权限不足。请确认当前用户可以访问所选范围。";
const std::string kBroken = "数据库连接失败或已中断。请检查连接和任务结果。";
const std::string kGeneral = "数据库操作失败。请检查连接、所选范围和数据库权限。";

domain::Connection connectionTo(const char* engine) {
  domain::Connection c;
  c.name = std::string(engine) + " 库";
  c.engine = engine;
  c.host = "db1.example";
  c.port = 4000;
  c.username = "report";
  // The database opened when a connection test names none.
  c.databases = {"app"};
  return c;
}

// What each engine says about itself, as its own servers word it.
struct Description {
  const char* engine;
  const char* version;
  const char* modeStatement;  // nullptr on OceanBase
  const char* mode;
  const char* schema;
};
// The tests pick entries by index, so the order is fixed: 0 is OceanBase, 1 openGauss, 2
// KingbaseES.
const Description kDescriptions[] = {
    {"OceanBase", "5.7.25-OceanBase_CE-v4.2.1.8", nullptr, "MySQL", "app"},
    {"openGauss", "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025-03-21 18:39:45", "SHOW sql_compatibility",
     "A", "public"},
    {"KingbaseES", "KingbaseES V008R030C011", "SHOW database_mode", "mysql", "public"},
};

// The server description queries of Info, answered for the engine.
void describe(FakeEngine& fake, const Description& d) {
  // OceanBase answers three columns and no schema; the expected schema is then the database,
  // "app". Its mode is expected without any statement being asked for it.
  if (d.modeStatement == nullptr) {
    fake.onExact(kOceanServer, fakeRows({{d.version, "app", "report@%"}}));
    return;
  }
  fake.onExact(kPGServer, fakeRows({{d.version, "app", d.schema, "report"}}));
  // Here the openGauss setting is unknown, and the mode has to come from SHOW database_mode. The
  // failure must not end the description.
  if (std::string_view(d.engine) == "KingbaseES") {
    fake.onExact("SHOW sql_compatibility",
                 fakeFailure(pgServerError("42704", "unrecognized configuration parameter \"sql_compatibility\"")));
  }
  fake.onExact(d.modeStatement, fakeRows({{d.mode}}));
}

class ConnectionsOnFakeEngine : public ::testing::Test {
 protected:
  // Starts a server for this one call and destroys it on return, so callers can count opened and
  // closed connections afterwards. If it does not start, the empty Answer fails the caller's
  // status check.
  Answer test(FakeEngine& fake, const domain::Connection& c, std::string_view password = kPassword) {
    auto server = testing::startServer(dir_ / "data", fake.opener());
    if (!server) return {};
    return call(*server, "POST", "connection-tests", requestBody(c, password, ""));
  }

  TempDir dir_;
};

TEST_F(ConnectionsOnFakeEngine, TestListsTheDatabasesElseTheCurrentOne) {
  struct Listing {
    const char* what;
    // A function rather than a ready reply, because the refusal differs by engine: a MySQL error
    // number for OceanBase, an SQLSTATE for the others.
    FakeReply (*reply)(bool ocean);
    const char* databases;  // the answer's list
  };
  // The first list is deliberately unsorted, to show that the server's order is kept. In the other
  // three the login has already worked, so the test still succeeds and names the current database
  // alone, even when the connection breaks during the listing.
  const Listing listings[] = {
      {"listed in the server's order", [](bool) { return fakeRows({{"zeta"}, {"app"}, {"Alpha"}}); },
       R"(["zeta","app","Alpha"])"},
      {"nothing listed", [](bool) { return fakeRows({}, 1); }, R"(["app"])"},
      {"listing refused",
       [](bool ocean) {
         return fakeFailure(ocean ? mysqlServerError("1227", "Access denied; you need the SHOW DATABASES privilege")
                                  : pgServerError("42501", "permission denied for table pg_database"));
       },
       R"(["app"])"},
      {"connection lost while listing",
       [](bool) {
         FakeReply r = fakeFailure(Error(errBrokenConnection, "数据库连接已中断，不能继续使用。"));
         r.breaks = true;
         return r;
       },
       R"(["app"])"},
  };
  for (const Description& d : kDescriptions) {
    for (const Listing& l : listings) {
      SCOPED_TRACE(std::string(d.engine) + ": " + l.what);
      const bool ocean = d.modeStatement == nullptr;
      FakeEngine fake(d.engine);
      describe(fake, d);
      fake.onExact(ocean ? kOceanDatabases : kPGDatabases, l.reply(ocean));
      Answer a = test(fake, connectionTo(d.engine));
      ASSERT_EQ(a.status, 200) << a.body;
      // The whole body is compared, with its keys in alphabetical order and the closing line
      // break. With nothing listed, OceanBase gives database "app", databases ["app"], mode
      // "MySQL" and schema "app", then the version.
      EXPECT_EQ(a.body, std::string(R"({"database":"app","databases":)") + l.databases + R"(,"mode":")" + d.mode +
                            R"(","schema":")" + d.schema + R"(","version":")" + d.version + "\"}\n");
      // One connection, closed when the answer is written.
      EXPECT_EQ(fake.opened(), 1);
      EXPECT_EQ(fake.closed(), 1);
    }
  }
}

TEST_F(ConnectionsOnFakeEngine, DescriptionFailureAfterTheLogin) {
  struct Case {
    const char* engine;
    Error error;
    std::string message;
  };
  // Different codes lead to the same message: 42501 and 1142 both mean missing permission, while
  // XX000 and 4012 fall through to the general text.
  const Case cases[] = {
      {"KingbaseES", pgServerError("42501", "permission denied for function version"), kDenied},
      {"openGauss", pgServerError("XX000", "internal error"), kGeneral},
      {"openGauss", Error(errBrokenConnection, "数据库连接已中断，不能继续使用。"), kBroken},
      {"OceanBase", mysqlServerError("1142", "SELECT command denied to user 'report'"), kDenied},
      {"OceanBase", mysqlServerError("4012", "Timeout, query has reached the maximum query timeout"), kGeneral},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + ": " + c.error.message());
    FakeEngine fake(c.engine);
    // Only the first statement gets a reply, and it fails. Unlike a failed listing, this leaves
    // nothing to show, so the whole test fails.
    fake.onExact(std::string_view(c.engine) == "OceanBase" ? kOceanServer : kPGServer, fakeFailure(c.error));
    Answer a = test(fake, connectionTo(c.engine));
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, problemJSON("CONNECTION_INFO_FAILED", c.message));
    // Nothing is listed after it, and the connection is closed.
    EXPECT_EQ(fake.statements().size(), 1u);
    EXPECT_EQ(fake.closed(), fake.opened());
  }
}

TEST_F(ConnectionsOnFakeEngine, OpeningUsesTheGivenElseTheStoredPasswordAndDatabase) {
  FakeEngine fake("KingbaseES");
  describe(fake, kDescriptions[2]);
  fake.onExact(kPGDatabases, fakeRows({{"app"}}));
  auto server = testing::startServer(dir_ / "data", fake.opener());
  ASSERT_TRUE(server);
  // Saved with "sales" as the default database, while the connection's own list holds only "app";
  // the two let the checks below tell where a database name came from.
  Answer saved = call(*server, "POST", "connections", requestBody(connectionTo("KingbaseES"), kPassword, "sales"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The saved answer carries the id through which later requests find the stored password.
  auto c = json::fromValue<domain::Connection>(saved.json);
  ASSERT_TRUE(c);
  // Same id, other host. The stored password must not be sent to a server it was not saved for, so
  // the engine is opened with an empty one.
  domain::Connection elsewhere = *c;
  elsewhere.host = "db2.example";

  struct Case {
    const char* what;
    domain::Connection connection;
    std::string password;
    std::string database;
    std::string opened;  // the password the engine was opened with
    std::string openedDatabase;
  };
  // A test that names no database opens "app" from the connection's list, not the saved default
  // "sales". A password in the request wins over the stored one.
  const Case cases[] = {
      {"stored password", *c, "", "", std::string(kPassword), "app"},
      {"given password", *c, "other", "sales", "other", "sales"},
      {"another host", elsewhere, "", "", "", "app"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(call(*server, "POST", "connection-tests", requestBody(k.connection, k.password, k.database)).status, 200);
    ASSERT_FALSE(fake.opens().empty());
    EXPECT_EQ(fake.opens().back().password, k.opened);
    EXPECT_EQ(fake.opens().back().database, k.openedDatabase);
  }
  // Browsing opens the saved default database, or the one asked for.
  fake.onExact(kPGSchemas, fakeRows({{"public"}}));
  fake.onExact(kPGTables, fakeRows({}, 3));
  EXPECT_EQ(call(*server, "GET", "connections/" + c->id + "/catalog").status, 200);
  // With no database in the query, browsing takes the default that was saved, unlike the
  // connection test above.
  EXPECT_EQ(fake.opens().back().database, "sales");
  EXPECT_EQ(fake.opens().back().password, kPassword);
  EXPECT_EQ(call(*server, "GET", "connections/" + c->id + "/catalog?database=app").status, 200);
  EXPECT_EQ(fake.opens().back().database, "app");
}

TEST_F(ConnectionsOnFakeEngine, AStoredPasswordNeverTravelsUnderWeakerTLSThanItWasStoredUnder) {
  struct Case {
    const char* engine;
    std::string storedUnder;  // the connection string saved with the password
    std::string requested;    // the connection string of the test without a password
    bool reused;
  };
  // For OceanBase the mode is the tls parameter. A string without it counts as false, so moving
  // from none to tls=false keeps the password, while moving from preferred to none does not.
  // skip-verify is at least as strong as preferred but weaker than true.
  const std::string ocean = "report@tcp(db1.example:4000)/app";
  // The password is reused only if the requested mode is at least as strong as the stored one. For
  // the PostgreSQL family that order is disable, allow, prefer, require, verify-ca, verify-full.
  // An empty string counts as prefer, so going from empty to allow is a step down. Case does not
  // matter, both string forms are read, and an unknown mode never qualifies.
  const Case cases[] = {
      {"openGauss", "sslmode=verify-full", "sslmode=verify-full", true},
      {"openGauss", "sslmode=verify-full", "sslmode=VERIFY-FULL", true},
      {"openGauss", "sslmode=verify-full", "sslmode=verify-ca", false},
      {"openGauss", "sslmode=verify-full", "sslmode=disable", false},
      {"openGauss", "sslmode=verify-full", "", false},  // prefer
      {"openGauss", "sslmode=verify-full", "postgres://db1.example:4000/app?sslmode=require", false},
      {"openGauss", "sslmode=verify-full", "sslmode=nonsense", false},
      {"openGauss", "sslmode=require", "postgres://db1.example:4000/app?sslmode=verify-ca", true},
      {"openGauss", "sslmode=require", "sslmode=prefer", false},
      {"openGauss", "", "", true},
      {"openGauss", "", "sslmode=allow", false},
      {"KingbaseES", "sslmode=prefer", "sslmode=require", true},
      {"KingbaseES", "sslmode=prefer", "sslmode=disable", false},
      {"OceanBase", ocean + "?tls=true", ocean + "?tls=true", true},
      {"OceanBase", ocean + "?tls=true", ocean + "?tls=skip-verify", false},
      {"OceanBase", ocean + "?tls=true", "", false},
      {"OceanBase", ocean + "?tls=preferred", ocean + "?tls=skip-verify", true},
      {"OceanBase", ocean + "?tls=preferred", ocean + "?tls=false", false},
      {"OceanBase", ocean + "?tls=preferred", ocean, false},
      {"OceanBase", ocean, ocean + "?tls=false", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.engine) + ": stored under \"" + k.storedUnder + "\", asked \"" + k.requested + "\"");
    FakeEngine fake(k.engine);
    const Description& d = std::string_view(k.engine) == "OceanBase"   ? kDescriptions[0]
                           : std::string_view(k.engine) == "openGauss" ? kDescriptions[1]
                                                                       : kDescriptions[2];
    describe(fake, d);
    fake.onExact(d.modeStatement == nullptr ? kOceanDatabases : kPGDatabases, fakeRows({{"app"}}));
    // A fresh folder for each case, instead of the fixture's, keeps connections saved by earlier
    // cases out of this one.
    TempDir dir;
    auto server = testing::startServer(dir / "data", fake.opener());
    ASSERT_TRUE(server);
    domain::Connection c = connectionTo(k.engine);
    c.connectionString = k.storedUnder;
    Answer saved = call(*server, "POST", "connections", requestBody(c, kPassword, ""));
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The id ties the request to the stored password. Only the request gets the new string; the
    // saved connection keeps the old one, so the two modes can be compared.
    c.id = saved.text("id");
    c.connectionString = k.requested;
    (void)call(*server, "POST", "connection-tests", requestBody(c, "", ""));
    // The engine is opened once even when the password is held back; it then gets an empty one, so
    // the request itself is not refused.
    ASSERT_EQ(fake.opens().size(), 1u);
    EXPECT_EQ(fake.opens().back().password, k.reused ? kPassword : "");
  }
}

TEST_F(ConnectionsOnFakeEngine, ASaveWithWeakerTLSKeepsThePasswordFromTheBrowsingRoutes) {
  FakeEngine fake("openGauss");
  describe(fake, kDescriptions[1]);
  fake.onExact(kPGDatabases, fakeRows({{"app"}}));
  auto server = testing::startServer(dir_ / "data", fake.opener());
  ASSERT_TRUE(server);
  domain::Connection c = connectionTo("openGauss");
  c.connectionString = "sslmode=verify-full";
  Answer saved = call(*server, "POST", "connections", requestBody(c, kPassword, ""));
  ASSERT_EQ(saved.status, 200) << saved.body;
  c.id = saved.text("id");
  const std::string catalog = "connections/" + c.id + "/catalog";

  struct Step {
    const char* what;
    const char* connectionString;  // saved again without a password
    const char* password;          // then used by browsing
  };
  // The steps hold plain C strings, so this copy must outlive them.
  const std::string password(kPassword);
  // Here the saved connection itself changes, not just a request. The password stays bound to the
  // mode it was first stored under: the weaker saves withhold it but do not erase it, and the last
  // step gets it back without its being typed again.
  const Step steps[] = {
      {"as stored", "sslmode=verify-full", password.c_str()},
      {"weaker", "sslmode=disable", ""},
      {"without a mode", "", ""},
      {"strong again", "postgres://db1.example:4000/app?sslmode=verify-full", password.c_str()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    c.connectionString = step.connectionString;
    // The empty password means no new one is given; it does not clear the stored one.
    ASSERT_EQ(call(*server, "POST", "connections", requestBody(c, "", "")).status, 200);
    EXPECT_EQ(call(*server, "GET", catalog).status, 200);
    ASSERT_FALSE(fake.opens().empty());
    EXPECT_EQ(fake.opens().back().password, step.password);
  }
  // A new password given under the weaker mode is stored under it.
  c.connectionString = "sslmode=disable";
  ASSERT_EQ(call(*server, "POST", "connections", requestBody(c, "plain-pa55", "")).status, 200);
  (void)call(*server, "GET", catalog);
  // Giving the password anew binds it to disable, so this time browsing under that mode may use
  // it.
  EXPECT_EQ(fake.opens().back().password, "plain-pa55");
}

TEST_F(ConnectionsOnFakeEngine, CatalogStepsThatFailPartWay) {
  const Error denied = pgServerError("42501", "permission denied for schema sales");
  struct Case {
    const char* failing;  // the statement that fails
    Error error;
    std::string message;
  };
  // One failure for each stage of browsing: the server description, the schema list, the table
  // list. A missing schema, 3F000, has its own message, which asks the user to choose again.
  const Case cases[] = {
      {kPGServer, Error(errBrokenConnection, "数据库连接已中断，不能继续使用。"), kBroken},
      {kPGSchemas, denied, kDenied},
      {kPGTables, pgServerError("3F000", "schema \"sales\" does not exist"), "所选 Schema 不存在。请重新选择后重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeEngine fake("openGauss");
    // Must come before the good answers: describe() and the lines after it register the same
    // statements again, and the test relies on the first registration winning.
    fake.onExact(c.failing, fakeFailure(c.error));
    describe(fake, kDescriptions[1]);
    fake.onExact(kPGSchemas, fakeRows({{"public"}, {"sales"}}));
    fake.onExact(kPGTables, fakeRows({{"orders", "r", ""}}));
    auto server = testing::startServer(dir_ / "data", fake.opener());
    ASSERT_TRUE(server);
    Answer saved = call(*server, "POST", "connections", requestBody(connectionTo("openGauss"), kPassword, ""));
    auto id = saved.text("id");
    // Naming both database and schema takes browsing through all the stages, so the failing
    // statement is reached whichever it is.
    Answer a = call(*server, "GET", "connections/" + id + "/catalog?database=app&schema=sales");
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, problemJSON("CATALOG_FAILED", c.message));
    // Compared with each other rather than with a fixed number: what matters is that a failure at
    // any stage leaves no connection open.
    EXPECT_EQ(fake.closed(), fake.opened());
  }
}

}  // namespace
}  // namespace velk::workbench
