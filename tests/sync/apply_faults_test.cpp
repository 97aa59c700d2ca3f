// The apply's tables over a fake engine with faults under its connections:
// how each outcome of a table write shows in the receipt, the stored task
// and its recovery intent: not written, possibly written (the "待核验 · "
// result, the intent kept for the verify), written but not read back,
// stopped before the first table, and a checkpoint that cannot be saved.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "pgwire/errors.h"
#include "planning/statements.h"
#include "planning/structure_planning.h"
#include "support/fake_engine.h"
#include "support/tables.h"
#include "support/temp_dir.h"
#include "sync/apply.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using velk::testing::fakeAffected;
using velk::testing::FakeEngine;
using velk::testing::FakeFaults;
using velk::testing::fakeRows;
using velk::testing::FakeStatement;

constexpr const char* kTaskId = "task-1";
// The target's table list; the tables are new, so it is empty.
constexpr const char* kTableList = "c.relkind IN ('r','p','v','m','f')";
// Only a read of one table names it; new tables are read only afterwards.
constexpr const char* kTableRead = "c.relname = $2";

// A structure plan creating two new tables on a KingbaseES target.
savedPlan newTablesPlan() {
  savedPlan plan;
  plan.id = "0123456789abcdef0123456789abcdef";
  plan.target.database = plan.target.schema = "app";
  plan.config.Kind = domain::SyncKind::structure;
  plan.config.SourceEngine = plan.config.TargetEngine = domain::Engine::kingbaseES;
  plan.config.TargetMode = "pg";
  plan.config.TargetSchema = "app";
  for (const char* name : {"a_orders", "b_lines"}) {
    domain::DbTable t = velk::testing::table(
        name, {velk::testing::column("id", "INTEGER", false, true), velk::testing::column("note", "VARCHAR(40)")});
    planning::PlanTable& p = plan.tables.emplace_back();
    p.Name = name;
    static_cast<domain::DbTable&>(p.Source) = t;
    p.Desired = t;
    planning::planStructure(p, plan.config);
  }
  return plan;
}

struct applied {
  taskOutcome outcome;
  domain::SyncRecord receipt;     // as the task gives it back
  domain::SyncRecord checkpoint;  // as the stored task keeps it
  workspace::storedTask stored;
  int statements = 0;
};

// Runs the plan's tables with the faults; `storeTask` false leaves the task out of the store.
applied applyWith(FakeFaults& faults, const Context& ctx, bool storeTask = true) {
  velk::testing::TempDir dir("velk-apply-faults");
  auto repo = workspace::openRepository(dir / "data");
  EXPECT_TRUE(repo) << repo.error().message();
  if (!repo) return {};
  workspace::Repository& store = **repo;
  if (storeTask) {
    store.withLock([](workspace::Repository::Locked& locked) {
      workspace::storedTask t;
      t.id = kTaskId;
      t.kind = workspace::TaskKind::applyPlan;
      t.status = workspace::TaskStatus::running;
      t.owner = "local";
      locked.state().tasks[t.id] = t;
      EXPECT_TRUE(locked.save());
    });
  }
  savedPlan plan = newTablesPlan();
  FakeEngine engine("KingbaseES");
  engine.onContaining(kTableList, fakeRows({}, 3));
  std::vector<chosenTable> tables;
  for (const planning::PlanTable& t : plan.tables) {
    auto statements = planning::BuildChanges(t, plan.config);
    EXPECT_TRUE(statements && statements->size() == 1) << t.Name;
    if (!statements) return {};
    for (const planning::Statement& s : *statements) engine.onExact(s.SQL, fakeAffected(0));
    tables.push_back({&t, std::move(*statements)});
  }
  taskRequest request;
  request.kind = workspace::TaskKind::applyPlan;
  request.planId = plan.id;
  request.tables = std::vector<std::string>{"b_lines", "a_orders"};
  auto adapter = faults.adapter(engine);
  const job j{nullptr, kTaskId, "local", "admin"};
  domain::SyncRecord head;
  head.id = kTaskId;
  head.status = domain::ReceiptStatus::success;

  applied run;
  run.outcome = applyTables(ctx, j, store, request, plan, *adapter, tables, head);
  store.read([&](const workspace::Repository::View& view) {
    if (auto it = view.state.tasks.find(kTaskId); it != view.state.tasks.end()) run.stored = it->second;
  });
  if (run.stored.result) {
    auto decoded = json::fromValue<domain::SyncRecord>(*run.stored.result);
    EXPECT_TRUE(decoded);
    if (decoded) run.checkpoint = *decoded;
  }
  if (run.outcome.result) {
    auto decoded = json::decodeRecord<domain::SyncRecord>(*run.outcome.result);
    EXPECT_TRUE(decoded);
    if (decoded) run.receipt = *decoded;
  }
  for (const std::string& s : engine.statements()) run.statements += s.starts_with("CREATE") ? 1 : 0;
  return run;
}

std::vector<std::string> statusesOf(const domain::SyncRecord& r) {
  std::vector<std::string> out;
  for (const domain::TableResult& t : r.results)
    out.push_back(t.table + ":" + std::string(t.status.text()) + ":" + t.message);
  return out;
}

