// The plan file: written atomically, read back equal, and refused with one
// message for every reason a plan cannot be loaded.
#include "sync/plan_file.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/ids.h"
#include "support/temp_dir.h"
#include "sync/messages.h"

namespace velk::sync {
namespace {

using velk::testing::TempDir;

// The two rows hold the cases the text form has to carry: numbers are stored as text, "a<b"
// contains a character that JSON output escapes here, and the second name is one character of
// three UTF-8 bytes.
domain::RowPage twoRows() {
  domain::RowPage page({"id", "name"});
  for (int i = 1; i <= 2; ++i) {
    std::size_t r = page.addRow();
    page.setNumber(r, 0, std::to_string(i));
    page.setString(r, 1, i == 1 ? "a<b" : "\xE5\x8C\x97");
  }
  return page;
}

// The id is used as given, so a test can pass one that writing must refuse. The snapshot and the
// config disagree about the source engine on purpose, and SourceMode and SourceVersion stay unset
// in the config, so a test can tell which of the two a loaded value came from.
savedPlan samplePlan(const std::string& id) {
  savedPlan plan;
  plan.id = id;
  plan.owner = "account:alice";
  plan.createdAt = "2026-12-26T10:00:00.5Z";
  plan.target = {"c2", "sales", "public"};
  plan.targetKey = "openGauss/db1.example:5432/sales";
  domain::Snapshot snap;
  snap.id = newID();
  snap.name = "src · 数据库快照";
  snap.packageKind = domain::SyncKind::data;
  snap.engine = domain::Engine::kingbaseES;
  snap.sourceVersion = "KingbaseES V008R030C011";
  snap.sourceMode = "mysql";
  snap.connectionName = "src";
  snap.database = "sales";
  snap.schema = "public";
  snap.createdAt = "2026-12-26T09:59:59Z";
  domain::SnapshotTable t;
  t.name = "orders";
  t.kind = "table";
  t.columns = {{.name = "id", .type = "integer", .primaryKey = true},
               {.name = "name", .type = "text", .nullable = true}};
  t.includeData = true;
  t.rows = twoRows();
  t.rowCount = 2;
  snap.tables.push_back(t);
  // The snapshot loses its rows here but keeps the row count of 2, while the plan table below is
  // filled from t and keeps both rows.
  plan.snapshot = snapshotWithoutRows(snap);
  plan.config.Kind = domain::SyncKind::data;
  plan.config.SourceEngine = domain::Engine::oceanBase;  // named nowhere else in the plan
  plan.config.TargetEngine = domain::Engine::openGauss;
  plan.config.TargetMode = "A";
  plan.config.TargetSchema = "public";
  plan.config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{"orders", domain::WriteMode::upsert}};
  planning::PlanTable pt;
  pt.Name = "orders";
  pt.Source = t;
  pt.Desired = t;
  // The cast copies only the DbTable part of t. Its rows are then replaced by an empty page, which
  // is present but holds nothing, unlike rows that are absent.
  pt.Target = static_cast<domain::DbTable>(t);
  pt.Target->rows = domain::RowPage();
  plan.tables.push_back(pt);
  return plan;
}

// The write is checked twice: first as raw text, to pin what the file holds and leaves out, then
// through getPlan, to see what is filled in on reading.
TEST(PlanFile, WrittenAndReadBackWithTheSourceSettingsFromItsSnapshot) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/plans");
  const std::string id = newID();
  savedPlan plan = samplePlan(id);
  ASSERT_TRUE(writePlanFile(dir.path(), plan));

