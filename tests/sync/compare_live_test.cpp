// Compare tasks on the real test servers (MariaDB standing for OceanBase,
// PostgreSQL for KingbaseES), run through the task service: the source is
// captured, the target read, the plan built and saved in its file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/ids.h"
#include "database/adapter.h"
#include "support/task_servers.h"
#include "sync/compare.h"
#include "sync/messages.h"
#include "sync/plan_file.h"
#include "sync/scopes.h"
#include "sync/tasks.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;

// Sends compare requests through the task service and inspects what they leave behind: the plan
// loaded from its file by the id in the task's result, or the message of a refusal. Source and
// target tables are set up by SQL, on both kinds of server or on the one a rule applies to. The
// cases follow a compare from the checks on its request through the capture of the source, live or
// offline, and the read of the target to the planned row actions. A last case computes scope keys
// without a server.
Context testContext() { return Context().withTimeout(60s); }

using Server = velk::testing::ScopedServer;
using Harness = velk::testing::TaskHarness;

// Each test passes its own tag, and the prefix differs from the one used by the apply tests, so
// their names do not meet.
std::vector<Server> servers(const char* tag) { return velk::testing::scopedServers(std::string("velk_cmp_") + tag); }

// An empty list leaves the request's selection as the shared helper made it, which these tests use
// as "nothing selected".
taskRequest request(const Server& s, const char* kind, std::vector<std::string> tables) {
  taskRequest r = velk::testing::scopedRequest(s, kind);
  if (!tables.empty()) r.tables = std::move(tables);
  return r;
}

TEST(CompareTask, DataCompareSavesThePlanWithItsSnapshotAndTables) {
  for (Server& s : servers("data")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    s.table(s.sourceSchema(), "orders");
    s.fill(s.sourceSchema(), "orders", 3);
    s.table(s.targetSchema(), "orders");
    // Row 1 equals the source, row 2 has another name and row 3 is absent, so the plan needs one
    // update and one insert.
    s.exec("INSERT INTO " + s.q(s.targetSchema(), "orders") + " VALUES (1, 'r1'), (2, 'changed')");
    s.table(s.sourceSchema(), "fresh");
    s.fill(s.sourceSchema(), "fresh", 2);
    // Present on the target alone and not selected; it must not turn up among the three planned
    // tables.
    s.table(s.targetSchema(), "only_target");
    s.table(s.sourceSchema(), "shown");
    // "shown" is a table on the source but a view on the target, so the same name stands for two
    // kinds of object.
    s.exec("CREATE VIEW " + s.q(s.targetSchema(), "shown") + " AS SELECT id, name FROM " +
           s.q(s.targetSchema(), "orders"));

    Harness h(s);
    // "orders" is selected twice and handled once, hence three completed tables and not four.
    workspace::Task done = h.run(request(s, "compare_data", {"orders", "fresh", "orders", "shown"}));
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    EXPECT_EQ(done.completed, 3);
    EXPECT_EQ(done.total, 3);
    ASSERT_TRUE(done.result) << s.name;
    const json::Value& result = *done.result;
    const std::string planId = result.find("planId")->asString();

    auto plan = getPlan(h.repo->dir(), "local", planId);
    ASSERT_TRUE(plan) << s.name << ": " << plan.error().message();
    // An apply task uses this key to find out whether another task holds its target, so it has to
    // match the one computed from the connection.
    EXPECT_EQ(plan->targetKey, scopeKey(plan->target, s.connection)) << s.name;
    EXPECT_EQ(plan->config.Kind.text(), "data");
    EXPECT_EQ(domain::engineName(plan->config.TargetEngine), s.connection.engine);
    // On OceanBase a schema and a database are the same thing, so the plan stores the database
    // name there.
    EXPECT_EQ(plan->config.TargetSchema, s.ocean ? s.targetDB() : s.targetSchema());
    EXPECT_EQ(domain::engineName(plan->config.SourceEngine), s.connection.engine);
    EXPECT_FALSE(plan->config.Rule) << "a same-engine compare carries no rule set";
    EXPECT_EQ(plan->snapshot.packageKind.text(), "data");
    EXPECT_EQ(plan->snapshot.name, s.name + " · 数据库快照");
    // Listing order: by name.
    ASSERT_EQ(plan->snapshot.tables.size(), 3u) << s.name;
    EXPECT_EQ(plan->snapshot.tables[0].name, "fresh");
    // The snapshot inside the plan keeps the count of 3 but an empty row list. The captured rows
    // themselves are found in the plan tables' Source.
    EXPECT_EQ(plan->snapshot.tables[1].rowCount, 3);
    EXPECT_TRUE(plan->snapshot.tables[1].rows && plan->snapshot.tables[1].rows->empty());
    EXPECT_TRUE(plan->snapshot.tables[1].includeData);
    EXPECT_FALSE(plan->snapshot.tables[1].includeStructure);

    ASSERT_EQ(plan->tables.size(), 3u);
    // A target object that is a view is read without rows.
    ASSERT_TRUE(plan->tables[2].Target);
    // The row list of a view is present but empty. That differs from a target read without rows,
    // where the list is absent altogether.
    EXPECT_EQ(plan->tables[2].Target->kind, "view");
    EXPECT_TRUE(plan->tables[2].Target->rows && plan->tables[2].Target->rows->empty());
    const planning::PlanTable& fresh = plan->tables[0];
    const planning::PlanTable& orders = plan->tables[1];
    EXPECT_FALSE(fresh.Target) << "absent on the target";
    // The source rows were captured, yet without a target table no row actions are planned; the
    // issue tells the user to create the structure first.
    EXPECT_TRUE(fresh.Data.empty());
    EXPECT_EQ(fresh.Source.rows->size(), 2u);
    EXPECT_EQ(fresh.DataIssues, std::vector<std::string>{"目标表尚不存在或同名对象不是表，请先同步表结构"});
    ASSERT_TRUE(orders.Target);
    ASSERT_TRUE(orders.Target->rows);
    EXPECT_EQ(orders.Target->rows->size(), 2u);
    EXPECT_EQ(orders.Source.rows->size(), 3u);
    ASSERT_EQ(orders.Data.size(), 2u) << s.name;  // row 2 updated, row 3 inserted
    // Row 1 is equal on both sides and yields no action, so index 0 is row 2 and index 1 is row 3.
    EXPECT_EQ(nameOf(orders.Data.status(0)), "update");
    EXPECT_EQ(nameOf(orders.Data.status(1)), "insert");

    // The result is the saved plan's snapshot and tables.
    EXPECT_EQ(json::encode(*result.find("snapshot")), json::encodeRecord(plan->snapshot));
    EXPECT_EQ(result.find("tables")->items().size(), 3u);
  }
}

