// Apply and verify tasks on the real test servers (MariaDB standing for
// OceanBase, PostgreSQL for KingbaseES), run through the task service after
// a compare task made the plan: the tables are written in order of their
// foreign keys, read back, and the receipt kept at the head of the history;
// the refusals before anything is written; a stop between tables; the
// verify settling a table whose outcome stayed open.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "database/adapter.h"
#include "database/rows.h"
#include "planning/verification.h"
#include "support/task_servers.h"
#include "sync/apply.h"
#include "sync/plan_file.h"
#include "sync/scopes.h"
#include "sync/tasks.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;

// Takes data and structure plans through their whole life on live servers: SQL sets up source and
// target tables, a compare task saves a plan, and an apply or verify task then works from that
// plan's id. A compare has to come first, since an apply request names just a plan and its tables,
// and a used plan cannot be applied again. Outcomes are checked in four places that must agree:
// the task returned, the receipt in its result, the stored task record with its pending intent,
// and the rows on the target. The closing test touches no server and checks the table ordering on
// plan tables built in memory.
Context testContext() { return Context().withTimeout(60s); }

using Server = velk::testing::ScopedServer;

// The tag goes into the name prefix, so "main" gives velk_apl_main and tests do not share names
// with each other. Tests that need PostgreSQL take element 1 of the returned list, so its order
// matters.
std::vector<Server> servers(const char* tag) { return velk::testing::scopedServers(std::string("velk_apl_") + tag); }

// The request helpers go through run, which returns the task once it has ended; a test that must
// act while a task is running uses submit and wait instead.
struct Harness : velk::testing::TaskHarness {
  using TaskHarness::TaskHarness;

  // Returns the id of the saved plan, or an empty string when the task left no result. The status
  // check does not end the test, so after a failed compare the caller goes on and fails at its own
  // assertions.
  std::string compare(const Server& s, const char* kind, std::vector<std::string> tables,
                      std::map<std::string, std::string> modes = {}) {
    taskRequest r = velk::testing::scopedRequest(s, kind);
    // Whatever modes the shared request came with are dropped, so a table missing from the modes
    // argument is sent without one.
    r.writeModes.clear();
    for (const auto& [table, mode] : modes) r.writeModes[table] = Decoded<domain::WriteMode>(mode);
    r.tables = std::move(tables);
    workspace::Task done = run(r);
    EXPECT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    return done.result ? done.result->find("planId")->asString() : "";
  }
  // No connection is named here, because the plan itself carries the target. The columns argument
  // narrows a structure plan to chosen fields per table and is empty by default.
  workspace::Task applyPlan(const std::string& planId, std::vector<std::string> tables,
                            std::map<std::string, std::vector<std::string>> columns = {}) {
    taskRequest r;
    r.kind = workspace::TaskKind::applyPlan;
    r.planId = planId;
    r.tables = std::move(tables);
    r.structureColumns = std::move(columns);
    return run(r);
  }
  // A verify is a task of its own that points at the apply by id. Its receipt arrives on the task
  // returned here, while the new state of the apply has to be read with stored().
  workspace::Task verifyTask(const std::string& original) {
    taskRequest r;
    r.kind = workspace::TaskKind::verifyPlan;
    r.originalTaskId = original;
    return run(r);
  }
  // The record is copied inside the read callback, so the caller holds a copy that later tasks do
  // not change. An unknown id makes at() throw instead of yielding a default record that could
  // pass a check.
  workspace::storedTask stored(const std::string& id) {
    workspace::storedTask out;
    repo->read([&](const workspace::Repository::View& v) { out = v.state.tasks.at(id); });
    return out;
  }
  // Newest entry first: callers look at element 0 for the receipt just written.
  std::vector<domain::SyncRecord> history() { return repo->workspaceOf("local").history; }
};

// A task without a result gives a default record, whose results list is empty; callers therefore
// assert the list's size before they index into it. A result that does not decode is reported as a
// test failure as well.
domain::SyncRecord receiptOf(const workspace::Task& t) {
  if (!t.result) return {};
  auto r = json::fromValue<domain::SyncRecord>(*t.result);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : domain::SyncRecord{};
}

// The table name must come in already qualified from src() or dst(), as it is put into the
// statement unchanged.
void orders(Server& s, const std::string& table) {
  s.exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
}

