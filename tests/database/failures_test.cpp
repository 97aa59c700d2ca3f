// Database failures become one of eight sentences: real failures of both
// servers, and the order of the classes when a chain holds several.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "database/failures.h"
#include "database/sql.h"
#include "pgwire/errors.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;

// Checks that an error from opening a connection or running a statement turns into a fixed
// sentence plus a code. The live tests provoke failures on MariaDB, addressed as OceanBase, and on
// PostgreSQL, addressed as KingbaseES or openGauss, then pass the resulting error to
// classifyDatabaseFailure or dbFailure. Failed opens go through openFailure, which also checks the
// error text itself. The last test needs no server: it builds error chains by hand to fix which
// condition wins. Sentences are compared whole, so a change of wording in the classifier must be
// repeated here.
constexpr const char* kStopped = "数据库请求已停止。";
constexpr const char* kTimeout = "等待数据库响应超时。请检查网络连接和数据库负载。";
constexpr const char* kBroken = "数据库连接失败或已中断。请检查连接和任务结果。";
constexpr const char* kNoDatabase = "所选数据库不存在。请核对数据库名称。";
constexpr const char* kNoSchema = "所选 Schema 不存在。请重新选择后重试。";
constexpr const char* kLogin = "数据库登录失败。请核对用户名和密码后重试。";
constexpr const char* kPrivilege = "数据库权限不足。请确认当前用户可以访问所选范围。";
constexpr const char* kOther = "数据库操作失败。请检查连接、所选范围和数据库权限。";

Context tenSeconds() { return Context().withTimeout(10s); }

struct Server {
  const char* engine;
  domain::Connection connection;
  std::string password;
  // This account must already exist on the server with few rights, since the tests here log in
  // with it but do not create it.
  std::string limitedUser;
  std::string limitedPassword;
  // Runs for five seconds, far longer than the 300 ms after which a test times out or cancels, so
  // the statement is still running at that moment.
  const char* sleepSQL;
};

std::vector<Server> servers() {
  using velk::testing::requireEnv;
  return {
      {"OceanBase", testing::mariaConnection(), testing::mariaPassword(), requireEnv("VELK_TEST_MARIADB_LIMITED_USER"),
       requireEnv("VELK_TEST_MARIADB_LIMITED_PASSWORD"), "SELECT SLEEP(5)"},
      {"KingbaseES", testing::pgConnection("KingbaseES"), testing::pgPassword(),
       requireEnv("VELK_TEST_PG_LIMITED_USER"), requireEnv("VELK_TEST_PG_LIMITED_PASSWORD"), "SELECT pg_sleep(5)"},
  };
}

DatabaseFailure openFailure(const Context& ctx, const std::string& password, const domain::Connection& c,
                            std::string_view database = "") {
  auto a = Adapter::Open(ctx, password, database, c);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. If the open succeeds after all, the empty failure returned below makes the
  // caller's comparisons fail too, and no error is read from a good result.
  EXPECT_FALSE(a);
  if (a) return {};
  // The failure keeps the driver's error as its cause.
  EXPECT_TRUE(a.error().message().starts_with("连接数据库失败: ") ||
              a.error().message() == "请填写有效的数据库主机地址。")
      << a.error().message();
  // The password must not leak into the error text. Callers have to pass a non-empty one, because
  // an empty string is found at position 0 and would fail this check.
  EXPECT_EQ(a.error().message().find(password), std::string::npos) << a.error().message();
  // The second argument is the code to keep when the class has none of its own. A rejected login
  // replaces it with DB_AUTH_FAILED.
  return classifyDatabaseFailure(a.error(), "CONNECTION_FAILED");
}

TEST(DatabaseFailures, WrongPasswordIsARejectedLogin) {
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    auto f = openFailure(tenSeconds(), "wrong-Pa55word-x", s.connection);
    EXPECT_EQ(f.code, "DB_AUTH_FAILED");
    EXPECT_EQ(f.message, kLogin);
  }
}

TEST(DatabaseFailures, UnknownDatabase) {
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    // The explicit database name takes the place of the connection's own, so the login itself is
    // good and only the database is wrong. The fallback code therefore stays.
    auto f = openFailure(tenSeconds(), s.password, s.connection, "velk_no_such_database");
    EXPECT_EQ(f.code, "CONNECTION_FAILED");
    EXPECT_EQ(f.message, kNoDatabase);
  }
}