TEST(CompareTask, StructureCompareCapturesTheWholeSchemaViewsIncluded) {
  for (Server& s : servers("structure")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    s.table(s.sourceSchema(), "a");
    s.fill(s.sourceSchema(), "a", 2);
    s.exec("CREATE VIEW " + s.q(s.sourceSchema(), "v") + " AS SELECT id FROM " + s.q(s.sourceSchema(), "a"));
    // The target's table has the key column alone, so the plan has to add the column name.
    s.exec("CREATE TABLE " + s.q(s.targetSchema(), "a") + " (id INTEGER PRIMARY KEY)");

    Harness h(s);
    workspace::Task done = h.run(request(s, "compare_structure", {}));
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    auto plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
    ASSERT_TRUE(plan);
    // With no selection the capture takes both the table and the view, listed by name: "a", then
    // "v".
    ASSERT_EQ(plan->snapshot.tables.size(), 2u) << s.name;
    EXPECT_EQ(plan->snapshot.tables[1].kind, "view");
    EXPECT_TRUE(plan->snapshot.tables[0].includeStructure);
    // The table holds two rows, but a structure capture leaves them uncounted as well as unread.
    EXPECT_EQ(plan->snapshot.tables[0].rowCount, 0) << "a structure capture carries no rows";
    ASSERT_EQ(plan->tables.size(), 2u);
    EXPECT_FALSE(plan->tables[0].Structure.empty()) << s.name << ": the column name is added";

    // A view named in a data compare is not captured.
    done = h.run(request(s, "compare_data", {"a", "v"}));
    // The valid table "a" does not save the request: one object that cannot take part refuses the
    // whole selection.
    EXPECT_EQ(done.message, "有来源对象不存在或不支持当前任务，请重新选择。") << s.name;
  }
}