// The main road: two tables, where "a_lines" (first by name) references
// "orders" on the target, so orders is written first.
TEST(ApplyTask, WritesInKeyOrderReadsBackAndKeepsTheReceipt) {
  for (Server& s : servers("main")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    orders(s, s.src("orders"));
    orders(s, s.dst("orders"));
    s.exec("INSERT INTO " + s.src("orders") + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    // Row 1 matches the source, row 2 differs and row 3 is absent, which makes one update and one
    // insert for this table.
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (1, 'one'), (2, 'old')");
    for (const std::string& t : {s.src("a_lines"), s.dst("a_lines")})
      s.exec("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(40), order_id INTEGER)");
    s.exec("ALTER TABLE " + s.dst("a_lines") + " ADD CONSTRAINT a_lines_fk FOREIGN KEY (order_id) REFERENCES " +
           s.dst("orders") + " (id)");
    s.exec("INSERT INTO " + s.src("a_lines") + " VALUES (10, 'l', 3)");

    Harness h(s);
    const std::string planId = h.compare(s, "compare_data", {"orders", "a_lines"});
    // "orders" is named twice and must count once: the receipt below has two results and two
    // applied tables.
    workspace::Task done = h.applyPlan(planId, {"orders", "a_lines", "orders"});
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    EXPECT_EQ(done.phase, "已完成");
    domain::SyncRecord receipt = receiptOf(done);
    EXPECT_EQ(receipt.id, done.id);
    EXPECT_EQ(receipt.status.text(), "success");
    EXPECT_EQ(receipt.kind, "data");
    EXPECT_EQ(receipt.applied, 2);
    EXPECT_EQ(receipt.rowsInserted, 2);
    EXPECT_EQ(receipt.rowsUpdated, 1);
    EXPECT_EQ(receipt.target, s.name + " / " + s.targetDB() + "." + s.targetSchema());
    ASSERT_EQ(receipt.results.size(), 2u);
    EXPECT_EQ(receipt.results[0].table, "orders");
    EXPECT_EQ(receipt.results[0].status.text(), "applied");
    EXPECT_EQ(receipt.results[0].message, "已应用并读回核验");
    EXPECT_EQ(receipt.results[1].table, "a_lines");
    EXPECT_EQ(s.rows(s.dst("orders")), (std::vector<std::string>{"1=one", "2=two", "3=three"}));
    EXPECT_EQ(s.rows(s.dst("a_lines")), std::vector<std::string>{"10=l"});
    // A settled write leaves no intent behind; a non-empty one would mean that the outcome of some
    // table is still open.
    EXPECT_TRUE(h.stored(done.id).pending.empty());
    ASSERT_FALSE(h.history().empty());
    // Comparing the encoded text covers each encoded field at once, so the history entry and the
    // task's result must be the same receipt.
    EXPECT_EQ(json::encodeRecord(h.history()[0]), json::encodeRecord(receipt));

    // The target changes after the next preview: refused, nothing written.
    s.exec("UPDATE " + s.src("orders") + " SET name = 'uno' WHERE id = 1");
    const std::string next = h.compare(s, "compare_data", {"orders"});
    // The foreign change hits row 2, while the plan updates row 1 alone. The refusal thus shows
    // that the table's whole content is compared with the preview, not just the rows about to be
    // written.
    s.exec("UPDATE " + s.dst("orders") + " SET name = 'theirs' WHERE id = 2");
    workspace::Task again = h.applyPlan(next, {"orders"});
    EXPECT_EQ(again.status.text(), "failed");
    domain::SyncRecord failed = receiptOf(again);
    ASSERT_EQ(failed.results.size(), 1u);
    EXPECT_EQ(failed.results[0].message, "目标在预览后发生变化，请重新比对。");
    // A failed apply is kept in the history too, ahead of the earlier success.
    EXPECT_EQ(h.history().size(), 2u);
    EXPECT_EQ(h.history()[0].id, again.id);
    // Row 1 still reads "one" and not "uno", so the planned update was not run before the change
    // was noticed.
    EXPECT_EQ(s.rows(s.dst("orders")), (std::vector<std::string>{"1=one", "2=theirs", "3=three"}));
  }
}

TEST(ApplyTask, RefusesBeforeWriting) {
  for (Server& s : servers("refuse")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    orders(s, s.src("orders"));
    orders(s, s.dst("orders"));
    s.exec("INSERT INTO " + s.src("orders") + " VALUES (1, 'one')");
    Harness h(s);
    // A plan is applied at most once: each attempt compares afresh.
    auto fresh = [&] { return h.compare(s, "compare_data", {"orders"}); };
    // One name outside the plan refuses the whole selection, even though "orders" is valid.
    EXPECT_EQ(h.applyPlan(fresh(), {"orders", "missing"}).message, "请选择此计划中要执行的表。");
    // An empty selection does not stand for all tables of the plan.
    EXPECT_EQ(h.applyPlan(fresh(), {}).message, "请选择此计划中要执行的表。");
    // Choosing columns belongs to structure plans, and this plan came from a data compare.
    EXPECT_EQ(h.applyPlan(fresh(), {"orders"}, {{"orders", {"name"}}}).message, "只能选择本次结构同步表中的字段。");

    // Another task holds the target while it awaits verification.
    auto plan = getPlan(h.repo->dir(), "local", fresh());
    ASSERT_TRUE(plan);
    // A record is planted in the repository in place of a real interrupted apply. It blocks the
    // next apply because it carries the same target key as the plan and a status that still holds
    // the target.
    workspace::storedTask holder;
    holder.id = newID();
    holder.kind = workspace::TaskKind::applyPlan;
    holder.owner = "local";
    holder.status = workspace::TaskStatus::verificationRequired;
    holder.targetKey = plan->targetKey;
    holder.pending = "{}";
    ASSERT_TRUE(h.repo->recordTask(holder.id, holder));
    EXPECT_EQ(h.applyPlan(plan->id, {"orders"}).message, "该目标库有任务正在执行或待核验。");
    // Ending the holder frees the target; otherwise the applies in the loop below would be refused
    // for the same reason and not be judged by age.
    ASSERT_TRUE(
        h.repo->taskUpdate(holder.id, [](workspace::storedTask& t) { t.status = workspace::TaskStatus::failed; }));

    // The plan's age: a day less a minute passes, a day and a second does not.
    for (auto [age, expired] : {std::pair{24h + 1s, true}, std::pair{std::chrono::seconds(24h - 1min), false}}) {
      plan = getPlan(h.repo->dir(), "local", fresh());
      ASSERT_TRUE(plan);
      // The age is set back from the present moment. The passing case keeps a minute in hand for
      // the time until the apply looks at it, while the expired case needs just one second, since
      // waiting can only make it older.
      plan->createdAt = formatRFC3339(currentTime() - age);
      // The plan also loses its source engine, mode and version. The younger plan still succeeds,
      // so an apply must get along without them.
      plan->config.SourceEngine = domain::Engine::other;
      plan->config.SourceMode.clear();
      plan->config.SourceVersion.clear();
      // Saving the altered plan under its own id makes the apply below load the aged copy.
      ASSERT_TRUE(writePlanFile(h.repo->dir(), *plan));
      workspace::Task t = h.applyPlan(plan->id, {"orders"});
      if (expired) EXPECT_EQ(t.message, "预览计划已过期，请重新比对。") << s.name;
      else EXPECT_EQ(t.status.text(), "succeeded") << s.name << ": " << t.message;
    }
    // The row comes from the last, successful round. Had an earlier attempt written it, the fresh
    // compare would have had nothing left to insert.
    EXPECT_EQ(s.rows(s.dst("orders")), std::vector<std::string>{"1=one"});
  }
}

// A structure compare and apply create a table and add a column.
TEST(ApplyTask, StructurePlansCreateAndAlterTables) {
  for (Server& s : servers("ddl")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    // "made" exists on the source alone and has to be created; "grown" exists on both sides and
    // lacks the column extra on the target.
    s.exec("CREATE TABLE " + s.src("made") + " (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL)");
    s.exec("CREATE TABLE " + s.src("grown") + " (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, extra INTEGER)");
    s.exec("CREATE TABLE " + s.dst("grown") + " (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL)");
    Harness h(s);
    // A structure compare may leave the selection empty and then takes in the whole schema, unlike
    // a data compare.
    const std::string planId = h.compare(s, "compare_structure", {});
    workspace::Task done = h.applyPlan(planId, {"made", "grown"});
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    domain::SyncRecord receipt = receiptOf(done);
    EXPECT_EQ(receipt.kind, "structure");
    ASSERT_EQ(receipt.results.size(), 2u);
    EXPECT_EQ(receipt.results[0].table, "grown");  // by name
    EXPECT_TRUE(receipt.results[0].structure);
    // These inserts use the new structure: the first needs the created table, the second needs
    // three columns in "grown".
    s.exec("INSERT INTO " + s.dst("made") + " VALUES (1, 'x')");
    s.exec("INSERT INTO " + s.dst("grown") + " VALUES (1, 'x', 5)");
    // A chosen column without a reviewed action is refused with the table's name.
    EXPECT_EQ(h.applyPlan(h.compare(s, "compare_structure", {}), {"made"}, {{"made", {"nothing"}}}).message,
              "made：字段 nothing 的变更不在已核对的计划中，请重新比对");
  }
}

// A stop while the second of four tables waits for a lock: the second
// finishes, the third is "已按请求停止", the fourth "未执行".
TEST(ApplyTask, AStopTakesEffectBetweenTables) {
  // The list is kept in a local because s refers to one of its elements.
  std::vector<Server> all = servers("stop");
  Server& s = all[1];
  ASSERT_TRUE(s.admin);
  s.reset();
  for (const char* t : {"t1", "t2", "t3", "t4"}) {
    orders(s, s.src(t));
    orders(s, s.dst(t));
    s.exec("INSERT INTO " + s.src(t) + " VALUES (1, 'one')");
  }
  Harness h(s);
  // The compare must be finished before the lock is taken: ACCESS EXCLUSIVE also blocks plain
  // reads, so it would wait on t2 itself.
  const std::string planId = h.compare(s, "compare_data", {"t1", "t2", "t3", "t4"});
  // The lock is held by a connection of its own, since a session does not block itself. It lasts
  // until the transaction is committed further down.
  auto locker = database::Adapter::Open(testContext(), s.password, "", s.connection);
  ASSERT_TRUE(locker);
  auto tx = (*locker)->BeginTx(testContext(), {});
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->exec(testContext(), "LOCK TABLE " + s.dst("t2") + " IN ACCESS EXCLUSIVE MODE"));
  taskRequest r;
  r.kind = workspace::TaskKind::applyPlan;
  r.planId = planId;
  r.tables = {"t1", "t2", "t3", "t4"};
  // submit returns while the task is still running. The applyPlan helper would wait for the end,
  // which cannot come while this test holds the lock.
  workspace::Task started = h.submit(r);
  // Polls for at most 500 times 10 ms, about five seconds, until the task reports t2 as its
  // current table.
  for (int i = 0; i < 500 && h.service->Get("local", started.id)->current != "t2"; ++i)
    std::this_thread::sleep_for(10ms);
  // Being the current table does not yet mean waiting at the lock, so the write gets a little more
  // time to reach it.
  std::this_thread::sleep_for(100ms);
  // The stop is asked for before the lock is released. The other way round, t2 and the tables
  // after it could be finished before the request arrives.
  ASSERT_TRUE(h.service->Stop("local", started.id));
  ASSERT_TRUE((*tx)->commit(testContext()));
  workspace::Task done = h.wait(started.id);
  // t1 and t2 were written and two tables were not, which makes the outcome partial and neither a
  // success nor a failure.
  EXPECT_EQ(done.status.text(), "partially_applied") << done.message;
  domain::SyncRecord receipt = receiptOf(done);
  EXPECT_EQ(receipt.status.text(), "partial");
  ASSERT_EQ(receipt.results.size(), 4u);
  EXPECT_EQ(receipt.results[1].status.text(), "applied");
  EXPECT_EQ(receipt.results[2].message, "已按请求停止");
  EXPECT_EQ(receipt.results[3].message, "未执行");
  // Both wordings count as skipped: the table at which the stop was noticed and the one after it.
  EXPECT_EQ(receipt.skipped, 2);
  EXPECT_EQ(s.rows(s.dst("t3")), std::vector<std::string>{});
  EXPECT_TRUE((*locker)->Close());
}