  // The saved snapshot keeps no rows but counts them; the plan table keeps its own.
  auto text = readFile(planPath(dir.path(), id));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("}\n"));
  EXPECT_TRUE(text->starts_with("{\"id\":\"" + id + "\",\"owner\":\"account:alice\",\"createdAt\":"));
  // The config's source engine must not reach the file. With only the snapshot to go by, the
  // reader has to take the engine from there.
  EXPECT_EQ(text->find("OceanBase"), std::string::npos);
  EXPECT_NE(text->find("\"rows\":[],\"includeStructure\":false,\"includeData\":true,\"rowCount\":2"),
            std::string::npos);
  EXPECT_NE(text->find("a\\u003cb"), std::string::npos);  // the plan table's rows are there

  auto loaded = getPlan(dir.path(), "account:alice", id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The plan was written with oceanBase in its config, so kingbaseES can only come from the
  // snapshot. The mode and version below were never set in the config at all.
  EXPECT_EQ(loaded->config.SourceEngine, domain::Engine::kingbaseES);
  EXPECT_EQ(loaded->config.SourceMode, "mysql");
  EXPECT_EQ(loaded->config.SourceVersion, "KingbaseES V008R030C011");
  ASSERT_EQ(loaded->tables.size(), 1u);
  EXPECT_EQ(loaded->tables[0].Source.rows, plan.tables[0].Source.rows);
  EXPECT_EQ(loaded->snapshot.tables[0].rowCount, 2);
  ASSERT_TRUE(loaded->snapshot.tables[0].rows);
  EXPECT_TRUE(loaded->snapshot.tables[0].rows->empty());
  // Read back, it writes the same bytes.
  loaded->config.SourceEngine = plan.config.SourceEngine;
  // Only SourceEngine is put back before comparing. The loaded config also has a mode and a
  // version that the original lacks, so equal text requires the encoding to leave those two out.
  EXPECT_EQ(json::encodeRecord(*loaded), json::encodeRecord(plan));

  // An identifier in upper case names the same file.
  std::string upper = id;
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(getPlan(dir.path(), "account:alice", upper));
}

// The tables may be handed over as ready JSON text instead of objects. Zero, one and two tables
// cover the empty list, a single element and the separator between elements.
TEST(PlanFile, TablesGivenAsTextWriteTheSameBytes) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/plans");
  for (std::size_t count : {0u, 1u, 2u}) {
    savedPlan plan = samplePlan(newID());
    if (count == 0) plan.tables.clear();
    if (count == 2) plan.tables.push_back(plan.tables[0]);
    ASSERT_TRUE(writePlanFile(dir.path(), plan));
    const std::string whole = readFile(planPath(dir.path(), plan.id)).value();

    std::string tables;
    json::appendJSON(tables, plan.tables);
    // Tables in the plan and as text together are refused. With a count of 0 the plan holds none,
    // so there is no clash to test.
    if (count > 0) {
      EXPECT_FALSE(writePlanFile(dir.path(), plan, tables)) << "the tables twice";
    }
    plan.tables.clear();
    // The first file is removed so that the comparison below can only read what the second write
    // produced.
    std::filesystem::remove(planPath(dir.path(), plan.id));
    ASSERT_TRUE(writePlanFile(dir.path(), plan, tables));
    EXPECT_EQ(readFile(planPath(dir.path(), plan.id)).value(), whole) << count << " tables";
  }
}

TEST(PlanFile, AFailedWriteNamesThePlanInsideTheDataFolder) {
  TempDir dir;
  savedPlan plan = samplePlan(newID());
  // A folder in place of the plan file: the rename fails.
  std::filesystem::create_directories(planPath(dir.path(), plan.id) + "/blocker");
  // The path in the message starts at plans/, so the location of the data folder does not show in
  // it. Both forms of writePlanFile must give this same text.
  const std::string message = "替换文件 plans/" + plan.id + ".json 失败：这是一个文件夹。";
  auto whole = writePlanFile(dir.path(), plan);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), message);
  std::string tables;
  json::appendJSON(tables, plan.tables);
  plan.tables.clear();
  auto parts = writePlanFile(dir.path(), plan, tables);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), message);
}

// A caller cannot tell from the message whether the plan belongs to someone else, is damaged or
// does not exist.
TEST(PlanFile, EveryUnloadablePlanGivesOneMessage) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/plans");
  const std::string id = newID();
  ASSERT_TRUE(writePlanFile(dir.path(), samplePlan(id)));
  const std::string broken = newID();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // getPlan reads the file.
  std::ofstream(planPath(dir.path(), broken)) << "{\"id\":";

  struct Case {
    const char* name;
    std::string owner;
    std::string id;
  } cases[] = {
      {"another owner", "account:bob", id},
      {"missing file", "account:alice", newID()},
      {"unreadable file", "account:alice", broken},
      {"not an identifier", "account:alice", "../workspace"},
      {"short identifier", "account:alice", id.substr(1)},
  };
  for (const Case& c : cases) {
    auto loaded = getPlan(dir.path(), c.owner, c.id);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message(), messages::planMissing) << c.name;
  }
  // Writing checks the id as well: "../x" taken as a file name would lead out of the plans folder.
  savedPlan bad = samplePlan("../x");
  EXPECT_FALSE(writePlanFile(dir.path(), bad));
}