TEST(CompareTask, TruncateInsertReadsTheTargetWithoutRowsAndNotesIncomingKeys) {
  for (Server& s : servers("truncate")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    // Both sides get a "tree" whose foreign key points at itself and a "flat" that nothing refers
    // to.
    for (const std::string& schema : {s.sourceSchema(), s.targetSchema()}) {
      s.exec("CREATE TABLE " + s.q(schema, "tree") + " (id INTEGER PRIMARY KEY, parent INTEGER, CONSTRAINT " +
             "tree_parent FOREIGN KEY (parent) REFERENCES " + s.q(schema, "tree") + " (id))");
      s.table(schema, "flat");
    }
    s.exec("INSERT INTO " + s.q(s.sourceSchema(), "tree") + " VALUES (1, NULL)");
    s.exec("INSERT INTO " + s.q(s.targetSchema(), "tree") + " VALUES (7, NULL)");
    Harness h(s);
    taskRequest r = request(s, "compare_data", {"tree", "flat"});
    // Both tables use the mode that empties the target first, so the difference found below comes
    // from their keys alone.
    r.writeModes = {{"tree", domain::WriteMode::truncateInsert}, {"flat", domain::WriteMode::truncateInsert}};
    workspace::Task done = h.run(r);
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    auto plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->config.ReferencedTargetTables) << s.name;
    // "tree" is noted because a key points at it, even though that key is its own. Unreferenced
    // tables are left out of the map, not entered as false.
    EXPECT_EQ(*plan->config.ReferencedTargetTables, (std::map<std::string, bool>{{"tree", true}})) << s.name;
    ASSERT_EQ(plan->tables.size(), 2u);
    ASSERT_TRUE(plan->tables[1].Target);
    // This mode replaces the whole content, so the old row 7 is not needed for the comparison. An
    // absent list says that rows were not read, where an empty one would say that there are none.
    EXPECT_FALSE(plan->tables[1].Target->rows) << "read without rows";
    EXPECT_EQ(plan->tables[1].WriteMode.text(), "truncate-insert");
  }
}

TEST(CompareTask, RowBudgetSpansTheCaptureAndLimitsTheTargetRead) {
  for (Server& s : servers("budget")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    s.table(s.sourceSchema(), "big1");
    s.table(s.sourceSchema(), "big2");
    // Each table alone stays below 100000, but 60000 and 60000 make 120000. A limit applied per
    // table would let this pass.
    s.fill(s.sourceSchema(), "big1", 60000);
    s.fill(s.sourceSchema(), "big2", 60000);
    Harness h(s);
    workspace::Task done = h.run(request(s, "compare_data", {"big1", "big2"}));
    EXPECT_EQ(done.status.text(), "failed");
    EXPECT_EQ(done.message, "所选范围超过单次采集 100000 行，请分批选择。") << s.name;
    // The task still names the table at which the budget ran out, so the user can see where to
    // split the selection.
    EXPECT_EQ(done.current, "big2") << "the second table exceeds it";

    // Exactly 100,000 rows in all pass.
    s.exec("DELETE FROM " + s.q(s.sourceSchema(), "big1") + " WHERE id > 50000");
    s.exec("DELETE FROM " + s.q(s.sourceSchema(), "big2") + " WHERE id > 50000");
    s.table(s.targetSchema(), "big1");
    // This side adds 50000 target rows to a capture that has already used the full budget; the
    // target's rows are not charged to it.
    s.fill(s.targetSchema(), "big1", 50000);
    done = h.run(request(s, "compare_data", {"big1", "big2"}));
    EXPECT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;

    // A target of 100,000 rows is read; one more is refused.
    s.table(s.targetSchema(), "big2");
    // The source's 50000 rows and the target's 100000 exceed the limit together and still pass,
    // because each side is measured on its own.
    s.fill(s.targetSchema(), "big2", 100000);
    done = h.run(request(s, "compare_data", {"big2"}));
    EXPECT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    // Row 100001 takes the target one past the limit, which refuses the same compare that passed a
    // moment ago.
    s.exec("INSERT INTO " + s.q(s.targetSchema(), "big2") + " VALUES (100001, 'x')");
    done = h.run(request(s, "compare_data", {"big2"}));
    EXPECT_EQ(done.message, "目标表超过当前比对行数限制。") << s.name;
    // Emptied first, the target is read without its rows: its size does
    // not matter.
    taskRequest truncating = request(s, "compare_data", {"big2"});
    // The same oversized target is accepted in this mode, as its rows are not fetched.
    truncating.writeModes = {{"big2", domain::WriteMode::truncateInsert}};
    done = h.run(truncating);
    EXPECT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
  }
}

