// The fake engine that the recorded-server tests stand on: which scripted
// reply answers, that an unscripted statement fails the test, that its
// errors read as the drivers' do, and what it records.
#include "support/fake_engine.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "database/failures.h"
#include "pgwire/errors.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;
using velk::testing::FakeCall;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::fakeResult;
using velk::testing::fakeRows;
using velk::testing::FakeStatement;

// Fixes the behaviour of FakeEngine that other database tests depend on. A test scripts replies
// first, then sends SQL through the fake's db, through an adapter or through an opener, and
// finally reads back what was recorded. Scripts are tried in the order they were added, so a
// narrow one has to precede a broader one. Statements and opens are kept in separate records, and
// failed ones are recorded too.
Context aSecond() { return Context().withTimeout(1s); }

// The first cell of the answer, or the error's detail.
std::string answered(FakeEngine& fake, std::string_view sql, std::span<const SqlArg> args = {}) {
  auto r = fake.db().query(aSecond(), sql, args);
  // Prefixing the detail with "error" lets one string comparison cover answers and failures alike.
  if (!r) return "error " + r.error().detail();
  return r->empty() ? "no rows" : std::string(r->text(0, 0));
}

TEST(FakeEngine, TheFirstMatchingScriptedStatementAnswers) {
  FakeEngine fake("KingbaseES");
  // Order matters twice. "SELECT 1" fits both the exact script and the pattern, and the exact one
  // wins by coming first. The script bound to argument 42 must precede the general pg_type one,
  // which would otherwise answer for 42 as well.
  fake.on(FakeStatement::exact("SELECT 1"), fakeRows({{"exact"}}))
      .on(FakeStatement::containing("FROM pg_type").withFirstArgument("42"), fakeRows({{"type 42"}}))
      .on(FakeStatement::containing("FROM pg_type"), fakeRows({{"any type"}}))
      .on(FakeStatement::prefix("SHOW "), fakeFailure(velk::testing::pgServerError("42704", "unknown")))
      .on(FakeStatement::pattern(R"(SELECT \d+)"), fakeRows({{"pattern"}}));
  // The unsigned number 42 has to match the script's text "42", so arguments are matched across
  // types.
  const SqlArg the42[] = {SqlArg::ofUint(42)};
  const SqlArg other[] = {SqlArg::ofText("7")};
  EXPECT_EQ(answered(fake, "SELECT 1"), "exact");
  EXPECT_EQ(answered(fake, "SELECT 12"), "pattern");
  EXPECT_EQ(answered(fake, "SELECT t FROM pg_type WHERE oid = $1", the42), "type 42");
  EXPECT_EQ(answered(fake, "SELECT t FROM pg_type WHERE oid = $1", other), "any type");
  EXPECT_EQ(answered(fake, "SHOW database_mode"), "error 42704");

  auto typed = fakeResult({{"n", "INT8"}, {"s", "VARCHAR"}}, {{"1", std::nullopt}});
  // Scripts can still be added after statements have run.
  fake.onExact("SELECT n, s", typed);
  auto r = fake.db().query(aSecond(), "SELECT n, s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->columns()[0].databaseType, "INT8");
  EXPECT_EQ(r->columns()[1].name, "s");
  EXPECT_TRUE(r->isNull(0, 1));
}

TEST(FakeEngine, AnUnscriptedStatementFailsTheTestWithTheEnginesSyntaxError) {
  struct Case {
    const char* engine;
    const ErrorTag* tag;
    const char* detail;
  };
  for (const Case& c : {Case{"OceanBase", &errMySQLServer, "1064"}, Case{"openGauss", &pgwire::errServer, "42601"}}) {
    SCOPED_TRACE(c.engine);
    FakeEngine fake(c.engine);
    Result<QueryResult> r;
    // The macro absorbs the failure that the fake reports and checks its text. Unlike its fatal
    // counterpart it may use local variables, so r is assigned inside and examined afterwards.
    EXPECT_NONFATAL_FAILURE(r = fake.db().query(aSecond(), "DROP TABLE t"), "does not answer:\n  DROP TABLE t");
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), *c.tag));
    EXPECT_EQ(r.error().detail(), c.detail);
    // The refused statement is logged all the same, so a test can see what was asked.
    EXPECT_EQ(fake.statements(), std::vector<std::string>{"DROP TABLE t"});
  }
  // Its server errors classify as the drivers' do.
  EXPECT_EQ(dbFailureSQLState(velk::testing::mysqlServerError("1142", "denied")), "42501");
  // A PostgreSQL state passes through unchanged, unlike the MySQL number above, which is
  // translated from 1142 to 42501.
  EXPECT_EQ(dbFailureSQLState(velk::testing::pgServerError("3F000", "no schema")), "3F000");
}

TEST(FakeEngine, RecordsCallsByConnectionAndOpensAsAdapterOpenWould) {
  FakeEngine fake("openGauss");
  fake.onExact("UPDATE t SET v = $1 WHERE id = $2", velk::testing::fakeAffected(3));
  // Two connections are needed because the transaction holds the first while a statement runs
  // outside it.
  auto adapter = fake.adapter("app", PoolLimits{.maxOpen = 2, .maxIdle = 2});
  {
    auto tx = adapter->BeginTx(aSecond(), {.isolation = Isolation::serializable, .readOnly = false});
    ASSERT_TRUE(tx);
    const SqlArg args[] = {SqlArg::null(), SqlArg::ofInt(-5)};
    auto n = (*tx)->exec(aSecond(), "UPDATE t SET v = $1 WHERE id = $2", args);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3);
    const SqlArg more[] = {SqlArg::ofBool(true), SqlArg::ofDouble(0.5)};
    ASSERT_TRUE(adapter->ExecContext(aSecond(), "UPDATE t SET v = $1 WHERE id = $2", more));
    ASSERT_TRUE((*tx)->commit(aSecond()));
  }
  const auto calls = fake.calls();
  // The four calls are begin, the two updates and commit, in the order they were made.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, FakeCall::Kind::begin);
  EXPECT_EQ(calls[0].options.isolation, Isolation::serializable);
  EXPECT_EQ(calls[1].connection, 1);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"NULL", "-5"}));
  EXPECT_EQ(calls[2].connection, 2);  // outside the transaction
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"true", "0.5"}));
  EXPECT_EQ(calls[3].kind, FakeCall::Kind::commit);
  EXPECT_EQ(calls[3].connection, 1);

  domain::Connection c;
  c.engine = "openGauss";
  c.databases = {"first", "second"};
  auto opened = fake.opener()(aSecond(), "pw", "", c);
  ASSERT_TRUE(opened);
  // An empty database name falls back to the first entry of the connection's list.
  EXPECT_EQ((*opened)->database(), "first");
  fake.failOpens(1, Error(errNetwork, "无法连接。"));
  auto refused = fake.opener()(aSecond(), "pw", "second", c);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isError(refused.error(), errNetwork));
  // The refused open is recorded as well, and it is the second entry.
  ASSERT_EQ(fake.opens().size(), 2u);
  EXPECT_EQ(fake.opens()[1].database, "second");
  EXPECT_EQ(fake.opens()[1].password, "pw");
}

}  // namespace
}  // namespace velk::database