// After the first failed table the rest are skipped: a failed first table
// fails the receipt, a failed second one leaves it partial.
TEST(ApplyTask, AFailedTableSkipsTheRest) {
  std::vector<Server> all = servers("skip");
  Server& s = all[1];
  ASSERT_TRUE(s.admin);
  s.reset();
  for (const char* t : {"t1", "t2", "t3"}) {
    orders(s, s.src(t));
    orders(s, s.dst(t));
  }
  Harness h(s);
  // Two rounds run on the same tables. In the first t1 is disturbed and nothing gets written; in
  // the second t2 is disturbed after t1 has been applied.
  for (const char* changed : {"t1", "t2"}) {
    SCOPED_TRACE(changed);
    // Each source table gets a new row per round. Its id is the digit in the disturbed table's
    // name, so 1 in the first round and 2 in the second.
    for (const char* t : {"t1", "t2", "t3"})
      s.exec("INSERT INTO " + s.src(t) + " VALUES (" + std::string(1, changed[1]) + ", 'n')");
    const std::string planId = h.compare(s, "compare_data", {"t3", "t1", "t2"});
    // Added after the compare, so this one table no longer matches its preview while the other two
    // still do.
    s.exec("INSERT INTO " + s.dst(changed) + " VALUES (99, 'theirs')");
    // The request starts with t3, but without foreign keys the tables run by name, so t1 comes
    // first in the receipt.
    workspace::Task done = h.applyPlan(planId, {"t3", "t1", "t2"});
    domain::SyncRecord receipt = receiptOf(done);
    ASSERT_EQ(receipt.results.size(), 3u);
    std::vector<std::string> statuses;
    for (const domain::TableResult& r : receipt.results)
      statuses.push_back(r.table + ":" + std::string(r.status.text()) + ":" + r.message);
    if (std::string(changed) == "t1") {
      EXPECT_EQ(done.status.text(), "failed");
      EXPECT_EQ(receipt.status.text(), "failed");
      EXPECT_EQ(statuses, (std::vector<std::string>{"t1:failed:目标在预览后发生变化，请重新比对。", "t2:skipped:未执行",
                                                    "t3:skipped:未执行"}));
    } else {
      EXPECT_EQ(done.status.text(), "partially_applied");
      EXPECT_EQ(receipt.status.text(), "partial");
      EXPECT_EQ(statuses[2], "t3:skipped:未执行");
      EXPECT_EQ(receipt.applied, 1);
    }
    EXPECT_EQ(s.rows(s.dst("t3")), std::vector<std::string>{}) << "never written";
    // Takes the foreign row out again, so that t1 is empty once more when the second round
    // compares.
    s.exec("DELETE FROM " + s.dst(changed) + " WHERE id = 99");
  }
}