// The tables a task reads come out as getPlan gives them, and a file that
// getPlan refuses is refused with the same error.
void expectSameAsWhole(const std::string& dir, const std::string& id, const std::set<std::string, std::less<>>& names,
                       const std::string& what) {
  auto whole = getPlan(dir, "account:alice", id);
  auto some = getPlanTables(dir, "account:alice", id, names);
  // A failed ASSERT leaves only this helper, so a caller's loop goes on to its next case. The text
  // in what tells which case failed.
  ASSERT_EQ(whole.has_value(), some.has_value()) << what;
  if (!whole) {
    EXPECT_EQ(some.error().message(), whole.error().message()) << what;
    // Whether there is a cause is compared first, since the messages can be read only when both
    // errors have one.
    ASSERT_EQ(some.error().cause() != nullptr, whole.error().cause() != nullptr) << what;
    if (whole.error().cause() != nullptr) {
      EXPECT_EQ(some.error().cause()->message(), whole.error().cause()->message()) << what;
    }
    return;
  }
  // Filtering keeps the plan's order, so the chosen tables must come in plan order and not in the
  // order of names. A name the plan lacks simply adds no table.
  std::erase_if(whole->tables, [&](const planning::PlanTable& t) { return !names.contains(t.Name); });
  EXPECT_EQ(json::encodeRecord(*some), json::encodeRecord(*whole)) << what;
  ASSERT_EQ(some->tables.size(), whole->tables.size()) << what;
  for (std::size_t i = 0; i < some->tables.size(); ++i) {
    const planning::PlanTable& a = some->tables[i];
    const planning::PlanTable& b = whole->tables[i];
    // Null and absent rows, and absent and null cells, read alike in JSON but not in the pages.
    EXPECT_EQ(a.Source.rows.has_value(), b.Source.rows.has_value()) << what;
    // A table without a target counts the same here as a target without rows.
    EXPECT_EQ(a.Target.has_value() && a.Target->rows.has_value(), b.Target.has_value() && b.Target->rows.has_value())
        << what;
    if (a.Target && a.Target->rows && b.Target->rows) {
      ASSERT_EQ(a.Target->rows->size(), b.Target->rows->size()) << what;
      // Cells are looked up by column name, so this loop does not depend on the order of the
      // columns.
      for (std::size_t r = 0; r < a.Target->rows->size(); ++r)
        for (const std::string& c : b.Target->rows->columns())
          EXPECT_EQ(a.Target->rows->find(r, c), b.Target->rows->find(r, c)) << what << " row " << r << " " << c;
    }
  }
}

// Each table has a different shape: "orders" has all its parts, "lines" has uneven target rows and
// no desired rows, and "notes" has no target.
savedPlan threeTablePlan(const std::string& id) {
  savedPlan plan = samplePlan(id);
  planning::PlanTable second = plan.tables[0];
  second.Name = "lines";
  // Rows of uneven members, null and nested values, a later new column.
  second.Target->rows = domain::RowPage::fromRows({
      {{"id", json::Value(1)}, {"doc", json::parse(R"({"b":[1,{"c":null}],"a":"x"})").value()}},
      {{"id", json::Value(2)}, {"name", json::Value()}, {"flag", json::Value(true)}},
      {},
      {{"id", json::Value(3)}, {"zeta", json::Value("\xE5\x8C\x97")}, {"list", json::parse("[[],{}]").value()}},
  });
  // The rows become absent here, not an empty page, and the reader must keep the two apart.
  second.Desired.rows.reset();
  planning::PlanTable third = plan.tables[0];
  third.Name = "notes";
  third.Target.reset();
  plan.tables.push_back(second);
  plan.tables.push_back(third);
  return plan;
}