TEST(DatabaseFailures, MissingPrivilege) {
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    auto owner = Adapter::Open(tenSeconds(), s.password, "", s.connection);
    ASSERT_TRUE(owner) << owner.error().message();
    const bool ocean = std::string_view(s.engine) == "OceanBase";
    std::string table = (*owner)->Qualified(ocean ? "" : "public", "velk_adapter_private");
    // IF NOT EXISTS lets the test run again on the same server, because the table is not dropped
    // afterwards.
    ASSERT_TRUE((*owner)->ExecContext(tenSeconds(), "CREATE TABLE IF NOT EXISTS " + table + " (id int)"));

    domain::Connection limited = s.connection;
    limited.username = s.limitedUser;
    if (ocean) {
      // A database the user may not use is refused at login (1044).
      auto f = openFailure(tenSeconds(), s.limitedPassword, limited);
      EXPECT_EQ(f.code, "CONNECTION_FAILED");
      EXPECT_EQ(f.message, kPrivilege);
      // With no database named, the limited user can log in, and the refusal then comes from the
      // table. If the list were kept, this open would be refused like the one just above.
      limited.databases.clear();
    }
    // A table the user may not read (1142, 42501).
    auto a = Adapter::Open(tenSeconds(), s.limitedPassword, "", limited);
    ASSERT_TRUE(a) << a.error().message();
    // The table name was qualified through the owner's adapter, so both accounts address it by the
    // same text.
    auto r = (*a)->QueryContext(tenSeconds(), "SELECT id FROM " + table);
    ASSERT_FALSE(r);
    auto f = classifyDatabaseFailure(r.error(), "SCOPE_FAILED");
    EXPECT_EQ(f.code, "SCOPE_FAILED");
    EXPECT_EQ(f.message, kPrivilege) << r.error().message();
  }
}

TEST(DatabaseFailures, RefusedConnectionIsABrokenConnection) {
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    domain::Connection c = s.connection;
    // Only the port changes, so the credentials cannot be the reason for the failure.
    c.port = testing::closedPort();
    auto f = openFailure(tenSeconds(), s.password, c);
    EXPECT_EQ(f.code, "CONNECTION_FAILED");
    EXPECT_EQ(f.message, kBroken);
  }
}

TEST(DatabaseFailures, ServerThatNeverAnswersTimesOut) {
  testing::SilentServer silent;
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    domain::Connection c = s.connection;
    c.port = silent.port();
    // The deadline belongs to the open itself: nothing else ends the wait, because the silent
    // server does not reply. One such server stands in for both engines.
    auto f = openFailure(Context().withTimeout(500ms), s.password, c);
    EXPECT_EQ(f.message, kTimeout);
  }
}

TEST(DatabaseFailures, QueryPastItsDeadlineTimesOutAndAStoppedOneIsStopped) {
  for (const Server& s : servers()) {
    SCOPED_TRACE(s.engine);
    auto a = Adapter::Open(tenSeconds(), s.password, "", s.connection);
    ASSERT_TRUE(a) << a.error().message();

    auto late = (*a)->QueryContext(Context().withTimeout(300ms), s.sleepSQL);
    ASSERT_FALSE(late);
    EXPECT_EQ(dbFailure(late.error()), kTimeout) << late.error().message();

    // This context has no deadline, so cancellation is the one thing that can end the query early.
    // The thread takes its own copy of the context, and cancelling that copy stops the query here.
    Context ctx = Context().withCancel();
    std::thread stopper([ctx] {
      std::this_thread::sleep_for(300ms);
      ctx.cancel();
    });
    auto stopped = (*a)->QueryContext(ctx, s.sleepSQL);
    // Join before the assertion below. A failed ASSERT returns from the test, and destroying a
    // thread that is still joinable would terminate the whole program.
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(dbFailure(stopped.error()), kStopped) << stopped.error().message();

    // The pool recovers: the next statement runs on a sound connection.
    EXPECT_TRUE((*a)->QueryContext(tenSeconds(), "SELECT 1"));
  }
}

TEST(DatabaseFailures, MissingSchemaOnPostgreSQL) {
  auto a = Adapter::Open(tenSeconds(), testing::pgPassword(), "", testing::pgConnection("openGauss"));
  ASSERT_TRUE(a) << a.error().message();
  // PostgreSQL reports an unknown schema as SQLSTATE 3F000, which has a sentence of its own.
  auto r = (*a)->ExecContext(tenSeconds(), "CREATE TABLE velk_no_such_schema.t (a int)");
  ASSERT_FALSE(r);
  EXPECT_EQ(dbFailure(r.error()), kNoSchema) << r.error().message();
}

