// Opening adapters on the test servers: settings that reach the drivers,
// the KingbaseES retry without TLS, Info, transactions and pool limits.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "pgwire/errors.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;
using testing::mariaConnection;
using testing::mariaPassword;
using testing::pgConnection;
using testing::pgPassword;

// A new context for each call, so a slow step does not eat into the time of the steps after it.
Context tenSeconds() { return Context().withTimeout(10s); }

// A failed open is recorded here and gives nullptr, so callers check the pointer with ASSERT_TRUE
// before using it.
std::unique_ptr<Adapter> mustOpen(const domain::Connection& c, const std::string& password,
                                  std::string_view database = "") {
  auto a = Adapter::Open(tenSeconds(), password, database, c);
  EXPECT_TRUE(a) << c.engine << ": " << a.error().message();
  return a ? std::move(*a) : nullptr;
}

// First cell of the row as text. A failed query gives an empty string, but the failure is already
// recorded, so a comparison with an empty string cannot hide it.
std::string scalar(Adapter& a, std::string_view sql) {
  auto r = a.db().queryRow(tenSeconds(), sql);
  EXPECT_TRUE(r) << sql << ": " << r.error().message();
  return r ? std::string(r->text(0, 0)) : std::string();
}

TEST(AdapterOpen, OceanBaseSessionAndInfoOnMariaDB) {
  auto a = mustOpen(mariaConnection(), mariaPassword());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->engine(), domain::Engine::oceanBase);
  // No database was named, so the adapter takes the only one that mariaConnection lists.
  EXPECT_EQ(a->database(), velk::testing::requireEnv("VELK_TEST_MARIADB_DATABASE"));
  EXPECT_EQ(scalar(*a, "SELECT @@session.time_zone"), "+00:00");
  EXPECT_EQ(scalar(*a, "SELECT @@collation_connection"), "utf8mb4_general_ci");

  auto info = a->Info(tenSeconds());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(domain::engineName(info->engine), "OceanBase");
  EXPECT_EQ(info->protocol, "mysql");
  EXPECT_EQ(info->mode, "MySQL");
  EXPECT_NE(info->version.find("MariaDB"), std::string::npos) << info->version;
  EXPECT_EQ(info->database, a->database());
  EXPECT_EQ(info->schema, a->database());
  // CURRENT_USER() answers user@host. The host part depends on how the account was created, so
  // only the text up to the @ is compared.
  EXPECT_TRUE(info->user.starts_with(velk::testing::requireEnv("VELK_TEST_MARIADB_USER") + "@")) << info->user;
  EXPECT_TRUE(a->Close());
}

TEST(AdapterOpen, OceanBaseWithoutDatabaseReportsAnEmptyOne) {
  domain::Connection c = mariaConnection();
  // With the list empty and no database argument there is no name to fall back on. OceanBase still
  // opens; openGauss refuses the same input in FieldErrorsComeBeforeAnyDial.
  c.databases.clear();
  auto a = mustOpen(c, mariaPassword());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->database(), "");
  // With neither a schema nor a current database the name stands alone, without a leading dot.
  EXPECT_EQ(a->Qualified("", "t"), "`t`");
  auto info = a->Info(tenSeconds());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->database, "");
  EXPECT_EQ(info->schema, "");
}