// An insert the target refuses after the emptying: on OceanBase the
// emptying ran on its own, so the outcome is open and the task awaits
// verification, holding the target; the verify settles it once the table
// holds what the plan promised. On the PostgreSQL family everything was
// rolled back: the table failed cleanly.
TEST(ApplyTask, AnUncertainOutcomeAwaitsVerification) {
  for (Server& s : servers("open")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    orders(s, s.src("orders"));
    orders(s, s.dst("orders"));
    s.exec("INSERT INTO " + s.src("orders") + " VALUES (1, 'one'), (2, 'two')");
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (1, 'x')");
    Harness h(s);
    const std::map<std::string, std::string> modes{{"orders", "truncate-insert"}};
    const std::string planId = h.compare(s, "compare_data", {"orders"}, modes);
    // Added after the compare, so the plan knows nothing of it. The existing row 1 satisfies the
    // check, hence the ALTER is accepted, but planned row 2 does not.
    s.exec("ALTER TABLE " + s.dst("orders") + " ADD CONSTRAINT orders_small CHECK (id < 2)");
    workspace::Task done = h.applyPlan(planId, {"orders"});
    domain::SyncRecord receipt = receiptOf(done);
    ASSERT_EQ(receipt.results.size(), 1u) << s.name << ": " << done.message;
    // TRUNCATE is transactional in PostgreSQL, so the failed insert brings the old row back and
    // nothing is left to verify. In MariaDB TRUNCATE commits implicitly and cannot be undone.
    if (!s.ocean) {
      EXPECT_EQ(done.status.text(), "failed");
      EXPECT_FALSE(receipt.results[0].message.starts_with("待核验 · ")) << receipt.results[0].message;
      EXPECT_TRUE(h.stored(done.id).pending.empty());
      EXPECT_EQ(s.rows(s.dst("orders")), std::vector<std::string>{"1=x"});
      continue;
    }
    EXPECT_EQ(done.status.text(), "verification_required") << done.message;
    EXPECT_TRUE(receipt.results[0].message.starts_with("待核验 · 目标操作结果待核验。")) << receipt.results[0].message;
    // The intent stays in the stored task because the verify works from it: which plan was
    // running, how many rows were cleared and what the target looked like before.
    auto intent = json::decodeRecord<applyIntent>(h.stored(done.id).pending);
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->planId, planId);
    EXPECT_EQ(intent->rowsCleared, 1);
    EXPECT_FALSE(intent->beforeHash.empty());
    // The target stays reserved.
    EXPECT_EQ(h.applyPlan(h.compare(s, "compare_data", {"orders"}), {"orders"}).message,
              "该目标库有任务正在执行或待核验。");
    // The table holds neither its old row (1, 'x') nor both planned rows, so neither outcome can
    // be confirmed and the apply stays open.
    EXPECT_EQ(h.verifyTask(done.id).message, "目标状态与写入前或计划结果均不同，保留待核验。");
    // The check has to go first, since row 2 breaks it. The planned rows are then put in by hand:
    // the verify judges the table's content, not who wrote it.
    s.exec("ALTER TABLE " + s.dst("orders") + " DROP CONSTRAINT orders_small");
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (1, 'one'), (2, 'two')");
    workspace::Task v = h.verifyTask(done.id);
    ASSERT_EQ(v.status.text(), "succeeded") << v.message;
    receipt = receiptOf(v);
    EXPECT_EQ(receipt.status.text(), "success");
    // The old row is long gone, so this is the count kept from the apply and not one taken by the
    // verify.
    EXPECT_EQ(receipt.rowsCleared, 1);
    ASSERT_EQ(receipt.results.size(), 1u);
    EXPECT_EQ(receipt.results[0].status.text(), "applied");
    EXPECT_EQ(h.stored(done.id).status.text(), "succeeded");
  }
}

