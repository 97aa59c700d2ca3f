// The table write over a fake engine with faults injected under its
// connections: every way a write ends (nothing written, possibly written,
// written) as the failures that live servers reach only by chance decide
// it: a refused statement, a connection lost during a statement, a commit
// whose answer never came, a recovery intent that could not be saved.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "database/failures.h"
#include "database/sql.h"
#include "pgwire/errors.h"
#include "planning/statements.h"
#include "planning/structure_planning.h"
#include "support/fake_engine.h"
#include "support/tables.h"
#include "sync/table_write.h"
#include "sync/tasks.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using domain::Engine;
using planning::PlanConfig;
using planning::PlanTable;
using velk::testing::fakeAffected;
using velk::testing::FakeCall;
using velk::testing::FakeEngine;
using velk::testing::FakeFaults;
using velk::testing::FakeStatement;

// A new table on the target: its statements create it and its index, and
// nothing has to be read first.
struct NewTable {
  PlanConfig config;
  PlanTable table;
  domain::Scope scope;
  std::vector<planning::Statement> statements;

  explicit NewTable(const std::string& engine) {
    config.Kind = domain::SyncKind::structure;
    config.SourceEngine = config.TargetEngine = domain::engineFromName(engine);
    config.TargetMode = engine == "OceanBase" ? "MySQL" : "pg";
    config.TargetSchema = scope.schema = "app";
    scope.database = "app";
    domain::DbTable t = velk::testing::table(
        "orders", {velk::testing::column("id", "INTEGER", false, true), velk::testing::column("name", "VARCHAR(40)")},
        {domain::DbIndex{"orders_name", {"name"}, false}});
    table.Name = "orders";
    static_cast<domain::DbTable&>(table.Source) = t;
    table.Desired = t;
    planning::planStructure(table, config);
    auto built = planning::BuildChanges(table, config);
    EXPECT_TRUE(built) << (built ? "" : built.error().message());
    if (built) statements = std::move(*built);
  }

  void script(FakeEngine& engine) const {
    for (const planning::Statement& s : statements) engine.onExact(s.SQL, fakeAffected(0));
  }
};

struct recorded {
  int calls = 0;
  std::optional<Error> refusal;
  IntentRecorder recorder() {
    return [this](const std::string&, std::optional<std::int64_t>) -> Status {
      ++calls;
      if (refusal) return std::unexpected(*refusal);
      return {};
    };
  }
};

int count(const std::vector<FakeCall>& calls, FakeCall::Kind kind) {
  int n = 0;
  for (const FakeCall& c : calls) n += c.kind == kind ? 1 : 0;
  return n;
}

Error refused() { return velk::testing::pgServerError("23505", "duplicate key value violates unique constraint"); }
Error lost() { return Error(errBrokenConnection, "与数据库的连接已断开。"); }

TEST(TableWriteFaults, EveryOutcomeOfATransactionalWrite) {
  struct Case {
    const char* name;
    int failingStatement;  // 0 for none
    bool refusal;          // a server refusal, else a lost connection
    bool breaks;
    bool loseCommit;
    bool possiblyWritten;
    const char* message;  // "" for success; a prefix of the uncertain ones
    const ErrorTag* cause;
    int rollbacks, commits;
  };
  const Case cases[] = {
      {"written and committed", 0, false, false, false, true, "", nullptr, 0, 1},
      {"the second statement refused, rolled back", 2, true, false, false, false, "", &pgwire::errServer, 1, 0},
      {"the first statement refused, rolled back", 1, true, false, false, false, "", &pgwire::errServer, 1, 0},
      {"the connection lost on the second statement", 2, false, true, false, true, "目标操作结果待核验。",
       &errBrokenConnection, 0, 0},
      {"the connection lost on the first statement", 1, false, true, false, true, "目标操作结果待核验。",
       &errBrokenConnection, 0, 0},
      {"the commit's answer lost", 0, false, false, true, true, "未收到明确的提交结果，请重新读回目标库。",
       &errBrokenConnection, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTable t("KingbaseES");
    ASSERT_GE(t.statements.size(), 2u);
    FakeEngine engine("KingbaseES");
    t.script(engine);
    FakeFaults faults;
    if (c.failingStatement > 0)
      faults.failStatement(FakeStatement::exact(t.statements[c.failingStatement - 1].SQL), 1,
                           c.refusal ? refused() : lost());
    if (c.breaks) faults.breakConnection();
    if (c.loseCommit) faults.loseCommitAnswer();
    auto adapter = faults.adapter(engine);
    recorded intent;
    const writeOutcome out =
        writeTarget(Context().withTimeout(10s), *adapter, t.scope, t.table, t.config, false, intent.recorder());

    EXPECT_EQ(intent.calls, 1);
    EXPECT_EQ(out.possiblyWritten, c.possiblyWritten);
    const std::vector<FakeCall> calls = engine.calls();
    EXPECT_EQ(count(calls, FakeCall::Kind::rollback), c.rollbacks);
    EXPECT_EQ(count(calls, FakeCall::Kind::commit), c.commits);
    ASSERT_EQ(faults.injected(), c.failingStatement > 0 || c.loseCommit ? 1 : 0);
    if (c.cause == nullptr) {
      EXPECT_FALSE(out.error) << out.error->message();
      EXPECT_EQ(engine.statements().size(), t.statements.size());
      continue;
    }
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(isError(*out.error, *c.cause)) << out.error->message();
    // The statements after the failing one never reach the server.
    if (c.failingStatement > 0) {
      EXPECT_EQ(engine.statements().size(), std::size_t(c.failingStatement - 1));
    }
    if (c.possiblyWritten) {
      EXPECT_TRUE(out.error->message().starts_with(c.message)) << out.error->message();
    } else {
      // A clean failure is the database's own, with nothing put in front.
      EXPECT_EQ(out.error->message(), databaseFailure(c.refusal ? refused() : lost()).message());
    }
  }
}

// Where structure statements commit on their own, a failure after the
// first one leaves the target changed, and even a first one may have.
TEST(TableWriteFaults, StatementsOutsideATransactionAreUncertainOnFailure) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    NewTable t("OceanBase");
    ASSERT_GE(t.statements.size(), 2u);
    FakeEngine engine("OceanBase");
    t.script(engine);
    FakeFaults faults;
    faults.failStatement(FakeStatement::exact(t.statements[failing - 1].SQL), 1,
                         velk::testing::mysqlServerError("1061", "Duplicate key name 'orders_name'"));
    auto adapter = faults.adapter(engine);
    recorded intent;
    const writeOutcome out =
        writeTarget(Context().withTimeout(10s), *adapter, t.scope, t.table, t.config, false, intent.recorder());
    EXPECT_TRUE(out.possiblyWritten);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->message().starts_with("目标操作结果待核验。")) << out.error->message();
    EXPECT_TRUE(isError(*out.error, database::errMySQLServer));
    EXPECT_EQ(count(engine.calls(), FakeCall::Kind::begin), 0);
    EXPECT_EQ(engine.statements().size(), std::size_t(failing - 1));
  }
}