TEST(AdapterOpen, OceanBaseTLSValuesOfTheConnectionString) {
  struct Case {
    bool tlsServer;
    const char* connectionString;
    bool opens;
    const char* cipher;  // "" for plain, "*" for any cipher
  };
  // The address elsewhere:1 and the database x are not those of the test server, so the cases that
  // open also show that only the tls value is taken from the string. Without a string the session
  // is plain even on the TLS server. Preferred follows the server: a cipher on the first, none on
  // the plain one, where skip-verify fails instead.
  const Case cases[] = {
      {true, "", true, ""},
      {true, "u@tcp(elsewhere:1)/x?tls=skip-verify", true, "*"},
      {true, "u@tcp(elsewhere:1)/x?tls=Preferred", true, "*"},
      {true, "u@tcp(elsewhere:1)/x?tls=false", true, ""},
      {false, "u@tcp(elsewhere:1)/x?tls=preferred", true, ""},
      {false, "u@tcp(elsewhere:1)/x?tls=skip-verify", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectionString);
    domain::Connection conn = mariaConnection(c.tlsServer);
    conn.connectionString = c.connectionString;
    auto a = Adapter::Open(tenSeconds(), mariaPassword(), "", conn);
    ASSERT_EQ(bool(a), c.opens) << (a ? "" : a.error().message());
    if (!a) {
      EXPECT_TRUE(a.error().message().starts_with("连接数据库失败: ")) << a.error().message();
      continue;
    }
    auto r = (*a)->db().queryRow(tenSeconds(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(r) << r.error().message();
    // SHOW STATUS answers name and value, so the cipher is in column 1; it is empty on a plain
    // session.
    std::string cipher(r->text(0, 1));
    if (std::string_view(c.cipher) == "*") {
      EXPECT_FALSE(cipher.empty());
    } else {
      EXPECT_EQ(cipher, c.cipher);
    }
  }
}

// KingbaseES asks for TLS; when the server offers none it is tried in plain
// text, unless the connection string asks for TLS outright.
TEST(AdapterOpen, KingbaseRetriesWithoutTLSOnlyWhenTLSWasNotDemanded) {
  struct Case {
    bool tlsServer;
    const char* connectionString;
    bool opens;
    const char* ssl;  // pg_stat_ssl.ssl of the session
  };
  // The demand for TLS is given once as a key=value pair and once as a URL, and both must stop the
  // plain retry. An empty string and sslmode=prefer allow it, so they open with "f" on the plain
  // server.
  const Case cases[] = {
      {false, "", true, "f"},
      {false, "sslmode=prefer", true, "f"},
      {false, "sslmode=require", false, ""},
      {false, "postgresql://h/db?sslmode=require", false, ""},
      {true, "", true, "t"},
      {true, "sslmode=disable", true, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tlsServer ? "TLS server, " : "plain server, ") + c.connectionString);
    domain::Connection conn = pgConnection("KingbaseES", c.tlsServer);
    conn.connectionString = c.connectionString;
    auto a = Adapter::Open(tenSeconds(), pgPassword(), "", conn);
    ASSERT_EQ(bool(a), c.opens) << (a ? "" : a.error().message());
    if (!a) {
      EXPECT_TRUE(a.error().message().starts_with("连接数据库失败: ")) << a.error().message();
      // The cause must stay reachable behind the message prefix.
      EXPECT_TRUE(isError(a.error(), pgwire::errTLSUnsupported)) << a.error().message();
      continue;
    }
    // pg_stat_ssl has a row for each backend, hence the filter on the session's own pid. The cast
    // spells a boolean out, so the "t" of the table is compared as "true".
    EXPECT_EQ(scalar(**a, "SELECT CAST(ssl AS text) FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              std::string(c.ssl) == "t" ? "true" : "false");
  }
}

TEST(AdapterOpen, PostgreSQLFamilyInfoWithoutACompatibilityMode) {
  for (const char* engine : {"KingbaseES", "openGauss"}) {
    SCOPED_TRACE(engine);
    auto a = mustOpen(pgConnection(engine), pgPassword());
    ASSERT_TRUE(a);
    auto info = a->Info(tenSeconds());
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(domain::engineName(info->engine), engine);
    EXPECT_EQ(info->protocol, "postgresql");
    EXPECT_TRUE(info->version.starts_with("PostgreSQL 15")) << info->version;
    EXPECT_EQ(info->database, velk::testing::requireEnv("VELK_TEST_PG_DATABASE"));
    EXPECT_EQ(info->schema, "public");
    EXPECT_EQ(info->user, velk::testing::requireEnv("VELK_TEST_PG_SCRAM_USER"));
    // PostgreSQL knows neither sql_compatibility nor database_mode.
    EXPECT_EQ(info->mode, "");
    EXPECT_EQ(scalar(*a, "SHOW TimeZone"), "UTC");
    EXPECT_EQ(scalar(*a, "SHOW extra_float_digits"), "3");
  }
}

TEST(AdapterOpen, InfoWithoutCurrentSchemaGivesAnEmptySchema) {
  auto a = mustOpen(pgConnection("KingbaseES"), pgPassword());
  ASSERT_TRUE(a);
  auto tx = a->BeginTx(tenSeconds(), {});
  ASSERT_TRUE(tx);
  // Info runs on the pool; a search path without schemas is set for the
  // session of the one idle connection it will get.
  ASSERT_TRUE((*tx)->exec(tenSeconds(), "SET SESSION search_path = ''"));
  // PostgreSQL undoes even SET SESSION when its transaction rolls back, so the setting reaches
  // Info only through a commit.
  ASSERT_TRUE((*tx)->commit(tenSeconds()));
  // The transaction object goes before Info runs, so it cannot still hold the connection. On a
  // second connection the search path would be the default one and the schema "public".
  tx->reset();
  auto info = a->Info(tenSeconds());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->schema, "");
}

TEST(AdapterOpen, EmptyDatabaseMeansTheFirstOfTheConnection) {
  domain::Connection c = pgConnection("KingbaseES");
  // Two different names, so that taking the last one or the server's default would show.
  c.databases = {velk::testing::requireEnv("VELK_TEST_PG_DATABASE"), "postgres"};
  auto first = mustOpen(c, pgPassword());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->database(), c.databases[0]);
  EXPECT_EQ(scalar(*first, "SELECT current_database()"), c.databases[0]);
  auto chosen = mustOpen(c, pgPassword(), "postgres");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(scalar(*chosen, "SELECT current_database()"), "postgres");
}

TEST(AdapterOpen, FieldErrorsComeBeforeAnyDial) {
  domain::Connection c = mariaConnection();
  // Only the mode differs from a connection that opens in the tests above.
  c.mode = "Oracle 兼容模式";
  auto a = Adapter::Open(tenSeconds(), mariaPassword(), "", c);
  ASSERT_FALSE(a);
  // Compared whole: a field error lacks the 连接数据库失败 prefix that failed connections carry.
  EXPECT_EQ(a.error().message(), "当前 OceanBase 适配器支持 MySQL 兼容模式。");

  domain::Connection g = pgConnection("openGauss");
  g.databases.clear();
  auto b = Adapter::Open(tenSeconds(), pgPassword(), "", g);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "请选择要连接的数据库。");
}