TEST(ApplyFaults, EachWriteOutcomeInTheReceiptAndTheStoredTask) {
  const std::string refusedText = databaseFailure(velk::testing::pgServerError("42P07", "relation exists")).message();
  struct Case {
    const char* name;
    std::function<void(FakeFaults&)> inject;
    std::string firstResult;  // the whole text, or its start where the intent is kept
    bool intentKept;
    int created;  // CREATE statements that reached the server
  };
  const Case cases[] = {
      {"refused and rolled back: not written",
       [](FakeFaults& f) {
         f.failStatement(FakeStatement::prefix("CREATE"), 1, velk::testing::pgServerError("42P07", "relation exists"));
       },
       refusedText, false, 0},
      {"the connection lost during the statement: possibly written",
       [](FakeFaults& f) {
         f.failStatement(FakeStatement::prefix("CREATE"), 1, Error(errBrokenConnection, "连接已断开。"));
         f.breakConnection();
       },
       "待核验 · 目标操作结果待核验。", true, 0},
      {"the commit unanswered: possibly written", [](FakeFaults& f) { f.loseCommitAnswer(); },
       "待核验 · 未收到明确的提交结果，请重新读回目标库。", true, 1},
      {"committed, and the read-back failed: written but not verified",
       [](FakeFaults& f) {
         f.failStatement(FakeStatement::containing(kTableRead), 1, Error(errBrokenConnection, "连接已断开。"));
       },
       "待核验 · a_orders", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFaults faults;
    c.inject(faults);
    applied run = applyWith(faults, Context().withTimeout(10s));
    EXPECT_FALSE(run.outcome.error);
    EXPECT_EQ(run.outcome.receiptStatus, domain::ReceiptStatus::failed);
    EXPECT_EQ(faults.injected(), 1);
    // The failed table skips the other one.
    EXPECT_EQ(run.statements, c.created);
    ASSERT_EQ(run.receipt.results.size(), 2u) << run.stored.message;
    const domain::TableResult& first = run.receipt.results[0];
    EXPECT_EQ(first.table, "a_orders");
    EXPECT_EQ(first.status.text(), "failed");
    EXPECT_TRUE(first.message.starts_with(c.firstResult)) << first.message;
    if (!c.intentKept) {
      EXPECT_EQ(first.message, c.firstResult);
    }
    EXPECT_EQ(statusesOf(run.receipt)[1], "b_lines:skipped:未执行");
    EXPECT_EQ(run.receipt.status.text(), "failed");
    EXPECT_EQ(run.receipt.applied, 0);
    EXPECT_EQ(run.receipt.skipped, 1);
    // The checkpoint was saved after the failed table, before the skip.
    EXPECT_EQ(statusesOf(run.checkpoint), std::vector<std::string>{statusesOf(run.receipt)[0]});
    if (!c.intentKept) {
      EXPECT_TRUE(run.stored.pending.empty()) << run.stored.pending;
      continue;
    }
    auto intent = json::decodeRecord<applyIntent>(run.stored.pending);
    ASSERT_TRUE(intent) << run.stored.pending;
    EXPECT_EQ(intent->planId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(intent->table, "a_orders");
    EXPECT_EQ(intent->tables, (std::vector<std::string>{"b_lines", "a_orders"}));
    EXPECT_EQ(intent->beforeHash, "");  // the table was absent
  }
}

TEST(ApplyFaults, AStopBeforeTheFirstTableWritesNothing) {
  FakeFaults faults;
  const Context ctx = Context().withCancel();
  ctx.cancel();
  applied run = applyWith(faults, ctx);
  EXPECT_EQ(run.outcome.receiptStatus, domain::ReceiptStatus::cancelled);
  EXPECT_EQ(statusesOf(run.receipt),
            (std::vector<std::string>{"a_orders:skipped:已按请求停止", "b_lines:skipped:未执行"}));
  EXPECT_EQ(run.receipt.skipped, 2);
  EXPECT_FALSE(run.stored.result);  // no table, no checkpoint
  EXPECT_EQ(run.statements, 0);
  EXPECT_TRUE(run.stored.pending.empty());
}

// Without its stored task the intent cannot be saved, so nothing is
// written; the checkpoint fails too, and its cause stays under the sentence.
TEST(ApplyFaults, ACheckpointThatCannotBeSaved) {
  FakeFaults faults;
  applied run = applyWith(faults, Context().withTimeout(10s), false);
  EXPECT_EQ(run.statements, 0);
  ASSERT_TRUE(run.outcome.error);
  EXPECT_EQ(run.outcome.error->message(), "保存检查点失败，请核验目标后继续。");
  ASSERT_NE(run.outcome.error->cause(), nullptr);
  EXPECT_EQ(run.outcome.error->cause()->message(), "找不到任务。");
  // The apply ends at the failed checkpoint, before the next table.
  EXPECT_EQ(statusesOf(run.receipt), (std::vector<std::string>{"a_orders:failed:无法保存写入前的恢复记录。"}));
}

}  // namespace
}  // namespace velk::sync