TEST(PlanFile, ChosenTablesReadAsTheWholePlanGivesThem) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/plans");
  const std::string id = newID();
  ASSERT_TRUE(writePlanFile(dir.path(), threeTablePlan(id)));
  // Besides single tables and all three, the choices include a name the plan lacks and an empty
  // set. Both must still load, with no tables.
  const std::set<std::string, std::less<>> choices[] = {{"orders"},  {"lines"}, {"notes"}, {"orders", "lines", "notes"},
                                                        {"missing"}, {}};
  for (const auto& names : choices) expectSameAsWhole(dir.path(), id, names, "written plan");

  // Files of other shapes than the writer's: keys in other cases, the
  // name after the rows, members given twice, nulls, invalid UTF-8, an
  // escaped surrogate pair and a lone one.
  const std::string head = "{\"id\":\"" + id + "\",\"owner\":\"account:alice\",\"createdAt\":\"2026-12-26T10:00:00Z\"";
  struct Case {
    const char* name;
    // This is raw text placed after "tables": and before a closing brace, so a case can reach
    // beyond the list. "tables twice" adds a second key that way, and "trailing data" closes the
    // object itself, leaving {} after it.
    std::string tables;
  } cases[] = {
      {"upper-case keys", R"([{"NAME":"orders","Target":{"ROWS":[{"id":1}]},"Desired":{"rows":null}}])"},
      {"name after rows", R"([{"target":{"rows":[{"id":1},null,{"id":2,"x":[1]}]},"name":"orders"}])"},
      {"name changed after rows", R"([{"name":"other","target":{"rows":[{"id":1}]},"name":"orders"}])"},
      {"target twice", R"([{"name":"orders","target":{"rows":[{"id":1}]},"target":{"kind":"table"}}])"},
      {"target then null", R"([{"name":"orders","target":{"rows":[{"id":1}]},"target":null}])"},
      {"rows then null", R"([{"name":"orders","source":{"rows":[{"id":1}],"rows":null}}])"},
      {"duplicate cells", R"([{"name":"orders","target":{"rows":[{"id":1,"id":2,"b":"\u003c"}]}}])"},
      {"tables twice", R"([{"name":"orders"}],"tables":[{"name":"orders","comment":"second"}])"},
      {"tables null", R"(null)"},
      {"invalid UTF-8", "[{\"name\":\"orders\",\"target\":{\"rows\":[{\"n\xff\":\"a\xc3\"}]}}]"},
      {"surrogate pair", R"([{"name":"orders","target":{"rows":[{"s":"\ud83d\ude00"}]}}])"},
      {"lone surrogate", R"([{"name":"orders","target":{"rows":[{"s":"\ud83d"}]}}])"},
      {"row not an object", R"([{"name":"orders","target":{"rows":[1]}}])"},
      {"rows not a list", R"([{"name":"orders","target":{"rows":{"id":1}}}])"},
      {"bad member type", R"([{"name":"orders","target":{"rows":[],"columns":7}}])"},
      {"bad type in another table", R"([{"name":"x","requiredStructure":"yes"},{"name":"orders"}])"},
      {"tables an object", R"({"name":"orders"})"},
      {"table null", R"([null,{"name":"orders"}])"},
      {"trailing data", R"([{"name":"orders"}]}{)"},
  };
  // Each case gets its own file, and the id inside the text is replaced to match the file name.
  // Some cases load and others are refused; the helper only requires that both readers agree.
  for (const Case& c : cases) {
    const std::string file = newID();
    std::ofstream(planPath(dir.path(), file))
        << std::string(head).replace(head.find(id), id.size(), file) << ",\"tables\":" << c.tables << "}\n";
    expectSameAsWhole(dir.path(), file, {"orders"}, c.name);
  }
}

TEST(PlanFile, ATruncatedPlanIsRefusedAsTheWholeReadRefusesIt) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/plans");
  const std::string id = newID();
  ASSERT_TRUE(writePlanFile(dir.path(), threeTablePlan(id)));
  const std::string text = readFile(planPath(dir.path(), id)).value();
  // The step grows with the position: cuts 0 to 8 are all tried, then 10, 12, 14, 16, 19 and so
  // on. The start is covered closely without reading the file once for every byte.
  for (std::size_t cut = 0; cut < text.size(); cut += 1 + cut / 8) {
    std::ofstream(planPath(dir.path(), id), std::ios::trunc) << text.substr(0, cut);
    auto some = getPlanTables(dir.path(), "account:alice", id, {"lines"});
    // The helper would also accept both readers loading the plan, so the refusal itself is
    // asserted here.
    ASSERT_FALSE(some) << "cut at " << cut;
    expectSameAsWhole(dir.path(), id, {"lines"}, "cut at " + std::to_string(cut));
  }
  // Another owner's plan is refused alike.
  std::ofstream(planPath(dir.path(), id), std::ios::trunc) << text;
  // The full text is back in place, so the owner is the only reason left to refuse the plan.
  auto other = getPlanTables(dir.path(), "account:bob", id, {"lines"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), messages::planMissing);
}

}  // namespace
}  // namespace velk::sync