// PostgreSQL allows a table without columns; its rows still count: the two
// source rows are planned as rows of defaults, written and read back.
TEST(ApplyTask, RowsOfATableWithoutColumns) {
  for (Server& s : servers("bare")) {
    if (s.ocean) continue;
    ASSERT_TRUE(s.admin);
    s.reset();
    s.exec("CREATE TABLE " + s.src("bare") + " ()");
    s.exec("CREATE TABLE " + s.dst("bare") + " ()");
    s.exec("INSERT INTO " + s.src("bare") + " DEFAULT VALUES");
    // Two rows without any value cannot be told apart, so an approach that merged equal rows would
    // lose one.
    s.exec("INSERT INTO " + s.src("bare") + " DEFAULT VALUES");
    Harness h(s);
    const std::string planId = h.compare(s, "compare_data", {"bare"}, {{"bare", "insert"}});
    auto plan = getPlan(h.repo->dir(), "local", planId);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->tables.size(), 1u);
    const std::string insert = "INSERT INTO " + s.dst("bare") + " DEFAULT VALUES;";
    // One statement per source row, with the same text twice; the list must not be reduced to
    // distinct statements.
    EXPECT_EQ(plan->tables[0].DataSQL, (std::vector<std::string>{insert, insert}));
    workspace::Task done = h.applyPlan(planId, {"bare"});
    ASSERT_EQ(done.status.text(), "succeeded") << done.message;
    domain::SyncRecord receipt = receiptOf(done);
    EXPECT_EQ(receipt.rowsInserted, 2);
    ASSERT_EQ(receipt.results.size(), 1u);
    EXPECT_EQ(receipt.results[0].message, "已应用并读回核验");
    // There is no id or name to show for these rows, so they are read through the general row
    // reader and their number is the whole check.
    auto rows = database::Rows(testContext(), *s.admin, s.targetSchema(), "bare", 100, 0);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), 2u);
  }
}

