// The plan builder: its refusals in order, which tables it plans, the
// desired table it derives, and the plan table's JSON form.
#include "planning/plan_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/record.h"

namespace velk::planning {
namespace {

using domain::Column;
using domain::DbTable;
using domain::Snapshot;
using domain::SnapshotTable;

// Checks the planner in memory, without a server. The helpers build a small snapshot and settings
// that MakePlan accepts, and each test changes just the parts it is about, so a refusal or a
// difference can be traced to that change. The first half covers which input is refused, which
// tables are selected and how the desired table is derived from source and target. The rest pins
// the JSON form of plans and settings, mostly by comparing encoded text, and finally uses that
// form to compare the copying and the moving call of MakePlan.
SnapshotTable table(std::string name, bool structure = true, bool data = true, std::string kind = "table") {
  SnapshotTable t;
  t.name = std::move(name);
  t.kind = std::move(kind);
  t.includeStructure = structure;
  t.includeData = data;
  Column id;
  id.name = "id";
  id.type = "integer";
  id.primaryKey = true;
  t.columns = {id};
  t.indexes = {{"pk", {"id"}, true, true, false}};
  return t;
}

// The schema "src" differs from the target's "public" so that a rewritten reference can be told
// from an untouched one. Mode "A" matters to the conversion test, where it decides how VARCHAR
// lengths are counted.
Snapshot snapshot(std::vector<SnapshotTable> tables, std::string engine = "openGauss") {
  Snapshot s;
  s.engine = domain::engineFromName(engine);
  s.sourceMode = "A";
  s.sourceVersion = "source version";
  s.schema = "src";
  s.tables = std::move(tables);
  return s;
}

PlanConfig settings(std::string kind = "structure", std::string engine = "openGauss") {
  PlanConfig c;
  // Goes through Decoded so that a test can also pass a text that names no valid kind, such as
  // "nonsense".
  c.Kind = Decoded<domain::SyncKind>(kind);
  c.TargetEngine = domain::engineFromName(engine);
  c.TargetMode = "A";
  c.TargetSchema = "public";
  return c;
}

// An empty string stands for success, so a refusal can be compared as plain text in one table of
// cases.
std::string refusal(const std::vector<DbTable>& targets, const Snapshot& s, const PlanConfig& c) {
  auto plan = MakePlan(targets, s, c);
  return plan ? "" : plan.error().message();
}

// Sets only the direction and no rules, which is enough for the direction check.
domain::RuleSet ruleSet(std::string source, std::string target) {
  domain::RuleSet r;
  r.sourceEngine = domain::engineFromName(source);
  r.targetEngine = domain::engineFromName(target);
  return r;
}

// Several cases break two conditions at once; the expected message shows which one is tested
// first. Each case holds its own copy of the snapshot, so changing s between two push_back calls
// leaves the earlier case as it was.
TEST(MakePlan, RefusesInOrder) {
  const Snapshot ok = snapshot({table("t")});
  struct Row {
    const char* what;
    Snapshot snapshot;
    PlanConfig config;
    const char* message;
  };
  std::vector<Row> rows;
  {
    Snapshot s = ok;
    s.engine = domain::Engine::other;
    // The kind is wrong as well, yet the message about the engine has to win.
    PlanConfig c = settings("nonsense");
    rows.push_back({"unknown source engine before the kind", s, c, "同步目标或来源类型无效"});
  }
  rows.push_back({"target engine compared exactly", ok, settings("structure", "opengauss"), "同步目标或来源类型无效"});
  {
    PlanConfig c = settings();
    // Two spaces count as blank, so the schema is not merely tested for being empty.
    c.TargetSchema = "  ";
    rows.push_back({"blank target schema", ok, c, "同步目标或来源类型无效"});
  }
  // The kind is compared with its case: "Data" is not "data".
  rows.push_back({"unknown kind", ok, settings("Data"), "同步类型无效"});
  {
    PlanConfig c = settings();
    // One true entry is enough for the refusal, even after a false one and although the value for
    // "a" asks for nothing.
    c.PreserveLocalFields = {{"a", false}, {"t", true}};
    rows.push_back({"preserved fields in a structure plan", ok, c, "保留目标本地字段仅适用于数据同步"});
  }
  {
    PlanConfig c = settings();
    // This set fits the direction; only the built-in one below does not, which shows that both are
    // checked.
    c.Rule = ruleSet("openGauss", "openGauss");
    c.BuiltIn = ruleSet("KingbaseES", "openGauss");
    rows.push_back({"built-in set of another direction", ok, c, "字段类型规则的转换方向与来源或目标不匹配"});
  }
  {
    Snapshot s = ok;
    s.engine = domain::Engine::kingbaseES;
    PlanConfig c = settings();
    c.Rule = ruleSet("openGauss", "KingbaseES");  // reversed
    rows.push_back({"reversed rule set", s, c, "字段类型规则的转换方向与来源或目标不匹配"});
  }
  {
    Snapshot s = ok;
    s.packageKind = domain::SyncKind::structure;
    rows.push_back({"structure package in a data plan", s, settings("data"), "版本包类型与当前同步方式不一致"});
    // From here the package kind conflicts with a structure plan. The first of the two cases adds
    // a wrong rule direction and expects that message; the second has only the package conflict.
    s.packageKind = domain::SyncKind::data;
    PlanConfig c = settings();
    c.Rule = ruleSet("MySQL", "openGauss");
    rows.push_back({"rule direction before package kind", s, c, "字段类型规则的转换方向与来源或目标不匹配"});
    rows.push_back({"data package in a structure plan", s, settings(), "版本包类型与当前同步方式不一致"});
  }
  {
    // The valid table comes first, so the refusal must discard the whole plan and not return the
    // part already made.
    Snapshot s = snapshot({table("a"), table(" \t")});
    rows.push_back({"invalid name after a planned table", s, settings(), "来源含无效表名"});
    // The explicit length keeps the NUL inside the name; a plain literal would be cut to "a".
    s.tables[1].name = std::string("a\0b", 3);
    rows.push_back({"NUL in a name", s, settings(), "来源含无效表名"});
  }
  for (const Row& r : rows) EXPECT_EQ(refusal({}, r.snapshot, r.config), r.message) << r.what;

  // What the refusals let through.
  PlanConfig data = settings("data");
  // The same setting that a structure plan refuses is accepted for data. The target table is
  // missing here, which is not a reason for MakePlan to fail.
  data.PreserveLocalFields = {{"t", true}};
  EXPECT_EQ(refusal({}, ok, data), "");
  PlanConfig falseOnly = settings();
  // An entry set to false asks for nothing and does not count as a preserved field.
  falseOnly.PreserveLocalFields = {{"t", false}};
  EXPECT_EQ(refusal({}, ok, falseOnly), "");
  // The empty name would be refused if the table were selected for structure or data.
  Snapshot unnamedSkipped = snapshot({table("a"), table("", false, false)});
  EXPECT_EQ(refusal({}, unnamedSkipped, settings()), "");  // an unselected table is not looked at
}

TEST(MakePlan, SelectsTablesByPlanKind) {
  // The two flags select for structure and for data, in that order. Table b is selected only for
  // data and c only for structure, while the view and the foreign table have both flags set.
  Snapshot s = snapshot({table("a", true, true), table("b", false, true), table("c", true, false),
                         table("v", true, true, "view"), table("f", true, true, "foreign-table")});
  auto names = [](const std::vector<PlanTable>& plan) {
    std::vector<std::string> out;
    for (const PlanTable& t : plan) out.push_back(t.Name);
    return out;
  };
  auto structure = MakePlan({}, s, settings());
  ASSERT_TRUE(structure);
  // Views and foreign tables belong to a structure plan, and the order of the snapshot is kept.
  EXPECT_EQ(names(*structure), (std::vector<std::string>{"a", "c", "v", "f"}));
  auto data = MakePlan({}, s, settings("data"));
  ASSERT_TRUE(data);
  // The view and the foreign table are left out although their data flag is set; only ordinary
  // tables carry data changes.
  EXPECT_EQ(names(*data), (std::vector<std::string>{"a", "b"}));

  // Nothing to plan is a success with an empty list, not a refusal.
  auto none = MakePlan({}, snapshot({table("c", true, false)}), settings("data"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(MakePlan, DerivesTheDesiredTableAsACopy) {
  SnapshotTable source = table("orders");
  source.comment = "订单";
  source.definition = "";
  source.rows = domain::RowPage::fromRows({{{"id", json::Value(1)}}});
  // The first key points into the snapshot's own schema, the second into another one. Only the
  // first may follow the move to the target schema.
  source.foreignKeys = {{"fk_local", {"customer"}, "src", "customers", {"id"}},
                        {"fk_other", {"region"}, "geo", "regions", {"id"}}};
  Snapshot s = snapshot({source});
  DbTable old;
  old.name = "orders";
  old.kind = "table";
  DbTable current = old;
  current.comment = "current";
  // Both target tables are called "orders" and differ in the comment, which reveals the one that
  // was used.
  auto plan = MakePlan({old, current}, s, settings());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 1u);
  PlanTable& t = (*plan)[0];
  ASSERT_TRUE(t.Target);
  EXPECT_EQ(t.Target->comment, "current");  // the later of two target tables of one name
  EXPECT_EQ(t.Desired.name, "orders");
  EXPECT_EQ(t.Desired.comment, "订单");
  // The desired table has a row page that exists but is empty, so readers may use it without a
  // null check.
  ASSERT_TRUE(t.Desired.rows);
  EXPECT_TRUE(t.Desired.rows->empty());
  EXPECT_EQ(t.Source.rows->size(), 1u);  // the source keeps its rows
  ASSERT_EQ(t.Desired.foreignKeys.size(), 2u);
  // "src" is the snapshot's schema and becomes the target's "public"; "geo" is foreign to both and
  // stays.
  EXPECT_EQ(t.Desired.foreignKeys[0].referencedSchema, "public");
  EXPECT_EQ(t.Desired.foreignKeys[1].referencedSchema, "geo");
  EXPECT_EQ(t.Source.foreignKeys[0].referencedSchema, "src");
  // Changing the desired column must not reach the source, so the two may not share their columns.
  t.Desired.columns[0].name = "changed";
  EXPECT_EQ(t.Source.columns[0].name, "id");

  // Without a schema name in the snapshot no reference can be recognised as local, so "src" is
  // left as written.
  Snapshot noSchema = s;
  noSchema.schema = "";
  auto unchanged = MakePlan({}, noSchema, settings());
  ASSERT_TRUE(unchanged);
  EXPECT_EQ((*unchanged)[0].Desired.foreignKeys[0].referencedSchema, "src");
  EXPECT_FALSE((*unchanged)[0].Target);
}

TEST(MakePlan, KeepsTheCallersSettings) {
  PlanConfig c = settings();
  // Differs from the snapshot's engine on purpose: if the planner filled in the source engine on
  // the caller's object, the value would change to openGauss.
  c.SourceEngine = domain::Engine::kingbaseES;  // the snapshot's is openGauss
  auto plan = MakePlan({}, snapshot({table("t")}), c);
  ASSERT_TRUE(plan);
  EXPECT_EQ(c.SourceEngine, domain::Engine::kingbaseES);
}

TEST(MakePlan, CrossEngineStructureKeepsCompatibleDependencyColumns) {
  SnapshotTable source = table("t");
  Column status;
  status.name = "status";
  status.type = "public.status";
  // The enum and its two labels are the same on both sides; only the schema and the type text
  // differ below.
  status.pgType = domain::PGTypeDependency{"public", "status", "enum", false, {"new", "done"}};
  source.columns = {status};
  DbTable target;
  target.name = "t";
  target.kind = "table";
  Column existing = status;
  existing.type = "app.status";
  existing.pgType->namespace_ = "app";
  target.columns = {existing};
  auto plan = MakePlan({target}, snapshot({source}, "KingbaseES"), settings());
  ASSERT_TRUE(plan);
  const PlanTable& t = (*plan)[0];
  // The target's existing declaration is kept instead of being replaced by the source's, since
  // both describe the same enum. The source column must still show its own type afterwards.
  EXPECT_EQ(t.Desired.columns[0].type, "app.status");
  EXPECT_EQ(t.Source.columns[0].type, "public.status");
}

// Every column is converted; each failure is a structure issue, with its
// precision record, or a conversion issue when the type has a common family.
TEST(MakePlan, CrossEngineStructureConvertsEachColumn) {
  // The helper already gives the table an id column, so the added ones start at index 1 and "flag"
  // is at index 5.
  SnapshotTable source = table("t");
  auto add = [&](const char* name, const char* type) {
    Column c;
    c.name = name;
    c.type = type;
    c.nullable = true;
    source.columns.push_back(c);
  };
  add("amount", "numeric");
  add("at", "timestamp(3) with time zone");
  add("span", "interval");
  add("note", "varchar(20)");
  add("flag", "boolean");
  auto plan = MakePlan({}, snapshot({source}), settings("structure", "OceanBase"));
  ASSERT_TRUE(plan);
  const PlanTable& t = (*plan)[0];
  EXPECT_EQ(t.Desired.columns[0].type, "INTEGER");
  EXPECT_EQ(t.Desired.columns[5].type, "TINYINT(1)");
  // Mode A counts VARCHAR lengths in bytes, OceanBase in characters.
  const std::vector<std::string> issues = {
      "字段 amount（numeric）没有固定精度，目标的默认精度会缩小来源可表示的范围",
      "字段 at（timestamp(3) with time zone）保存带时区的时间点，目标时间点类型的范围不能覆盖来源",
      "字段 span（interval）缺少适用于此方向的字段类型规则，请核对目标声明并配置规则",
      "字段 note 的来源类型 varchar(20) 按字节限制长度，目标类型 VARCHAR(20) 按字符限制，无法保留相同的长度约束",
  };
  // The messages follow the column order. The columns id and flag convert without one, so they
  // appear only in the type checks above.
  EXPECT_EQ(t.StructureIssues, issues);
  // The four issues are split by cause: "amount" gets a precision record, "at" and "note" get
  // conversion records, and "span" stays a plain structure issue because no rule applies to it.
  ASSERT_EQ(t.PrecisionIssues.size(), 1u);
  EXPECT_EQ(t.PrecisionIssues[0].Column, "amount");
  ASSERT_EQ(t.TypeConversionIssues.size(), 2u);
  EXPECT_EQ(t.TypeConversionIssues[0].Column, "at");
  EXPECT_EQ(t.TypeConversionIssues[0].Reason, issues[1]);
  EXPECT_EQ(t.TypeConversionIssues[1].Column, "note");
  // With unresolved issues the plan offers no statement to run.
  EXPECT_TRUE(t.Structure.empty());
}

TEST(MakePlan, SameEngineStructureConvertsNothing) {
  // The type name is made up, so any attempt to convert it would leave an issue or change the
  // text.
  SnapshotTable source = table("t");
  source.columns[0].type = "some_type_no_engine_knows";
  auto plan = MakePlan({}, snapshot({source}), settings());
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)[0].Desired.columns[0].type, "some_type_no_engine_knows");
  EXPECT_TRUE((*plan)[0].PrecisionIssues.empty());
  EXPECT_TRUE((*plan)[0].TypeConversionIssues.empty());
}

TEST(PlanTable, JSONFormKeepsItsListsAndOmissions) {
  // There is no target table, so data planning sets issues and flags but MakePlan still succeeds.
  auto plan = MakePlan({}, snapshot({table("t")}), settings("data"));
  ASSERT_TRUE(plan);
  PlanTable t = (*plan)[0];
  // Data planning stopped at the missing target; clear what it set.
  t.DataIssues.clear();
  t.WriteMode = domain::WriteMode::none;
  t.RequiredStructure = false;
  const std::string text = json::encodeRecord(t);
  // These lists are written as [] even when empty and the flag even when false, so a reader can
  // rely on finding the keys.
  for (const char* key : {"\"structure\":[]", "\"data\":[]", "\"structureIssues\":[]", "\"dataIssues\":[]",
                          "\"dataSql\":[]", "\"rows\":[]", "\"requiredStructure\":false"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
  // These keys are left out altogether while they have nothing to say.
  for (const char* key :
       {"\"target\"", "\"structureFieldIssues\"", "\"decimalPrecisionIssues\"", "\"typeConversionIssues\"",
        "\"writeMode\"", "\"nonTransactional\"", "\"preservableFields\"", "\"unmatchedSourceRows\""})
    EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
  EXPECT_TRUE(text.starts_with("{\"name\":\"t\",\"source\":{")) << text;

  // A second issue for the same column replaces the first: the map keeps one text for each column.
  addStructureFieldIssue(t, "id", "first");
  addStructureFieldIssue(t, "id", "second");
  EXPECT_EQ(t.StructureFieldIssues.at("id"), "second");
  // The empty fourth value does not appear in the expected JSON below, whereas the four filled
  // ones do.
  t.Structure.push_back({"新增字段 id", "ALTER TABLE x ADD id INT;", "id", "", "add"});
  t.WriteMode = domain::WriteMode::upsert;
  // add returns the index of the new change, and the cells before, after and written are then set
  // separately for that index. Columns are created on first use, so a change without a value in
  // one of them has no such key in its JSON.
  std::size_t change = t.Data.add("[\"n:1\"]", ChangeStatus::update);
  t.Data.before().set(change, t.Data.before().ensureColumn("id"), json::Value(1));
  t.Data.after().set(change, t.Data.after().ensureColumn("name"), json::Value("新"));
  t.Data.write().set(change, t.Data.write().ensureColumn("name"), json::Value("新"));
  // An insert without cells shows the difference between the parts: "after" and "write" are
  // written as {}, while "before" is missing.
  t.Data.add("#2", ChangeStatus::insert);
  const std::string full = json::encodeRecord(t);
  EXPECT_NE(full.find("\"structure\":[{\"label\":\"新增字段 id\",\"sql\":\"ALTER TABLE x ADD id INT;\",\"column\":"
                      "\"id\",\"change\":\"add\"}]"),
            std::string::npos)
      << full;
  EXPECT_NE(
      full.find("\"data\":[{\"key\":\"[\\\"n:1\\\"]\",\"status\":\"update\",\"before\":{\"id\":1},\"after\":{"
                "\"name\":\"新\"},\"write\":{\"name\":\"新\"}},{\"key\":\"#2\",\"status\":\"insert\",\"after\":{},"
                "\"write\":{}}]"),
      std::string::npos)
      << full;
  auto back = json::decodeRecord<PlanTable>(full);
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the encoded texts covers each field that is written, without needing an equality for
  // the plan types.
  EXPECT_EQ(json::encodeRecord(*back), full);
}

TEST(DataChanges, StatusesReadAsTheirEnumerators) {
  // A status of another version (or none) is read, and refused only when a
  // statement is built for it.
  auto changes = json::decodeRecord<DataChanges>(
      R"([{"key":"a","status":"insert","after":{},"write":{}},{"key":"b","status":"update","after":{},"write":{}},)"
      R"({"key":"c","status":"delete","after":{},"write":{}},{"key":"d","status":"Insert"},{"key":"e"}])");
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 5u);
  // Only the exact texts "insert" and "update" are recognised. "delete", "Insert" with a capital
  // and a missing status all become other.
  const ChangeStatus want[] = {ChangeStatus::insert, ChangeStatus::update, ChangeStatus::other, ChangeStatus::other,
                               ChangeStatus::other};
  for (std::size_t i = 0; i < changes->size(); ++i) EXPECT_EQ(changes->status(i), want[i]) << changes->key(i);
  // A status that was not recognised is written back as an empty text, and missing cells as {};
  // the original word is not kept.
  EXPECT_EQ(json::encodeRecord(*changes),
            R"([{"key":"a","status":"insert","after":{},"write":{}},)"
            R"({"key":"b","status":"update","after":{},"write":{}},)"
            R"({"key":"c","status":"","after":{},"write":{}},{"key":"d","status":"","after":{},"write":{}},)"
            R"({"key":"e","status":"","after":{},"write":{}}])");
  // An unknown text is tolerated, but a status that is not a string fails the decoding, with the
  // index of the entry in the message.
  auto number = json::decodeRecord<DataChanges>(R"([{"key":"a","status":1}])");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "JSON 字段 [0] 需要字符串。");
}

TEST(PlanConfig, WriteModesKeepTheirTexts) {
  // A mode the planner refuses stays in the plan as the request gave it.
  auto back =
      json::decodeRecord<PlanConfig>(R"({"Kind":"data","WriteModes":{"t":"merge","u":"","v":"truncate-insert"}})");
  ASSERT_TRUE(back) << back.error().message();
  // The value seen by code is other, while the text "merge" is kept beside it and written back
  // unchanged. An empty text is a separate case and means none.
  EXPECT_EQ(back->WriteModes->at("t"), domain::WriteMode::other);
  EXPECT_EQ(back->WriteModes->at("u"), domain::WriteMode::none);
  EXPECT_EQ(back->WriteModes->at("v"), domain::WriteMode::truncateInsert);
  const std::string text = json::encodeRecord(*back);
  EXPECT_NE(text.find(R"("WriteModes":{"t":"merge","u":"","v":"truncate-insert"})"), std::string::npos) << text;
}

TEST(PlanConfig, JSONFormUsesTheUntaggedNames) {
  PlanConfig c = settings("data");
  // The source engine and mode are set here and must be absent from the text below, as must the
  // empty target version.
  c.SourceEngine = domain::Engine::kingbaseES;
  c.SourceMode = "mysql";
  c.TargetVersion = "";
  c.PGReferenceOIDs = {{"pg-catalog-reference:{}", "16384"}};
  const std::string text = json::encodeRecord(c);
  // The whole text is compared, so the order of the keys and the nulls for unset values are fixed
  // too. A field added to the settings changes this string.
  EXPECT_EQ(text,
            "{\"Kind\":\"data\",\"TargetEngine\":\"openGauss\",\"TargetMode\":\"A\",\"TargetSchema\":\"public\","
            "\"Rule\":null,\"BuiltIn\":null,\"WriteModes\":null,\"ReferencedTargetTables\":null,"
            "\"pgReferenceOids\":{\"pg-catalog-reference:{}\":\"16384\"}}");
  auto back = json::decodeRecord<PlanConfig>(
      "{\"Kind\":\"data\",\"SourceEngine\":\"OceanBase\",\"TargetEngine\":\"openGauss\",\"WriteModes\":{\"t\":"
      "\"insert\"}}");
  ASSERT_TRUE(back);
  EXPECT_EQ(domain::engineName(back->SourceEngine), "");  // never read
  EXPECT_EQ(back->WriteModes->at("t").text(), "insert");
}

TEST(OpenGaussACompatibility, TrimsAndIgnoresCase) {
  // The engine is openGauss by default, so the first three checks vary only the mode: "ora" with
  // blanks around it and "oracle" count as mode A, "PG" does not.
  PlanConfig c = settings();
  c.TargetMode = "  ora ";
  EXPECT_TRUE(openGaussACompatibility(c));
  c.TargetMode = "oracle";
  EXPECT_TRUE(openGaussACompatibility(c));
  c.TargetMode = "PG";
  EXPECT_FALSE(openGaussACompatibility(c));
  // Mode "A" alone is not enough; the target engine has to be openGauss as well.
  c.TargetEngine = domain::Engine::kingbaseES;
  c.TargetMode = "A";
  EXPECT_FALSE(openGaussACompatibility(c));
}

TEST(MakePlan, GivenUpTablesPlanTheSameAsCopies) {
  // Rows on both sides, a source table twice and a target table twice: the
  // moving form must give every plan table what the copying form gives it.
  SnapshotTable orders = table("orders");
  orders.rows = domain::RowPage::fromRows({{{"id", json::Value(1)}}, {{"id", json::Value(2)}}});
  // Has the same name as the first table but another row, so exchanging or merging the two would
  // show in the encoded plan.
  SnapshotTable again = orders;
  again.rows = domain::RowPage::fromRows({{{"id", json::Value(3)}}});
  SnapshotTable other = table("other");
  other.rows = domain::RowPage::fromRows({{{"id", json::Value(9)}}});
  DbTable target;
  target.name = "orders";
  target.kind = "table";
  target.columns = orders.columns;
  target.indexes = orders.indexes;
  target.rows = domain::RowPage::fromRows({{{"id", json::Value(2)}}});
  // Must lose to the target listed after it; its comment would betray it in the output.
  DbTable earlier = target;
  earlier.comment = "earlier";
  for (const std::string kind : {"data", "structure"}) {
    const Snapshot s = snapshot({orders, again, other});
    const std::vector<DbTable> targets = {earlier, target};
    auto copied = MakePlan(targets, s, settings(kind));
    // The temporaries are built from copies, so the call may empty them while s and targets stay
    // intact for the copying form.
    auto moved = MakePlan(std::vector<DbTable>(targets), Snapshot(s), settings(kind));
    ASSERT_TRUE(copied && moved) << kind;
    // The two source tables of one name are not merged: orders, orders and other give three plan
    // tables.
    ASSERT_EQ(copied->size(), 3u) << kind;
    EXPECT_EQ(json::encodeRecord(*moved), json::encodeRecord(*copied)) << kind;
    // If the first plan table took the target's rows by moving them, the second would find none.
    // The size of 1 shows that the rows are still there.
    EXPECT_EQ((*moved)[1].Target->rows->size(), 1u) << kind << ": the target serves both tables of its name";
  }
}

}  // namespace
}  // namespace velk::planning
