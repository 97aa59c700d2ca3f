// Structure planning of one table: the exact DDL of a new table and of an
// existing one, the resizes it performs or declines, and the issues that
// block a table or leave one column alone.
#include "planning/structure_planning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tables.h"

namespace velk::planning {
namespace {

using domain::Column;
using domain::DbIndex;
using domain::DbTable;
using velk::testing::column;

// Builds a desired table and an optional current target in memory, runs planStructure on them and
// compares the full outcome: labels, SQL text, flags and issue texts. The outcome lands in three
// places that the tests read together: Structure holds the actions in running order,
// StructureIssues speaks for the whole table, and StructureFieldIssues is keyed by column name.
// Actions and issues can stand side by side, so a case that expects one often checks the other
// too. The tests share no state; each builds its own tables and config.
DbTable table(std::vector<Column> columns, std::vector<DbIndex> indexes = {}) {
  return velk::testing::table("t", std::move(columns), std::move(indexes));
}

// Source and target get the same engine, so no case here crosses engines. The empty default for
// mode leaves the compatibility mode unset, and the fixed schema is why the expected SQL names
// "s"."t".
PlanConfig settings(std::string engine, std::string mode = "") {
  PlanConfig c;
  c.Kind = domain::SyncKind::structure;
  c.TargetEngine = domain::engineFromName(engine);
  c.SourceEngine = domain::engineFromName(engine);
  c.TargetMode = std::move(mode);
  c.TargetSchema = "s";
  return c;
}

// planStructure writes its results into p, so the name, desired table and target must be filled in
// before the call. A std::nullopt target means the table does not exist yet. Source gets only its
// name here; its columns stay empty.
PlanTable planned(const DbTable& desired, const std::optional<DbTable>& target, const PlanConfig& config) {
  PlanTable p;
  p.Name = desired.name;
  p.Source.name = desired.name;
  p.Desired = desired;
  p.Target = target;
  planStructure(p, config);
  return p;
}

// Keeps the order of the plan, so comparing with a list catches a missing, extra or misplaced
// action alike.
std::vector<std::string> labels(const PlanTable& p) {
  std::vector<std::string> out;
  for (const StructureAction& a : p.Structure) out.push_back(a.Label);
  return out;
}

TEST(PlanStructure, NewTableWithKeyAndIndex) {
  const DbTable desired = table({column("a", "integer", false, true), column("b", "text")},
                                {{"t_pkey", {"a"}, true, true, false}, {"t_b", {"b"}, false, false, false}});
  PlanTable p = planned(desired, std::nullopt, settings("openGauss", "PG"));
  EXPECT_TRUE(p.StructureIssues.empty());
  // The key index t_pkey gets no action of its own, because it becomes the PRIMARY KEY clause of
  // CREATE TABLE. That leaves two actions for a table and two indexes. ASSERT stops the test here,
  // since the next lines read both elements.
  ASSERT_EQ(p.Structure.size(), 2u);
  EXPECT_EQ(p.Structure[0].Label, "新增表");
  EXPECT_EQ(p.Structure[0].SQL,
            "CREATE TABLE \"s\".\"t\" (\n  \"a\" INTEGER NOT NULL,\n  \"b\" TEXT,\n  PRIMARY KEY (\"a\")\n);");
  EXPECT_EQ(p.Structure[1].Label, "新增索引 t_b");
  EXPECT_EQ(p.Structure[1].SQL, "CREATE INDEX \"t_b\" ON \"s\".\"t\" (\"b\");");
  EXPECT_EQ(p.Structure[1].Index, "t_b");
  // The index needs no added column, because CREATE TABLE already makes b. The same index on an
  // existing table does list b, as the next test shows.
  EXPECT_TRUE(p.Structure[1].RequiresColumns.empty());
}

TEST(PlanStructure, ExistingTableGetsTheMissingColumnAndIndex) {
  const DbIndex index{"t_b", {"b"}, false, false, false};
  DbTable desired = table({column("a", "integer", false, true), column("b", "text")}, {index});
  const DbTable target = table({column("a", "integer", false, true)});
  PlanTable p = planned(desired, target, settings("KingbaseES"));
  EXPECT_TRUE(p.StructureIssues.empty());
  // The column has to come before the index, since CREATE INDEX on b fails while b is missing.
  ASSERT_EQ(labels(p), (std::vector<std::string>{"新增字段 b", "新增索引 t_b"}));
  EXPECT_EQ(p.Structure[0].SQL, "ALTER TABLE \"s\".\"t\" ADD COLUMN \"b\" TEXT;");
  EXPECT_EQ(p.Structure[0].Change, "add");
  EXPECT_EQ(p.Structure[1].RequiresColumns, std::vector<std::string>{"b"});

  // A NOT NULL column without a default cannot be added to a table that already holds rows. The
  // addition therefore turns into a field issue for b, while the index stays in the plan.
  desired.columns[1].nullable = false;
  p = planned(desired, target, settings("KingbaseES"));
  EXPECT_EQ(labels(p), std::vector<std::string>{"新增索引 t_b"});
  // at() throws when the key is missing, so an absent issue fails the test instead of comparing
  // with an empty text.
  EXPECT_EQ(p.StructureFieldIssues.at("b"), "字段 b 的定义需要手工调整");
}

TEST(PlanStructure, ResizesOrLeavesTheColumn) {
  // For decimals both sides of the point must fit. DECIMAL(10,2) has 8 integer digits:
  // DECIMAL(12,2) has 10 and DECIMAL(11,3) keeps 8, so both are resized, but DECIMAL(11,4) leaves
  // only 7 and is declined. TIMESTAMP(6) is accepted and TIMESTAMP(7) is not, as openGauss keeps
  // at most six fractional digits.
  struct Row {
    const char* engine;
    const char* mode;
    const char* from;
    const char* to;
    const char* sql;  // "" when the column gets the field issue
    // True for the shrinking rows, where stored values may be too long for the new type. It also
    // decides the expected label and the character limit below.
    bool optional;
    // True only for the shrink in mode A, where openGauss counts the length of VARCHAR in bytes.
    // In PG mode it counts characters.
    bool byteLimit;
  } rows[] = {
      {"openGauss", "PG", "VARCHAR(10)", "VARCHAR(20)", "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE VARCHAR(20);",
       false, false},
      {"OceanBase", "", "VARCHAR(10)", "VARCHAR(20)", "", false, false},
      {"openGauss", "A", "VARCHAR(20)", "VARCHAR(10)", "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE VARCHAR(10);",
       true, true},
      {"openGauss", "PG", "VARCHAR(20)", "VARCHAR(10)", "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE VARCHAR(10);",
       true, false},
      {"OceanBase", "", "VARCHAR(20)", "VARCHAR(10)", "", false, false},
      {"openGauss", "PG", "DECIMAL(10,2)", "DECIMAL(12,2)",
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE NUMERIC(12,2);", false, false},
      {"openGauss", "PG", "DECIMAL(10,2)", "DECIMAL(11,3)",
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE NUMERIC(11,3);", false, false},
      {"openGauss", "PG", "DECIMAL(10,2)", "DECIMAL(11,4)", "", false, false},
      {"OceanBase", "", "DECIMAL(10,2)", "DECIMAL(12,2)", "ALTER TABLE `s`.`t` MODIFY COLUMN `c` DECIMAL(12,2);", false,
       false},
      {"openGauss", "PG", "TIMESTAMP(3)", "TIMESTAMP(6)",
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"c\" TYPE TIMESTAMP(6);", false, false},
      {"openGauss", "PG", "TIMESTAMP(3)", "TIMESTAMP(7)", "", false, false},
      {"openGauss", "PG", "INTEGER", "TEXT", "", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.engine) + " " + r.from + " -> " + r.to);
    // The desired table comes first, so "to" is the wanted type and "from" is what the target has
    // now.
    PlanTable p = planned(table({column("c", r.to)}), table({column("c", r.from)}), settings(r.engine, r.mode));
    EXPECT_TRUE(p.StructureIssues.empty());
    if (std::string(r.sql).empty()) {
      EXPECT_TRUE(p.Structure.empty());
      // The issue quotes both types as declared, so a decimal stays DECIMAL here, while the
      // openGauss SQL spells it NUMERIC.
      EXPECT_EQ(p.StructureFieldIssues.at("c"),
                "字段 c 的定义需要手工调整：目标 " + std::string(r.from) + "，预期 " + r.to);
      continue;
    }
    ASSERT_EQ(p.Structure.size(), 1u);
    const StructureAction& a = p.Structure[0];
    EXPECT_EQ(a.Label, std::string(r.optional ? "缩小字段容量 c" : "扩大字段容量 c"));
    EXPECT_EQ(a.SQL, r.sql);
    EXPECT_EQ(a.Change, "modify");
    EXPECT_EQ(a.Optional, r.optional);
    // Both shrinking rows end at VARCHAR(10), hence the limit of 10. A widening carries 0, since
    // the values already stored still fit.
    EXPECT_EQ(a.CharacterLimit, r.optional ? 10 : 0);
    EXPECT_EQ(a.ByteLimit, r.byteLimit);
  }
  // A key column that differs in type is never resized.
  PlanTable p = planned(table({column("c", "VARCHAR(20)", false, true)}),
                        table({column("c", "VARCHAR(10)", false, true)}), settings("openGauss", "PG"));
  // This is the widening from VARCHAR(10) to VARCHAR(20) that the first row accepts. With c as the
  // key it leaves only a field issue.
  EXPECT_TRUE(p.Structure.empty());
  EXPECT_EQ(p.StructureFieldIssues.count("c"), 1u);
}

TEST(PlanStructure, TableIssues) {
  const PlanConfig og = settings("openGauss", "PG");
  // Key order.
  DbTable desired = table({column("a", "integer", false, true), column("b", "integer", false, true)},
                          {{"pk", {"a", "b"}, true, true, false}});
  DbTable target = desired;
  // The target starts as a copy of the desired table, so the order (b, a) against (a, b) is the
  // only difference that can raise the issue.
  target.indexes[0].columns = {"b", "a"};
  EXPECT_EQ(planned(desired, target, og).StructureIssues,
            std::vector<std::string>{"目标复合主键顺序或字段定义需要手工调整"});
  // Unique index on an existing table, same-named index with other columns, partial index.
  desired = table({column("a", "integer"), column("b", "integer")}, {{"u", {"a"}, true, false, false}});
  target = table({column("a", "integer"), column("b", "integer")});
  // Creating a unique index fails if the existing rows hold duplicates, so it is left to be done
  // by hand.
  EXPECT_EQ(planned(desired, target, og).StructureIssues, std::vector<std::string>{"索引 u 的差异需要手工处理"});
  desired.indexes = {{"i", {"a"}, false, false, false}};
  target.indexes = {{"i", {"b"}, false, false, false}};
  // Indexes are matched by name: i exists on b, so a CREATE INDEX for i on a would clash with it.
  EXPECT_EQ(planned(desired, target, og).StructureIssues, std::vector<std::string>{"索引 i 的差异需要手工处理"});
  desired.indexes = {{"p", {"a"}, false, false, true}};
  // The target is absent here, so the refusal comes from the index definition itself and not from
  // a difference. Even a new table is blocked by it.
  EXPECT_EQ(planned(desired, std::nullopt, og).StructureIssues, std::vector<std::string>{"索引 p 的定义需要手工处理"});
  // A foreign key of a new table: CREATE TABLE is listed, the table is blocked.
  desired.indexes.clear();
  desired.foreignKeys = {{"fk", {"a"}, "s", "other", {"id"}}};
  PlanTable p = planned(desired, std::nullopt, og);
  // The plan still lists an action although the table is blocked, so a caller has to look at
  // StructureIssues before running anything.
  EXPECT_EQ(labels(p), std::vector<std::string>{"新增表"});
  EXPECT_EQ(p.StructureIssues, std::vector<std::string>{"来源表含有需要手工处理的外键依赖"});
  // Views and objects of another kind.
  DbTable view;
  view.name = "t";
  view.kind = "view";
  view.definition = "SELECT 1";
  // Equal definitions raise nothing, even though the view has no columns. An ordinary table
  // without columns is an issue, as the last case shows.
  EXPECT_TRUE(planned(view, view, og).StructureIssues.empty());
  DbTable changed = view;
  changed.definition = "SELECT 2";
  EXPECT_EQ(planned(view, changed, og).StructureIssues, std::vector<std::string>{"视图定义存在差异，需要手工处理"});
  // A missing view gets the same issue as a changed one.
  EXPECT_EQ(planned(view, std::nullopt, og).StructureIssues,
            std::vector<std::string>{"视图定义存在差异，需要手工处理"});
  DbTable foreign = table({column("a", "integer")});
  foreign.kind = "foreign-table";
  // As the desired side, a foreign table is planned like an ordinary new table. As the existing
  // target of an ordinary table it is a conflict of kinds.
  EXPECT_EQ(labels(planned(foreign, std::nullopt, og)), std::vector<std::string>{"新增表"});
  EXPECT_EQ(planned(table({column("a", "integer")}), foreign, og).StructureIssues,
            std::vector<std::string>{"目标已有不同类型的同名对象"});
  EXPECT_EQ(planned(table({}), std::nullopt, og).StructureIssues, std::vector<std::string>{"包中缺少表字段"});
}

TEST(PlanStructure, ColumnDefinitions) {
  struct Row {
    const char* engine;
    const char* mode;
    Column column;
    const char* want;  // the CREATE TABLE entry, or the issue
  };
  Column autoKey = column("id", "BIGINT", false, true);
  autoKey.identity = "auto_increment";
  // Copied after identity is set, so it differs from autoKey only by the extra default.
  Column autoDefault = autoKey;
  autoDefault.defaultValue = "0";
  Column empty = column("e", "VARCHAR(5)");
  // Defaults are held as SQL text, so this is a literal of two quote characters. Mode A turns it
  // into NULL and is refused; PG mode keeps it.
  empty.defaultValue = "''";
  Column generated = column("g", "integer");
  generated.generated = true;
  Column identity = column("id", "integer", false, true);
  identity.identity = "always";
  Column serial = column("id", "integer", false, true);
  // The default names a sequence of the source, and the column is not marked as owning it, so the
  // expression is not carried over.
  serial.defaultValue = "nextval('t_id_seq'::regclass)";
  Column stamped = column("at", "TIMESTAMP(3)", false);
  stamped.defaultValue = "CURRENT_TIMESTAMP(3)";
  const Row rows[] = {
      {"OceanBase", "", autoKey, "`id` BIGINT NOT NULL AUTO_INCREMENT"},
      {"OceanBase", "", autoDefault, "自增字段 id 含额外默认值，需要手工处理"},
      {"openGauss", "A", empty, "目标兼容模式会将字段 e 的空字符串默认值写成 NULL"},
      {"openGauss", "PG", empty, "\"e\" VARCHAR(5) DEFAULT ''"},
      {"openGauss", "PG", generated, "生成字段 g 需要手工处理"},
      {"openGauss", "PG", identity, "标识字段 id 的生成方式需要手工处理"},
      {"KingbaseES", "", serial, "字段 id 的默认值表达式需要手工核对"},
      {"KingbaseES", "", column("j", "JSON"), "字段 j 的金仓 JSON 缺少原生目录类型，请重新采集来源结构"},
      {"openGauss", "PG", column("x", "GEOGRAPHY"), "字段 x 的目标类型 GEOGRAPHY 需要手工核对"},
      {"openGauss", "PG", stamped, "\"at\" TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    PlanTable p = planned(table({r.column}), std::nullopt, settings(r.engine, r.mode));
    const std::string want = r.want;
    // The plan picks the branch, not the row. A wrong outcome still fails, because an issue text
    // is then compared with a column definition or the reverse.
    if (!p.StructureIssues.empty()) {
      EXPECT_EQ(p.StructureIssues, std::vector<std::string>{want});
      continue;
    }
    ASSERT_EQ(p.Structure.size(), 1u);
    // The newline and two spaces tie the match to the start of an entry. What follows is left
    // open, since a key column is followed by a comma and the PRIMARY KEY line and a lone column
    // is not.
    EXPECT_NE(p.Structure[0].SQL.find("\n  " + want), std::string::npos) << p.Structure[0].SQL;
  }
  // auto_increment on a column that is not the first key column.
  Column second = column("n", "BIGINT", false);
  // n is not part of the key at all. MySQL-style engines accept AUTO_INCREMENT only on a column
  // that leads a key.
  second.identity = "auto_increment";
  PlanTable p = planned(table({column("a", "integer", false, true), second}), std::nullopt, settings("OceanBase"));
  EXPECT_EQ(p.StructureIssues, std::vector<std::string>{"字段 n 的自增定义需要主键前缀，请手工核对"});
}

TEST(ColumnQualifiersEqual, NullDefaultOnlyForNullableColumns) {
  Column a = column("c", "integer");
  Column b = a;
  // For a nullable column, DEFAULT NULL means the same as no default, so the two compare equal.
  b.defaultValue = "NULL";
  EXPECT_TRUE(columnQualifiersEqual(domain::Engine::openGauss, a, b));
  // Both columns change together, so nullability itself still matches. What differs now is a NULL
  // default on a NOT NULL column against no default.
  a.nullable = b.nullable = false;
  EXPECT_FALSE(columnQualifiersEqual(domain::Engine::openGauss, a, b));
  // Refused defaults are equal only as the same text.
  a.defaultValue = " nextval('x'::regclass)";
  // The spaces sit at opposite ends of the two texts, so equality shows that both ends are trimmed
  // before comparing.
  b.defaultValue = "nextval('x'::regclass) ";
  EXPECT_TRUE(columnQualifiersEqual(domain::Engine::openGauss, a, b));
  b.defaultValue = "nextval('y'::regclass)";
  EXPECT_FALSE(columnQualifiersEqual(domain::Engine::openGauss, a, b));
}

}  // namespace
}  // namespace velk::planning
