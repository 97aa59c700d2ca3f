// Owned sequences of a new KingbaseES table, the optional drops, and the
// selection of the actions that run, checked against a fresh plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planning/owned_sequences.h"
#include "planning/statements.h"
#include "planning/structure_planning.h"
#include "planning/structure_selection.h"
#include "planning/verification.h"
#include "support/tables.h"

namespace velk::planning {
namespace {

using domain::Column;
using domain::DbIndex;
using domain::DbTable;
using velk::testing::column;
using velk::testing::table;

// Follows a plan through the steps after planning: choosing the actions, turning them into
// statements and checking the table read back afterwards. The choice lives in
// config.StructureColumns under the table name and has to be set before SelectedStructureActions,
// BuildChanges or VerifyTable is called; all three refuse a bad choice with the same message.
// Scenario holds one plan together with its tables and config, so that a test can alter a single
// piece and watch the effect. The sequence and drop tests look at the plan itself, which `planned`
// makes from tables in memory.
PlanConfig settings(std::string source, std::string target) {
  PlanConfig c;
  c.Kind = domain::SyncKind::structure;
  c.SourceEngine = domain::engineFromName(source);
  c.TargetEngine = domain::engineFromName(target);
  c.TargetSchema = "s";
  return c;
}

// The later calls receive only this object and the config, so it has to hold the source, desired
// and target sides. Source gets the desired columns, as if nothing had been converted on the way.
PlanTable planned(const DbTable& desired, const std::optional<DbTable>& target, const PlanConfig& config) {
  PlanTable p;
  p.Name = desired.name;
  p.Source.name = desired.name;
  p.Source.columns = desired.columns;
  p.Desired = desired;
  p.Target = target;
  planStructure(p, config);
  return p;
}

// A column that qualifies for a new owned sequence: an integer key, a nextval default and the
// ownership mark. Tests change one of these at a time to show that it is needed.
Column serial(std::string type = "bigint") {
  Column c = column("id", std::move(type), false, true);
  c.defaultValue = "nextval('orders_id_seq'::regclass)";
  c.ownedSequence = true;
  return c;
}

TEST(OwnedSequences, NameDependsOnBothNames) {
  // The full name is pinned because planning again must produce the same name for the same column;
  // otherwise a fresh plan would not match the reviewed one.
  EXPECT_EQ(ownedSequenceName("orders", "order_id"), "velk_seq_994db9ff621a457ba62270014bfc26b0");
  EXPECT_NE(ownedSequenceName("lines", "order_id"), ownedSequenceName("orders", "order_id"));
  // Both pairs join to "abc", so a name built from the plain concatenation would give two columns
  // the same sequence.
  EXPECT_NE(ownedSequenceName("a", "bc"), ownedSequenceName("ab", "c"));
}

TEST(OwnedSequences, NewKingbaseTableCreatesAndBindsItsSequence) {
  const PlanConfig kb = settings("KingbaseES", "KingbaseES");
  const DbTable desired = table("orders", {serial(), column("note", "text")});
  PlanTable p = planned(desired, std::nullopt, kb);
  // StructureIssues[0] is evaluated only when the assertion fails, and then the list has an entry.
  ASSERT_TRUE(p.StructureIssues.empty()) << p.StructureIssues[0];
  // The order is forced by the dependencies. The sequence must exist before the default that calls
  // it, and OWNED BY needs the table and its column, so it comes last.
  ASSERT_EQ(p.Structure.size(), 3u);
  const std::string seq = "\"s\".\"" + ownedSequenceName("orders", "id") + "\"";
  EXPECT_EQ(p.Structure[0].Label, "新增自增序列 id");
  EXPECT_EQ(p.Structure[0].SQL, "CREATE SEQUENCE " + seq + " START WITH 1 INCREMENT BY 1;");
  // The column name goes into SequenceColumn while Column stays empty, so this action does not
  // read as a change to the column id itself.
  EXPECT_EQ(p.Structure[0].SequenceColumn, "id");
  EXPECT_TRUE(p.Structure[0].Column.empty());
  // The default names the new sequence, not orders_id_seq from the source. The pg_catalog prefixes
  // and the schema in the literal keep it independent of the search path.
  EXPECT_EQ(p.Structure[1].SQL,
            "CREATE TABLE \"s\".\"orders\" (\n  \"id\" BIGINT NOT NULL DEFAULT pg_catalog.nextval('" +
                std::string("\"s\".\"") + ownedSequenceName("orders", "id") +
                "\"'::pg_catalog.regclass),\n  \"note\" TEXT,\n  PRIMARY KEY (\"id\")\n);");
  EXPECT_EQ(p.Structure[2].Label, "绑定自增序列 id");
  EXPECT_EQ(p.Structure[2].SQL, "ALTER SEQUENCE " + seq + " OWNED BY \"s\".\"orders\".\"id\";");
  EXPECT_TRUE(p.UsesNewOwnedSequences(kb));
  PlanConfig data = kb;
  data.Kind = domain::SyncKind::data;
  // The plan is the same, only the kind of sync differs: a data sync does not create the sequence.
  EXPECT_FALSE(p.UsesNewOwnedSequences(data));

  // An existing table: the two sequence defaults compare equal whatever they name.
  DbTable existing = desired;
  existing.columns[0].defaultValue = "nextval('other_seq'::regclass)";
  PlanTable again = planned(desired, existing, kb);
  // Creating and binding belong to a new table. Against an existing one the equal columns leave
  // nothing to do, so no sequence is reported either.
  EXPECT_TRUE(again.Structure.empty());
  EXPECT_TRUE(again.StructureIssues.empty());
  EXPECT_FALSE(again.UsesNewOwnedSequences(kb));
  EXPECT_TRUE(newStructureColumnsEqual(desired.columns[0], existing.columns[0], kb));
  Column plain = existing.columns[0];
  // Without the mark and with a constant default, this side is no longer a sequence column, and
  // the comparison fails.
  plain.ownedSequence = false;
  plain.defaultValue = "0";
  EXPECT_FALSE(newStructureColumnsEqual(desired.columns[0], plain, kb));
}

TEST(OwnedSequences, OnlyMarkedIntegerColumnsBetweenKingbaseServers) {
  // Each rejected row breaks one condition: the target is not KingbaseES, the mark is missing, the
  // type is not an integer, or the column is an identity.
  Column unmarked = serial();
  unmarked.ownedSequence = false;
  Column identity = serial();
  identity.identity = "always";
  const struct {
    Column c;
    PlanConfig config;
  } rows[] = {
      {serial(), settings("KingbaseES", "openGauss")},
      {unmarked, settings("KingbaseES", "KingbaseES")},
      {serial("numeric"), settings("KingbaseES", "KingbaseES")},
      {identity, settings("KingbaseES", "KingbaseES")},
  };
  for (const auto& r : rows) EXPECT_FALSE(kingbaseOwnedSequence(r.c, r.config)) << r.c.type;
  // Without the mark, the nextval default falls under the ordinary rule for default expressions,
  // which blocks the table.
  PlanTable p = planned(table("orders", {unmarked}), std::nullopt, settings("KingbaseES", "KingbaseES"));
  EXPECT_EQ(p.StructureIssues, std::vector<std::string>{"字段 id 的默认值表达式需要手工核对"});
}

TEST(PlanColumnDrops, OfferedOnlyForPlainColumns) {
  const DbTable desired = table("t", {column("a", "integer", false, true)}, {{"pk", {"a"}, true, true, false}});
  // This column has no index. Its default alone is enough to keep the drop from being offered.
  Column defaulted = column("d", "integer");
  defaulted.defaultValue = "nextval('x'::regclass)";
  const DbTable target =
      table("t", {column("a", "integer", false, true), column("b", "text"), column("i", "text"), defaulted},
            {{"pk", {"a"}, true, true, false}, {"t_i", {"i"}, false, false, false}});
  PlanTable p = planned(desired, target, settings("KingbaseES", "KingbaseES"));
  // The target has three extra columns, but only b is free of an index and a default, so only b
  // gets an action.
  ASSERT_EQ(p.Structure.size(), 1u);
  EXPECT_EQ(p.Structure[0].Label, "删除字段 b");
  EXPECT_EQ(p.Structure[0].SQL, "ALTER TABLE \"s\".\"t\" DROP COLUMN \"b\";");
  EXPECT_EQ(p.Structure[0].Change, "drop");
  // A drop destroys data, so it is marked optional and does not run unless it is chosen.
  EXPECT_TRUE(p.Structure[0].Optional);
  EXPECT_EQ(p.StructureFieldIssues.at("i"), "字段有索引、约束或生成定义，需要先在目标库核对");
  EXPECT_EQ(p.StructureFieldIssues.at("d"), "字段有索引、约束或生成定义，需要先在目标库核对");

  DbTable oceanDesired = desired, oceanTarget = target;
  // Both sides get the same type, so the key column adds no difference of its own.
  oceanDesired.columns[0].type = oceanTarget.columns[0].type = "INT";
  PlanTable ocean = planned(oceanDesired, oceanTarget, settings("OceanBase", "OceanBase"));
  EXPECT_TRUE(ocean.Structure.empty());
  // Even b, which can be dropped on KingbaseES, gets only a field issue on OceanBase.
  for (const char* name : {"b", "i", "d"}) EXPECT_EQ(ocean.StructureFieldIssues.at(name), "此字段只能在目标库手工删除");
}

// Target a, b, c, v; desired a, b (widened), d (added), v (shrunk) and an
// index on d. Drops c, shrinks v.
struct Scenario {
  PlanConfig config = settings("openGauss", "openGauss");
  DbTable desired = table(
      "t",
      {column("a", "integer", false, true), column("b", "VARCHAR(20)"), column("d", "text"), column("v", "VARCHAR(5)")},
      {{"pk", {"a"}, true, true, false}, {"t_d", {"d"}, false, false, false}});
  // Tests edit these columns by position: 0 is a, 1 is b, 2 is c and 3 is v.
  DbTable target = table("t",
                         {column("a", "integer", false, true), column("b", "VARCHAR(10)"), column("c", "text"),
                          column("v", "VARCHAR(10)")},
                         {{"pk", {"a"}, true, true, false}});
  // Must stay the last member, because members are initialized in the order of their declaration
  // and this one reads the other three. Later edits to config, desired or target do not change the
  // plan.
  PlanTable reviewed = planned(desired, target, config);
};

std::vector<std::string> labelsOf(const std::vector<StructureAction>& actions) {
  std::vector<std::string> out;
  for (const StructureAction& a : actions) out.push_back(a.Label);
  return out;
}

TEST(SelectedStructureActions, WithoutAChoiceOnlyMandatoryActionsRun) {
  Scenario s;
  // Column changes follow the order of the desired columns (b, d, v), then come the indexes, and
  // drops are last. Other tests rely on the drop of c being at the end.
  ASSERT_EQ(labelsOf(s.reviewed.Structure),
            (std::vector<std::string>{"扩大字段容量 b", "新增字段 d", "缩小字段容量 v", "新增索引 t_d", "删除字段 c"}));
  // StructureColumns has no entry for t here. The shrink of v and the drop of c are optional, so
  // both are left out.
  auto selected = SelectedStructureActions(s.reviewed, s.config);
  ASSERT_TRUE(selected) << selected.error().message();
  EXPECT_EQ(labelsOf(*selected), (std::vector<std::string>{"扩大字段容量 b", "新增字段 d", "新增索引 t_d"}));
}

TEST(SelectedStructureActions, ChosenColumnsRunExactly) {
  Scenario s;
  // A choice replaces the default instead of adding to it, so the widening of b and the addition
  // of d no longer run. The result keeps the order of the plan, with v before c, not the order of
  // the choice.
  s.config.StructureColumns["t"] = {"c", "v"};
  auto selected = SelectedStructureActions(s.reviewed, s.config);
  ASSERT_TRUE(selected) << selected.error().message();
  EXPECT_EQ(labelsOf(*selected), (std::vector<std::string>{"缩小字段容量 v", "删除字段 c"}));
  // Choosing d also brings in index t_d, which depends on that column.
  s.config.StructureColumns["t"] = {"d"};
  EXPECT_EQ(labelsOf(*SelectedStructureActions(s.reviewed, s.config)),
            (std::vector<std::string>{"新增字段 d", "新增索引 t_d"}));
  // An empty list is not the same as no entry: it means that nothing was chosen, so even the
  // mandatory actions stay out.
  s.config.StructureColumns["t"] = {};
  EXPECT_TRUE(SelectedStructureActions(s.reviewed, s.config)->empty());
}

TEST(SelectedStructureActions, RefusesWhatWasNotReviewed) {
  const std::string stale = "字段 c 的变更不在已核对的计划中，请重新比对";
  {
    Scenario s;  // The target column changed since the comparison.
    // The reviewed plan shrinks v from 10 to 5, but from VARCHAR(3) a fresh plan would widen it to
    // 5. The actions no longer agree.
    s.reviewed.Target->columns[3].type = "VARCHAR(3)";
    s.config.StructureColumns["t"] = {"v"};
    auto selected = SelectedStructureActions(s.reviewed, s.config);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().message(), "字段 v 的变更不在已核对的计划中，请重新比对");
  }
  {
    Scenario s;  // Listed twice.
    s.config.StructureColumns["t"] = {"c", "c"};
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(), stale);
  }
  {
    Scenario s;  // The reviewed plan lacks the action.
    // Removes the drop of c, which is the last action. A fresh plan still has it, so an action
    // must be in both plans to run.
    s.reviewed.Structure.pop_back();
    s.config.StructureColumns["t"] = {"c"};
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(), stale);
  }
  {
    Scenario s;  // A column without any action.
    // Column a is equal on both sides. Naming it is an error and is not silently ignored.
    s.config.StructureColumns["t"] = {"a"};
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(),
              "字段 a 的变更不在已核对的计划中，请重新比对");
  }
  {
    Scenario s;
    // A recorded table issue stops the selection even when no columns were chosen.
    s.reviewed.StructureIssues = {"x"};
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(), "结构计划包含需要手工处理的变更");
    s.reviewed.StructureIssues.clear();
    // The recorded issues are empty again, so these two can only come from planning afresh. Both
    // are reported, joined into one message.
    s.reviewed.Desired.indexes.push_back({"u1", {"b"}, true, false, false});
    s.reviewed.Desired.indexes.push_back({"u2", {"b"}, true, false, false});
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(),
              "索引 u1 的差异需要手工处理。索引 u2 的差异需要手工处理");
  }
  {
    Scenario s;
    s.reviewed.Name = "other";
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(), "同步对象或目标范围无效");
    // Restores the name, so that the next error comes from the flag alone.
    s.reviewed.Name = "t";
    s.config.PreserveLocalFields["t"] = true;
    EXPECT_EQ(SelectedStructureActions(s.reviewed, s.config).error().message(), "保留目标本地字段仅适用于数据同步");
  }
}