TEST(AdapterOpen, TransactionsTakeTheirIsolationAndReadOnlyFlag) {
  auto pg = mustOpen(pgConnection("KingbaseES"), pgPassword());
  auto my = mustOpen(mariaConnection(), mariaPassword());
  ASSERT_TRUE(pg && my);
  // The second member is the read-only flag.
  auto ptx = pg->BeginTx(tenSeconds(), {Isolation::serializable, true});
  ASSERT_TRUE(ptx) << ptx.error().message();
  auto level = (*ptx)->queryRow(tenSeconds(), "SHOW transaction_isolation");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->text(0, 0), "serializable");
  // PostgreSQL refuses CREATE TABLE in a read-only transaction, even for a temporary table. The
  // error leaves the transaction aborted, so it is ended by a rollback.
  EXPECT_FALSE((*ptx)->exec(tenSeconds(), "CREATE TEMPORARY TABLE velk_adapter_ro (a int)"));
  EXPECT_TRUE((*ptx)->rollback(tenSeconds()));

  auto mtx = my->BeginTx(tenSeconds(), {Isolation::repeatableRead, false});
  ASSERT_TRUE(mtx) << mtx.error().message();
  auto mlevel = (*mtx)->queryRow(tenSeconds(), "SELECT @@session.tx_isolation");
  ASSERT_TRUE(mlevel);
  EXPECT_TRUE((*mtx)->commit(tenSeconds()));

  // The cast gives the parameter a definite type; 1 + 1 comes back as the text "2".
  auto one = pg->QueryContext(tenSeconds(), "SELECT 1 + $1::int", std::vector{SqlArg::ofInt(1)});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text(0, 0), "2");
  auto done = my->ExecContext(tenSeconds(), "DO 1");
  EXPECT_TRUE(done) << done.error().message();
}

TEST(AdapterOpen, PoolKeepsAtMostFourConnections) {
  auto a = mustOpen(pgConnection("KingbaseES"), pgPassword());
  ASSERT_TRUE(a);
  std::vector<std::thread> callers;
  // Eight callers for four connections: each query sleeps 0.2 seconds, so they overlap and half of
  // them must wait. Two rounds take about 0.4 seconds, far below the ten seconds of each call.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE(a->QueryContext(tenSeconds(), "SELECT pg_sleep(0.2)")); });
  }
  // The threads use the adapter by reference, and the counters are final only once all of them
  // have ended.
  for (auto& t : callers) t.join();
  // Equality checks both sides: more than four would break the limit, fewer would mean that the
  // calls did not really overlap.
  EXPECT_EQ(a->db().maxOpenSeen(), 4);
  EXPECT_LE(a->db().openCount(), 2);  // at most two stay idle
}

// Open bounds itself: a server that never answers ends it within 10 seconds.
TEST(AdapterOpen, OpeningGivesUpAfterTenSeconds) {
  testing::SilentServer silent;
  domain::Connection c = pgConnection("KingbaseES");
  c.port = silent.port();
  auto start = SteadyClock::now();
  // A context without a timeout, unlike in the other tests, so the limit can only come from Open
  // itself.
  auto a = Adapter::Open(Context(), pgPassword(), "", c);
  auto took = SteadyClock::now() - start;
  ASSERT_FALSE(a);
  // The limit may surface as the context's deadline or as a timeout of the socket; either is
  // accepted.
  EXPECT_TRUE(isError(a.error(), errDeadlineExceeded) || isError(a.error(), errNetworkTimeout)) << a.error().message();
  // The lower bound rules out a quick failure such as a refused connection. The upper one leaves
  // two seconds of slack, too little for a KingbaseES retry with another ten seconds of its own.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 12s);
}

}  // namespace
}  // namespace velk::database