// On OceanBase (MariaDB here) the server sets an ON UPDATE CURRENT_TIMESTAMP
// column on every UPDATE that leaves it out; the update keeps the planned
// value, so that the read-back settles the write.
TEST(ApplyTask, AnOnUpdateTimestampKeepsItsPlannedValue) {
  for (Server& s : servers("stamp")) {
    if (!s.ocean) continue;
    ASSERT_TRUE(s.admin);
    s.reset();
    for (const std::string& t : {s.src("orders"), s.dst("orders")})
      s.exec("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(40), changed TIMESTAMP(3) NOT NULL" +
             " DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3))");
    s.exec("INSERT INTO " + s.src("orders") + " VALUES (1, 'new', '2001-02-03 04:05:06.789'), (2, 'two', " +
           "'2002-01-01 00:00:00.000')");
    // Row 1 has the same timestamp on both sides and differs in name alone. An UPDATE that set
    // just the name would let the server put the current time into changed, and the read-back
    // would then differ from the plan.
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (1, 'old', '2001-02-03 04:05:06.789')");
    Harness h(s);
    const std::string planId = h.compare(s, "compare_data", {"orders"});
    auto plan = getPlan(h.repo->dir(), "local", planId);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->tables.size(), 1u);
    ASSERT_TRUE(plan->tables[0].Target);
    ASSERT_EQ(plan->tables[0].Target->columns.size(), 3u);
    EXPECT_TRUE(plan->tables[0].Target->columns[2].onUpdateTimestamp);
    EXPECT_FALSE(plan->tables[0].Target->columns[1].onUpdateTimestamp);
    workspace::Task done = h.applyPlan(planId, {"orders"});
    ASSERT_EQ(done.status.text(), "succeeded") << done.message;
    domain::SyncRecord receipt = receiptOf(done);
    EXPECT_EQ(receipt.rowsUpdated, 1);
    EXPECT_EQ(receipt.rowsInserted, 1);
    ASSERT_EQ(receipt.results.size(), 1u);
    EXPECT_EQ(receipt.results[0].message, "已应用并读回核验");
    EXPECT_EQ(s.rows(s.dst("orders")), (std::vector<std::string>{"1=new", "2=two"}));
    // Read with a query of its own, as the rows helper shows id and name but not the timestamp.
    auto stamp = s.admin->QueryContext(testContext(), "SELECT changed FROM " + s.dst("orders") + " WHERE id = 1");
    ASSERT_TRUE(stamp && stamp->rowCount() == 1);
    EXPECT_EQ(stamp->text(0, 0), "2001-02-03 04:05:06.789");
    EXPECT_TRUE(h.stored(done.id).pending.empty());
  }
}