// The statements of a structure table are the selected actions' SQL as
// planned, unbound and unchecked by row counts; on OceanBase outside the
// transaction.
TEST(StructureStatements, AreTheSelectedActionsExactly) {
  Scenario s;
  s.config.StructureColumns["t"] = {"c", "d"};
  auto statements = BuildChanges(s.reviewed, s.config);
  ASSERT_TRUE(statements) << statements.error().message();
  std::vector<std::string> sql;
  for (const Statement& st : *statements) {
    sql.push_back(st.SQL);
    EXPECT_TRUE(st.Args.empty());
    EXPECT_FALSE(st.ExpectAffected);
    // openGauss can roll back DDL, so these statements may run inside the transaction. OceanBase
    // commits implicitly on DDL, which is why its statements below are marked.
    EXPECT_FALSE(st.NonTransactional);
  }
  EXPECT_EQ(sql, (std::vector<std::string>{"ALTER TABLE \"s\".\"t\" ADD COLUMN \"d\" TEXT;",
                                           "CREATE INDEX \"t_d\" ON \"s\".\"t\" (\"d\");",
                                           "ALTER TABLE \"s\".\"t\" DROP COLUMN \"c\";"}));

  const PlanConfig ocean = settings("OceanBase", "OceanBase");
  PlanTable created = planned(table("n", {column("a", "INT", false, true)}, {{"PRIMARY", {"a"}, true, true, false}}),
                              std::nullopt, ocean);
  auto oceanStatements = BuildChanges(created, ocean);
  ASSERT_TRUE(oceanStatements) << oceanStatements.error().message();
  ASSERT_EQ(oceanStatements->size(), created.Structure.size());
  // Without this check an empty result would skip the loop and pass.
  ASSERT_FALSE(oceanStatements->empty());
  for (std::size_t i = 0; i < oceanStatements->size(); ++i) {
    EXPECT_EQ((*oceanStatements)[i].SQL, created.Structure[i].SQL);
    EXPECT_TRUE((*oceanStatements)[i].NonTransactional);
  }

  s.config.StructureColumns["t"] = {"a"};
  EXPECT_EQ(BuildChanges(s.reviewed, s.config).error().message(), "字段 a 的变更不在已核对的计划中，请重新比对");
}