TEST(CompareTask, RefusalsCarryTheirSentences) {
  for (Server& s : servers("refusals")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    s.table(s.sourceSchema(), "t");
    s.exec("CREATE VIEW " + s.q(s.sourceSchema(), "v") + " AS SELECT id FROM " + s.q(s.sourceSchema(), "t"));
    Harness h(s);
    // A second saved connection to the same server, named differently.
    domain::Connection other = s.connection;
    // The second connection differs in id and in the spelling of its host: upper case with a dot
    // at the end. The scope key ignores both, so it still leads to the same database.
    other.id = "c2";
    other.host = s.connection.host + ".";
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values, which a plain char may hold.
    for (char& ch : other.host) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(h.repo->saveConnection("local", other, s.password));
    // An offline snapshot of another owner.
    const std::string foreignSnapshot = newID();
    savedSnapshot foreign;
    foreign.owner = "account:bob";
    // The file exists and is readable, but its owner is not the one asking. The answer is the same
    // as for a missing snapshot, so it does not reveal that the file is there.
    ASSERT_TRUE(writeJSONFile(h.repo->dir() + "/snapshots/" + foreignSnapshot + ".json", json::encodeRecord(foreign)));
    // An offline snapshot of the owner with one structure table.
    const std::string ownSnapshot = newID();
    savedSnapshot own;
    own.owner = "local";
    own.snapshot.engine = domain::engineFromName(s.connection.engine);
    domain::SnapshotTable kept;
    kept.name = "t";
    kept.kind = "table";
    // Marked as carrying structure but not data, which lets it serve a structure compare and makes
    // a data compare refuse it.
    kept.includeStructure = true;
    own.snapshot.tables.push_back(kept);
    ASSERT_TRUE(writeJSONFile(h.repo->dir() + "/snapshots/" + ownSnapshot + ".json", json::encodeRecord(own)));
    const std::string dataSnapshot = newID();
    // The same record is written again under a second id, now marked as carrying data. It reaches
    // the check for an empty selection, which comes after the one for the content.
    own.snapshot.tables[0].includeData = true;
    ASSERT_TRUE(writeJSONFile(h.repo->dir() + "/snapshots/" + dataSnapshot + ".json", json::encodeRecord(own)));

    // The request is stored whole, so a case can change any part of it without a field for each
    // variation.
    struct Case {
      const char* name;
      taskRequest request;
      const char* message;
    };
    // Takes the request by value, lets the caller change it and returns it. Each case thus starts
    // from a complete request and states just what differs.
    auto with = [&](taskRequest r, auto change) {
      change(r);
      return r;
    };
    const Case cases[] = {
        {"preserving in a structure compare",
         with(request(s, "compare_structure", {"t"}), [](taskRequest& r) { r.preserveLocalFields = {{"t", true}}; }),
         "保留目标字段仅适用于选中表的按主键更新。"},
        {"preserving a table not selected",
         with(request(s, "compare_data", {"t"}), [](taskRequest& r) { r.preserveLocalFields = {{"u", true}}; }),
         "保留目标字段仅适用于选中表的按主键更新。"},
        {"preserving in truncate-insert",
         with(request(s, "compare_data", {"t"}),
              [](taskRequest& r) {
                // Preserving target fields needs the existing rows, which this mode removes, so
                // the two settings contradict each other on the same table.
                r.preserveLocalFields = {{"t", true}};
                r.writeModes = {{"t", domain::WriteMode::truncateInsert}};
              }),
         "保留目标字段仅适用于选中表的按主键更新。"},
        {"unknown target connection",
         with(request(s, "compare_data", {"t"}), [](taskRequest& r) { r.target.connectionId = "nope"; }),
         "请指定有效的连接、数据库和 Schema。"},
        {"empty target schema", with(request(s, "compare_data", {"t"}), [](taskRequest& r) { r.target.schema = ""; }),
         "请指定有效的连接、数据库和 Schema。"},
        {"unknown source connection",
         with(request(s, "compare_data", {"t"}), [](taskRequest& r) { r.source.connectionId = "nope"; }),
         "请指定有效的连接、数据库和 Schema。"},
        {"same scope through another connection",
         with(request(s, "compare_data", {"t"}),
              [](taskRequest& r) {
                // All three parts are set to match: another connection to the same server, then
                // the target's database and schema. With a different schema this would be a valid
                // compare.
                r.source.connectionId = "c2";
                r.source.database = r.target.database;
                r.source.schema = r.target.schema;
              }),
         "来源和目标是同一个数据库范围。"},
        {"data without selection", request(s, "compare_data", {}), "请选择需要比对或采集数据的表。"},
        {"a name the source lacks", request(s, "compare_data", {"t", "missing"}),
         "有来源对象不存在或不支持当前任务，请重新选择。"},
        {"offline snapshot of another owner",
         with(request(s, "compare_structure", {}), [&](taskRequest& r) { r.snapshotId = foreignSnapshot; }),
         "离线快照不可用，请重新打开文件。"},
        {"offline snapshot missing",
         with(request(s, "compare_structure", {}), [&](taskRequest& r) { r.snapshotId = newID(); }),
         "离线快照不可用，请重新打开文件。"},
        {"offline snapshot without data",
         with(request(s, "compare_data", {"t"}), [&](taskRequest& r) { r.snapshotId = ownSnapshot; }),
         "离线文件不包含当前操作所需的内容。"},
        {"offline data without selection",
         with(request(s, "compare_data", {}), [&](taskRequest& r) { r.snapshotId = dataSnapshot; }),
         "请选择需要比对的数据表。"},
        {"offline selection not met",
         with(request(s, "compare_structure", {"t", "u"}), [&](taskRequest& r) { r.snapshotId = ownSnapshot; }),
         "部分所选对象未从离线文件采集，请重新选择。"},
    };
    // The cases share one harness and one set of tables, which works because each of them is
    // refused before it saves a plan.
    for (const Case& c : cases) {
      workspace::Task done = h.run(c.request);
      EXPECT_EQ(done.status.text(), "failed") << s.name << ", " << c.name;
      EXPECT_EQ(done.message, c.message) << s.name << ", " << c.name;
    }
    // The same database with another schema is no same scope; an offline
    // structure source compares.
    workspace::Task done =
        h.run(with(request(s, "compare_structure", {}), [&](taskRequest& r) { r.snapshotId = ownSnapshot; }));
    EXPECT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    if (!s.ocean) {
      // Through the respelled host this compare may or may not be able to connect, so its success
      // is not required. What counts is that two schemas of one database are not taken for the
      // same scope.
      done = h.run(with(request(s, "compare_structure", {"t"}), [](taskRequest& r) { r.source.connectionId = "c2"; }));
      EXPECT_NE(done.message, "来源和目标是同一个数据库范围。") << s.name;
    }
    // No plan file was left by any refusal but the successful compare.
    std::size_t plans = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.repo->dir() + "/plans")) {
      // The directory also holds result files next to the plans; they are left out so that each
      // compare counts once.
      if (!entry.path().filename().string().ends_with(".result.json")) ++plans;
    }
    // The offline structure compare accounts for one plan. On PostgreSQL the compare through "c2"
    // adds a second if it succeeded, which done still tells at this point.
    EXPECT_EQ(plans, s.ocean ? 1u : 1u + (done.status == workspace::TaskStatus::succeeded ? 1u : 0u)) << s.name;
  }
}