// An apply task left awaiting verification for its one table, as a process
// that stopped during the write leaves it: the intent, no receipt yet.
std::string awaiting(Harness& h, const std::string& planId, const std::string& beforeHash,
                     std::vector<std::string> tables) {
  // The record is written without running any apply, so the test decides what the target looks
  // like when the verify comes.
  workspace::storedTask t;
  t.id = newID();
  t.kind = workspace::TaskKind::applyPlan;
  t.owner = "local";
  t.actor = "admin";
  t.status = workspace::TaskStatus::verificationRequired;
  t.createdAt = now();
  applyIntent intent;
  intent.planId = planId;
  // table is the one whose outcome is in doubt, tables the whole selection. The verify needs both
  // to tell a complete apply from a partial one.
  intent.table = "orders";
  intent.tables = std::move(tables);
  intent.beforeHash = beforeHash;
  t.pending = json::encodeRecord(intent);
  EXPECT_TRUE(h.repo->recordTask(t.id, t));
  return t.id;
}

TEST(VerifyTask, SettlesAnUncertainTable) {
  for (Server& s : servers("verify")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    orders(s, s.src("orders"));
    orders(s, s.dst("orders"));
    s.exec("INSERT INTO " + s.src("orders") + " VALUES (1, 'one'), (2, 'two')");
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (1, 'one')");
    Harness h(s);
    const std::string planId = h.compare(s, "compare_data", {"orders"});
    auto plan = getPlan(h.repo->dir(), "local", planId);
    ASSERT_TRUE(plan);
    // The fingerprint of the target as the compare read it, which is also its state just before a
    // write would begin.
    const std::string before = planning::Fingerprint(*plan->tables[0].Target);

    // Still as before the write: the table failed and nothing changed.
    std::string original = awaiting(h, planId, before, {"orders"});
    workspace::Task v = h.verifyTask(original);
    ASSERT_EQ(v.status.text(), "succeeded") << s.name << ": " << v.message;
    workspace::storedTask settled = h.stored(original);
    // The two tasks end differently: the verify succeeded in finding out that the apply had
    // written nothing.
    EXPECT_EQ(settled.status.text(), "failed");
    EXPECT_TRUE(settled.pending.empty());
    EXPECT_EQ(settled.phase, "已读回核验");
    domain::SyncRecord receipt = receiptOf(v);
    EXPECT_EQ(receipt.id, original);
    EXPECT_EQ(receipt.verifiedBy, "admin");
    EXPECT_EQ(receipt.target, s.name + " / " + s.targetDB());
    ASSERT_EQ(receipt.results.size(), 1u);
    EXPECT_EQ(receipt.results[0].message, "已读回并确认目标保持写入前状态。");
    EXPECT_EQ(h.history()[0].id, original);
    // Settled: a second verify finds nothing to do.
    EXPECT_EQ(h.verifyTask(original).message, "找不到待核验的任务。");

    // Neither the old state nor the planned one: the task stays open.
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (7, 'seven')");
    // A new record is needed because the first one is settled. It can name the same plan, as no
    // apply has used it.
    original = awaiting(h, planId, before, {"orders", "orders"});
    EXPECT_EQ(h.verifyTask(original).message, "目标状态与写入前或计划结果均不同，保留待核验。");
    EXPECT_EQ(h.stored(original).status.text(), "verification_required");

    // Written as planned: applied, and the repeated name still makes it whole.
    s.exec("DELETE FROM " + s.dst("orders") + " WHERE id = 7");
    // With row 7 gone and row 2 present the target equals what the plan promised, although this
    // test wrote the row.
    s.exec("INSERT INTO " + s.dst("orders") + " VALUES (2, 'two')");
    v = h.verifyTask(original);
    ASSERT_EQ(v.status.text(), "succeeded") << s.name << ": " << v.message;
    receipt = receiptOf(v);
    EXPECT_EQ(receipt.status.text(), "success");
    EXPECT_EQ(receipt.applied, 1);
    // Taken from the plan, whose single insert is row 2.
    EXPECT_EQ(receipt.rowsInserted, 1);
    EXPECT_EQ(h.stored(original).status.text(), "succeeded");
    EXPECT_EQ(h.history()[0].id, original);
    // One entry for each settled apply; the two verifies that settled nothing left none.
    EXPECT_EQ(h.history().size(), 2u);
  }
}