// A read-back target is held against the target with the chosen changes: a
// chosen drop that did not happen, a skipped addition that did, a shrink
// that did not.
TEST(StructureVerification, HoldsTheTargetToTheChosenChanges) {
  Scenario s;
  s.config.StructureColumns["t"] = {"c", "v"};
  DbTable after = s.target;
  // Removing c at position 2 moves v from 3 to 2, so the next line reaches v only after this step.
  after.columns.erase(after.columns.begin() + 2);
  after.columns[2].type = "VARCHAR(5)";
  // Passes although b is still VARCHAR(10) and d is missing: neither was chosen, so both are
  // expected as they were.
  EXPECT_TRUE(VerifyTable(s.reviewed, s.config, after));

  // The untouched target also has v unshrunk, but the column that should be gone is reported
  // first.
  EXPECT_EQ(VerifyTable(s.reviewed, s.config, s.target).error().message(), "目标字段 c 存在，与选定的结构变更不一致");
  DbTable added = after;
  // The desired table has d, yet its addition was not chosen, so finding it counts as a mismatch.
  added.columns.push_back(column("d", "text"));
  EXPECT_EQ(VerifyTable(s.reviewed, s.config, added).error().message(), "目标字段 d 存在，与选定的结构变更不一致");
  DbTable unshrunk = after;
  unshrunk.columns[2].type = "VARCHAR(10)";
  EXPECT_EQ(VerifyTable(s.reviewed, s.config, unshrunk).error().message(), "目标字段 v 的定义与预期不一致");
  DbTable view = after;
  view.kind = "view";
  EXPECT_EQ(VerifyTable(s.reviewed, s.config, view).error().message(), "写入后未找到预期类型的目标对象");

  s.config.StructureColumns["t"] = {"a"};
  EXPECT_EQ(VerifyTable(s.reviewed, s.config, after).error().message(), "字段 a 的变更不在已核对的计划中，请重新比对");
}