// Before the first statement nothing is written, and the reason stays
// testable under the sentence.
TEST(TableWriteFaults, FailuresBeforeTheFirstStatementWriteNothing) {
  NewTable t("KingbaseES");
  {
    FakeEngine engine("KingbaseES");
    t.script(engine);
    FakeFaults faults;
    auto adapter = faults.adapter(engine);
    recorded intent;
    intent.refusal = Error(errDeadlineExceeded, "保存超时。");
    const writeOutcome out =
        writeTarget(Context().withTimeout(10s), *adapter, t.scope, t.table, t.config, false, intent.recorder());
    EXPECT_FALSE(out.possiblyWritten);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), "无法保存写入前的恢复记录。");
    EXPECT_TRUE(isError(*out.error, errDeadlineExceeded));
    EXPECT_TRUE(engine.statements().empty());
    EXPECT_EQ(count(engine.calls(), FakeCall::Kind::rollback), 1);
  }
  {
    FakeEngine engine("KingbaseES");
    engine.failOpens(1, lost());
    FakeFaults faults;
    auto adapter = faults.adapter(engine);
    recorded intent;
    const writeOutcome out =
        writeTarget(Context().withTimeout(10s), *adapter, t.scope, t.table, t.config, false, intent.recorder());
    EXPECT_FALSE(out.possiblyWritten);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(isError(*out.error, errBrokenConnection)) << out.error->message();
    EXPECT_EQ(intent.calls, 0);
  }
}

// A re-check that the database cannot answer refuses the write with its
// own sentence followed by the database's reason, and the database's
// error stays the testable cause.
TEST(TableWriteFaults, ARecheckTheDatabaseCannotAnswerKeepsItsCause) {
  struct Case {
    const char* failing;  // a fragment of the statement that fails
    const char* sentence;
  };
  const Case cases[] = {
      {"LOCK TABLE ONLY", "无法锁定目标表以核对所选字段。"},
      {"c.relpersistence = 'p'", "无法核对目标表类型。"},
      {"a.attisdropped", "无法核对字段 note 的依赖。"},
      {"pg_catalog.char_length", "无法核对字段 code 的已有数据长度。"},
  };
  planning::StructureAction drop, shorten;
  drop.Change = "drop";
  drop.Column = "note";
  shorten.Change = "modify";
  shorten.Column = "code";
  shorten.CharacterLimit = 20;
  const Error timeout = velk::testing::pgServerError("57014", "canceling statement due to statement timeout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeEngine engine("KingbaseES");
    engine.onContaining("LOCK TABLE ONLY", fakeAffected(0));
    engine.onContaining("c.relpersistence = 'p'", velk::testing::fakeRows({{"t"}}));
    engine.onContaining("a.attisdropped", velk::testing::fakeRows({{"t"}}));
    engine.onContaining("pg_catalog.char_length", velk::testing::fakeRows({{"f"}}));
    FakeFaults faults;
    faults.failStatement(FakeStatement::containing(c.failing), 1, timeout);
    auto adapter = faults.adapter(engine);
    const Context ctx = Context().withTimeout(10s);
    auto tx = adapter->BeginTx(ctx, {database::Isolation::readCommitted, false});
    ASSERT_TRUE(tx);
    Status checked =
        checkOptionalStructureChanges(ctx, *adapter, tx->get(), Engine::kingbaseES, "app", "orders", {drop, shorten});
    ASSERT_FALSE(checked);
    EXPECT_EQ(faults.injected(), 1);
    EXPECT_EQ(checked.error().message(), c.sentence + database::dbFailure(timeout));
    ASSERT_TRUE(isError(checked.error(), pgwire::errServer));
    EXPECT_EQ(checked.error().cause()->detail(), "57014");
    (void)(*tx)->rollback(ctx);
  }
}

}  // namespace
}  // namespace velk::sync