// PostgreSQL only: system identifier columns and catalog references.
TEST(CompareTask, RowsThatCannotBeCarriedAreLeftOutUnlessPreserved) {
  auto all = servers("manual");
  Server& s = all[1];
  ASSERT_TRUE(s.admin);
  s.reset();
  for (const std::string& schema : {s.sourceSchema(), s.targetSchema()}) {
    // An OID value is a number that one database assigned to one of its own objects, so the same
    // number may mean something else, or nothing, in another.
    s.exec("CREATE TABLE " + s.q(schema, "t") + " (id INTEGER PRIMARY KEY, o OID)");
  }
  s.exec("INSERT INTO " + s.q(s.sourceSchema(), "t") + " VALUES (1, 42)");
  Harness h(s);
  workspace::Task done = h.run(request(s, "compare_data", {"t"}));
  ASSERT_EQ(done.status.text(), "succeeded") << done.message;
  auto plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
  ASSERT_TRUE(plan);
  // The source row exists, but it is not captured: the count is 0 and the row list absent, while
  // the task itself still succeeds.
  EXPECT_EQ(plan->snapshot.tables[0].rowCount, 0);
  EXPECT_FALSE(plan->tables[0].Source.rows) << "captured without rows";

  taskRequest marked = request(s, "compare_data", {"t"});
  // Marking the table to preserve its target fields lets the row be captured, since the column
  // that cannot be carried need not be written.
  marked.preserveLocalFields = {{"t", true}};
  done = h.run(marked);
  ASSERT_EQ(done.status.text(), "succeeded") << done.message;
  plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->snapshot.tables[0].rowCount, 1);
  ASSERT_TRUE(plan->tables[0].Source.rows);
  EXPECT_EQ(plan->tables[0].Source.rows->size(), 1u);
  // The mark is saved in the plan, so later steps can see which tables were compared under it.
  EXPECT_EQ(plan->config.PreserveLocalFields, (std::map<std::string, bool>{{"t", true}}));
}