TEST(SelectedStructureMetadata, DescribesTheTableAfterTheActions) {
  PlanTable p;
  // The plan is filled in by hand and planStructure is not called, so the result depends only on
  // the actions passed in.
  p.Name = "t";
  p.Target = table("t", {column("a", "integer"), column("b", "integer"), column("c", "integer")});
  p.Desired = table("t", {column("a", "integer"), column("b", "integer"), column("d", "integer")},
                    {{"t_d", {"d"}, false, false, false}});
  StructureAction drop{.Label = "删除字段 c", .Column = "c", .Change = "drop"};
  StructureAction add{.Label = "新增字段 d", .Column = "d", .Change = "add"};
  StructureAction index{.Label = "新增索引 t_d", .Index = "t_d"};
  auto names = [](const DbTable& t) {
    std::vector<std::string> out;
    for (const Column& c : t.columns) out.push_back(c.name);
    return out;
  };
  // Returns the expected table and the names that must not be in it. The drop moves c to the
  // second, while d and its index join the first.
  auto [expected, absent] = selectedStructureMetadata({drop, add, index}, p);
  EXPECT_EQ(names(expected), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(absent, std::set<std::string>{"c"});
  ASSERT_EQ(expected.indexes.size(), 1u);
  // With no actions the expected table is the current target. Column d is wanted but was not
  // added, so it has to be absent; c remains, since its drop did not run.
  auto [unchanged, missing] = selectedStructureMetadata({}, p);
  EXPECT_EQ(names(unchanged), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(missing, std::set<std::string>{"d"});
  EXPECT_TRUE(unchanged.indexes.empty());
}

}  // namespace
}  // namespace velk::planning