// Builds a plan table with nothing but a name and its outgoing foreign keys. An empty schema
// leaves the reference unqualified, which the ordering treats as the target's own schema.
planning::PlanTable referencing(std::string name, std::vector<std::string> targets, std::string schema = "") {
  planning::PlanTable t;
  t.Name = std::move(name);
  t.Target.emplace();
  for (std::string& target : targets) {
    domain::ForeignKey fk;
    // The name is put together before target is moved into the key on the next line; afterwards
    // its text would be gone.
    fk.name = t.Name + "_" + target;
    fk.referencedTable = std::move(target);
    fk.referencedSchema = schema;
    t.Target->foreignKeys.push_back(std::move(fk));
  }
  return t;
}

TEST(DependencyOrder, ReferencedTablesFirstAndCyclesRefused) {
  auto names = [](const std::vector<const planning::PlanTable*>& tables) {
    std::vector<std::string> out;
    for (const planning::PlanTable* t : tables) out.push_back(t->Name);
    return out;
  };
  // "a" refers to "b" and to itself. The self-reference must not count as a cycle, and "c" without
  // keys keeps its place, so the order becomes b, a, c.
  planning::PlanTable a = referencing("a", {"b", "a"}), b = referencing("b", {}), c = referencing("c", {});
  auto ordered = dependencyOrder({&a, &b, &c}, "s");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(names(*ordered), (std::vector<std::string>{"b", "a", "c"}));
  // A reference into another schema does not count.
  planning::PlanTable elsewhere = referencing("a", {"b"}, "other");
  // With the reference pointing into schema "other" nothing pulls "b" forward, and name order
  // remains.
  EXPECT_EQ(names(*dependencyOrder({&elsewhere, &b}, "s")), (std::vector<std::string>{"a", "b"}));
  // Each table waits for the other, so no order exists and an error is returned in place of a
  // list.
  planning::PlanTable x = referencing("x", {"y"}), y = referencing("y", {"x"});
  EXPECT_EQ(dependencyOrder({&x, &y}, "s").error().message(), "目标表存在循环外键关系，请分批处理。");
}

}  // namespace
}  // namespace velk::sync