TEST(CompareTask, CatalogReferencesAreResolvedOnTheTargetOfTheSameEngine) {
  auto all = servers("refs");
  Server& s = all[1];
  ASSERT_TRUE(s.admin);
  s.reset();
  for (const std::string& schema : {s.sourceSchema(), s.targetSchema()}) {
    s.exec("CREATE TABLE " + s.q(schema, "t") + " (id INTEGER PRIMARY KEY, r REGCLASS)");
  }
  // The row refers to the very table that holds it, through a name that includes the source
  // schema.
  s.exec("INSERT INTO " + s.q(s.sourceSchema(), "t") + " VALUES (1, '" + s.sourceSchema() + ".t'::regclass)");
  Harness h(s);
  workspace::Task done = h.run(request(s, "compare_data", {"t"}));
  ASSERT_EQ(done.status.text(), "succeeded") << done.message;
  auto plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
  ASSERT_TRUE(plan);
  // The test server reports no compatibility mode, so the compare leaves
  // the map out; the preview itself resolves the captured reference.
  EXPECT_TRUE(plan->config.PGReferenceOIDs.empty());
  // The captured table is put into a snapshot by hand, so that the lookup can be called without a
  // compare around it.
  domain::Snapshot captured;
  captured.tables.push_back(plan->tables[0].Source);
  captured.tables.push_back(plan->tables[0].Source);  // a reference seen twice is verified once
  // The lookup runs on the server that also holds the source schema, so the name in the reference
  // can be found there. The same table given twice must still yield a single entry.
  auto oids = previewPGCatalogReferences(testContext(), *s.admin, captured);
  ASSERT_EQ(oids.size(), 1u);
  // Key and value are bound by reference into the map, so oids has to stay alive while they are
  // used.
  const auto& [wire, oid] = *oids.begin();
  EXPECT_TRUE(wire.starts_with("pg-catalog-reference:")) << wire;
  // The server resolves the same name and casts it to text, because the map keeps its object
  // numbers as strings.
  auto expected = s.admin->QueryContext(testContext(), "SELECT '" + s.sourceSchema() + ".t'::regclass::oid::text");
  ASSERT_TRUE(expected);
  EXPECT_EQ(oid, expected->text(0, 0)) << wire;
  // A reference the target cannot resolve stays out of the map.
  s.exec("DROP TABLE " + s.q(s.sourceSchema(), "t"));
  // With the table dropped the name leads nowhere. The result is an empty map and not an error, so
  // one lost reference does not end the whole lookup.
  EXPECT_TRUE(previewPGCatalogReferences(testContext(), *s.admin, captured).empty());
}