TEST(DatabaseFailures, FieldErrorsAndUnknownServerErrorsAreOther) {
  domain::Connection c = testing::pgConnection("KingbaseES");
  // The space makes this an invalid host name. That matches neither the login class nor the
  // broken-connection class, so the general sentence is expected.
  c.host = "db 1";
  auto f = openFailure(tenSeconds(), "x", c);
  EXPECT_EQ(f.code, "CONNECTION_FAILED");
  EXPECT_EQ(f.message, kOther);

  auto a = Adapter::Open(tenSeconds(), testing::mariaPassword(), "", testing::mariaConnection());
  ASSERT_TRUE(a) << a.error().message();
  auto r = (*a)->QueryContext(tenSeconds(), "SELECT * FROM velk_no_such_table");  // 1146
  ASSERT_FALSE(r);
  // 1146 has no SQLSTATE assigned to it, so the lookup gives an empty string and the general
  // sentence follows.
  EXPECT_EQ(dbFailureSQLState(r.error()), "");
  EXPECT_EQ(dbFailure(r.error()), kOther);
}

// Chains that hold several conditions: the earlier class wins, causes count
// only when they are wrapped, not when their text is repeated.
TEST(DatabaseFailures, ClassOrderOverErrorChains) {
  // The third argument is the detail that classification reads: a SQLSTATE for the PostgreSQL tag,
  // a decimal error number for the MySQL tag.
  const Error login(pgwire::errServer, "password authentication failed", "28P01");
  const Error denied(errMySQLServer, "denied", "1142");
  struct Case {
    const char* name;
    Error err;
    // The loop passes "F" as the fallback code, so any other value in this column shows that the
    // class brought its own.
    const char* code;
    const char* message;
  };
  // Rank decides before nesting: a cancellation inside an expired deadline still reads as stopped,
  // and a network time-out or broken connection around a 28P01 keeps "F" instead of
  // DB_AUTH_FAILED. Between two server errors the outer one counts, so 3F000 around 28P01 gives
  // the schema sentence.
  const Case cases[] = {
      {"cancellation before a time-out",
       Error::wrapped("x", Error::wrapped(errDeadlineExceeded, "d", cancelledError())), "F", kStopped},
      {"network time-out before a server error", Error::wrapped(errNetworkTimeout, "t", login), "F", kTimeout},
      {"broken connection before a server error", Error::wrapped(errBrokenConnection, "b", login), "F", kBroken},
      {"wrapped login failure", login.wrap("连接数据库失败"), "DB_AUTH_FAILED", kLogin},
      {"repeated text is not a cause", Error("连接数据库失败: " + login.message()), "F", kOther},
      {"MySQL login", Error(errMySQLServer, "denied", "1045"), "DB_AUTH_FAILED", kLogin},
      {"MySQL privilege", denied.wrap("读取表"), "F", kPrivilege},
      {"MySQL 1227", Error(errMySQLServer, "x", "1227"), "F", kPrivilege},
      {"MySQL unknown database", Error(errMySQLServer, "x", "1049"), "F", kNoDatabase},
      {"MySQL number without a class", Error(errMySQLServer, "dup", "1062"), "F", kOther},
      {"SQLSTATE of the first server error",
       Error::wrapped(pgwire::errServer, "outer", Error(pgwire::errServer, "inner", "28P01"), "3F000"), "F", kNoSchema},
      {"other SQLSTATE", Error(pgwire::errServer, "x", "42P01"), "F", kOther},
      {"TLS refused by the server", Error(pgwire::errTLSUnsupported, "no tls"), "F", kOther},
  };
  for (const Case& c : cases) {
    auto f = classifyDatabaseFailure(c.err, "F");
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.message, c.message) << c.name;
  }
  EXPECT_EQ(classifyDatabaseFailure(login, "").code, "DB_AUTH_FAILED");
  // An empty fallback comes back empty for a class without its own code, while the login above
  // still gets one.
  EXPECT_EQ(classifyDatabaseFailure(denied, "").code, "");
}

}  // namespace
}  // namespace velk::database