// A stored password goes only under TLS as strong as the one it was
// stored under.
TEST(CompareTask, AStoredPasswordIsNotSentUnderWeakerTLS) {
  auto all = servers("tls");
  Server& s = all[1];
  ASSERT_TRUE(s.admin);
  s.reset();
  s.table(s.sourceSchema(), "t");
  Harness h(s);
  domain::Connection c = s.connection;
  c.id = "c1";
  // The password is first stored together with a connection string that demands TLS; that strength
  // becomes the measure for later use.
  c.connectionString = "sslmode=require";
  ASSERT_TRUE(h.repo->saveConnection("local", c, s.password));
  c.connectionString = "sslmode=disable";
  // Saved without a password, so the stored one stays, although the connection string now turns
  // TLS off.
  ASSERT_TRUE(h.repo->saveConnection("local", c));
  ASSERT_EQ(h.repo->connection("local", "c1").password, s.password) << "kept, under its stronger string";
  workspace::Task done = h.run(request(s, "compare_structure", {"t"}));
  // The password is held back under the weaker setting, and the user sees an ordinary login
  // failure.
  EXPECT_EQ(done.status.text(), "failed");
  EXPECT_EQ(done.message, "数据库登录失败。请核对用户名和密码后重试。");

  // Giving the password again stores it under the weaker string, so it may now be sent and the
  // same compare succeeds.
  ASSERT_TRUE(h.repo->saveConnection("local", c, s.password));
  done = h.run(request(s, "compare_structure", {"t"}));
  EXPECT_EQ(done.status.text(), "succeeded") << done.message;
}

TEST(CompareTask, CrossEngineCompareConfirmsTheRuleSet) {
  auto all = servers("rules");
  ASSERT_TRUE(all[0].admin && all[1].admin);
  Server& maria = all[0];
  Server& pg = all[1];
  pg.reset();
  maria.reset();
  pg.table(pg.sourceSchema(), "t");
  // The harness is made for the PostgreSQL server, so the MariaDB connection has to be saved in
  // its workspace under an id of its own before a request can name it.
  Harness h(pg);
  domain::Connection m = maria.connection;
  m.id = "m1";
  ASSERT_TRUE(h.repo->saveConnection("local", m, maria.password));
  taskRequest r = request(pg, "compare_structure", {"t"});
  r.target = {"m1", maria.targetDB(), maria.targetSchema()};
  domain::RuleSet rule;
  rule.id = "r1";
  rule.name = "mine";
  // The rule set has a direction that must fit the compare: from the PostgreSQL source to the
  // MariaDB target.
  rule.sourceEngine = domain::Engine::kingbaseES;
  rule.targetEngine = domain::Engine::oceanBase;
  r.rule = rule;
  workspace::Task done = h.run(r);
  EXPECT_EQ(done.message, messages::ruleChanged) << "a rule set the workspace does not hold";
  // Held, it is confirmed only while equal in every field.
  h.repo->withLock([&](workspace::Repository::Locked& locked) { locked.workspace("local").rules["r1"] = rule; });
  // A changed description is enough for a refusal, though it does not affect the mapping: the
  // request must match what the workspace holds in full.
  r.rule->description = "edited since";
  done = h.run(r);
  EXPECT_EQ(done.message, messages::ruleChanged);
  r.rule = rule;
  done = h.run(r);
  ASSERT_EQ(done.status.text(), "succeeded") << done.message;
  auto plan = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->config.Rule);
  // The plan keeps the confirmed rule set itself, so it stays known which rules the preview was
  // built with.
  EXPECT_EQ(plan->config.Rule->id, "r1");
  EXPECT_EQ(domain::engineName(plan->config.TargetEngine), "OceanBase");
  EXPECT_EQ(plan->config.TargetSchema, maria.targetDB());
  // A rule set is optional between engines: without one the compare still succeeds.
  r.rule.reset();
  done = h.run(r);
  EXPECT_EQ(done.status.text(), "succeeded") << done.message;
}

// A package exported from a live source, validated as an upload would be,
// serves as the offline source of a data compare, with the same plan as
// the live source gives.
TEST(CompareTask, AnExportedPackageIsAnOfflineSourceEndToEnd) {
  for (Server& s : servers("package")) {
    ASSERT_TRUE(s.admin);
    s.reset();
    s.table(s.sourceSchema(), "orders");
    s.fill(s.sourceSchema(), "orders", 5);
    s.table(s.targetSchema(), "orders");
    s.exec("INSERT INTO " + s.q(s.targetSchema(), "orders") + " VALUES (1, 'r1'), (2, 'changed')");
    Harness h(s);

    taskRequest exported = request(s, "export_package", {"orders"});
    exported.syncKind = domain::SyncKind::data;
    // A name with a space and angle brackets must pass through the export unharmed.
    exported.name = "nightly <orders>";
    workspace::Task done = h.run(exported);
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    ASSERT_TRUE(done.result);
    EXPECT_EQ(done.result->find("rowCount")->toInt64(), 5);
    EXPECT_EQ(done.result->find("tableCount")->toInt64(), 1);
    const std::string artifactId = done.result->find("artifactId")->asString();

    taskRequest validated;
    validated.kind = workspace::TaskKind::validatePackage;
    // The id of the exported file is given where an upload's id is expected, so the package goes
    // through the same validation as one brought in from outside.
    validated.uploadId = artifactId;
    validated.syncKind = domain::SyncKind::data;
    done = h.run(validated);
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    const std::string snapshotId = done.result->find("snapshotId")->asString();

    taskRequest offline = request(s, "compare_data", {"orders"});
    // With the source emptied there is no live connection to fall back on, so the rows must come
    // out of the package.
    offline.source = {};
    offline.snapshotId = snapshotId;
    done = h.run(offline);
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    auto fromPackage = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
    ASSERT_TRUE(fromPackage) << fromPackage.error().message();

    // The live compare can follow on the same tables because a compare changes nothing on the
    // target; both plans start from the same state.
    done = h.run(request(s, "compare_data", {"orders"}));
    ASSERT_EQ(done.status.text(), "succeeded") << s.name << ": " << done.message;
    auto live = getPlan(h.repo->dir(), "local", done.result->find("planId")->asString());
    ASSERT_TRUE(live) << live.error().message();

    ASSERT_EQ(fromPackage->tables.size(), 1u) << s.name;
    ASSERT_EQ(fromPackage->tables[0].Data.size(), 4u) << s.name;  // row 2 updated, rows 3 to 5 inserted
    // The encoded actions must be equal, which catches values that changed on their way through
    // the package even if the number of actions agrees.
    EXPECT_EQ(json::encodeRecord(fromPackage->tables[0].Data), json::encodeRecord(live->tables[0].Data)) << s.name;
    // Equal actions could still be rendered differently, so the SQL statements are compared as
    // well.
    EXPECT_EQ(fromPackage->tables[0].DataSQL, live->tables[0].DataSQL) << s.name;
  }
}

TEST(ScopeKey, NamesTheDatabaseAcrossConnections) {
  struct Case {
    // The expected key consists of engine, host, port and database. Equal keys mean the same
    // database, however the connection was spelled.
    const char* host;
    std::int64_t port;
    const char* key;
  } cases[] = {
      {"DB1.Example.", 5432, "openGauss/db1.example:5432/sales"},
      {"fe80::1", 5432, "openGauss/[fe80::1]:5432/sales"},
      {"DB.EXAMPLE..", 1, "openGauss/db.example.:1/sales"},
      {"db", 65535, "openGauss/db:65535/sales"},
  };
  for (const Case& c : cases) {
    domain::Connection conn;
    conn.engine = "openGauss";
    conn.host = c.host;
    conn.port = c.port;
    // Connection id "x" and schema "public" do not enter the key. The host is put in lower case
    // and loses one dot at the end, so "DB.EXAMPLE.." keeps the other as "db.example."; an IPv6
    // address gets brackets that separate its colons from the port.
    EXPECT_EQ(scopeKey({"x", "sales", "public"}, conn), c.key) << c.host;
  }
  // The repeated "a" is counted once, which is what lets a request name a table twice.
  EXPECT_EQ(selectedNames(std::vector<std::string>{"a", "b", "a"}).size(), 2u);
}

}  // namespace
}  // namespace velk::sync
