// Data-change planning end to end on small tables: row preparation, key
// matching per write mode, unique-key checks and ordering, the statements
// per engine, verification and fingerprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "planning/data_planning.h"
#include "planning/local_fields.h"
#include "planning/row_keys.h"
#include "planning/row_preparation.h"
#include "planning/statements.h"
#include "planning/verification.h"
#include "support/tables.h"
#include "types/data_columns.h"

namespace velk::planning {
namespace {

using domain::Column;
using domain::Engine;
using domain::Row;
using velk::testing::column;

// Cells are assigned one by one, so a name given twice keeps its last value. A column left out of
// the list is absent from the row, which is not the same as a cell given as nullptr: the tests
// below rely on both forms.
Row row(std::initializer_list<std::pair<const char*, json::Value>> cells) {
  Row r;
  for (const auto& [k, v] : cells) r[k] = v;
  return r;
}

// Fixes the width at 64 bits, the type in which the statement tests expect integer arguments back,
// as in std::int64_t{7}.
json::Value n(std::int64_t i) { return json::Value(i); }

// The input of one planning run, with defaults for a keyed table of three columns and an empty
// target. A test sets the fields that matter to it and then calls config() and table(). Both build
// their result anew on each call, so a field changed between two runs takes effect in the second.
struct Fixture {
  std::string engine = "openGauss";
  std::vector<Column> columns = {column("id", "INTEGER", false, true), column("a", "VARCHAR(20)"),
                                 column("u", "INTEGER")};
  std::vector<Column> targetColumns;  // empty: the same as columns
  std::vector<domain::DbIndex> indexes;
  std::vector<Row> source;
  // Two kinds of empty: an engaged, empty list says that the target was read and holds no rows,
  // while reset() says that its rows were not read. Upsert accepts the first and refuses the
  // second.
  std::optional<std::vector<Row>> target = std::vector<Row>{};
  // Left empty, no entry is put in WriteModes and the planner settles on upsert.
  std::string mode;
  // The target's compatibility mode. With "A" an empty string is refused for a VARCHAR column,
  // because that mode would store it as NULL.
  std::string targetMode;

  // Both sides get the same engine. A test that needs two different engines builds its PlanConfig
  // by hand.
  PlanConfig config() const {
    PlanConfig c;
    c.Kind = domain::SyncKind::data;
    c.SourceEngine = domain::engineFromName(engine);
    c.TargetEngine = domain::engineFromName(engine);
    c.TargetMode = targetMode;
    c.TargetSchema = "s";
    // The mode travels as undecoded text, keyed by the table name "t". A name that is no mode,
    // such as "merge", therefore reaches the planner, and the refusal under test comes from there.
    if (!mode.empty())
      c.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{"t", Decoded<domain::WriteMode>(mode)}};
    return c;
  }
  // Builds the state before planning: source and target are filled in, while the changes and
  // statements are left for planData or for a test to add.
  PlanTable table() const {
    PlanTable t;
    t.Name = "t";
    t.Source.name = "t";
    t.Source.kind = "table";
    t.Source.columns = columns;
    t.Source.rows = domain::RowPage::fromRows(source);
    domain::DbTable dt;
    dt.name = "t";
    dt.kind = "table";
    dt.columns = targetColumns.empty() ? columns : targetColumns;
    dt.indexes = indexes;
    // Without this assignment dt.rows stays unset, which keeps "not read" apart from an empty
    // page.
    if (target) dt.rows = domain::RowPage::fromRows(*target);
    t.Target = dt;
    // The desired structure equals the present one, so only data is left to plan.
    t.Desired = dt;
    return t;
  }
};

// The table is kept even when planning is refused, since tests also look at the write mode and the
// statements after a refusal. An empty error means that planning succeeded.
struct Planned {
  PlanTable table;
  std::string error;
};

// planData changes the table it is given. It gets a fresh one from f.table(), so the fixture stays
// as it was and can be adjusted and planned again.
Planned plan(const Fixture& f) {
  Planned p{f.table(), ""};
  if (Status done = planData(p.table, domain::engineFromName(f.engine), "", f.config()); !done)
    p.error = done.error().message();
  return p;
}

// Sends one row per case through the whole of planData and compares the exact message. The target
// holds no rows, so an accepted row would simply be inserted and an error can only stem from the
// row and the two column lists.
TEST(RowPreparation, RefusalsAndAcceptances) {
  struct Case {
    const char* what;
    std::vector<Column> source;
    std::vector<Column> target;
    Row row;
    std::string targetMode;
    std::string error;  // "" accepted
  };
  // The key column that both sides share. It is the same in all cases, which leaves the extra
  // column as the sole cause of a refusal.
  const std::vector<Column> base = {column("id", "INTEGER", false, true)};
  // Returns a copy of base with the extra columns behind it; base itself is not touched.
  auto with = [&](std::vector<Column> extra) {
    std::vector<Column> all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  Column generated = column("g", "INTEGER");
  generated.generated = true;
  // Not nullable, but with a default that the database evaluates. A source without this column is
  // accepted, whereas the same situation without a default ends in the message about a required
  // value.
  Column seq = column("s", "INTEGER", false);
  seq.defaultValue = "nextval('seq')";
  // Some types are judged by the value and not by the type alone. 0.5 is a power of two and keeps
  // its value in a REAL, 0.1 has no exact binary form and is refused; 70000 lies above 32767, the
  // largest SMALLINT. CHAR pads with blanks, so the trailing blank of "ab " could not be told from
  // padding afterwards, while "ab" passes.
  const std::vector<Case> cases = {
      {"undeclared source column", base, with({column("x", "INTEGER")}), row({{"id", n(1)}, {"x", n(2)}}), "",
       "来源数据包含未声明的字段 x"},
      {"target lacks the column", with({column("x", "INTEGER")}), base, row({{"id", n(1)}, {"x", n(2)}}), "",
       "目标缺少字段 x，请先同步表结构"},
      {"generated target column", with({column("g", "INTEGER")}), with({generated}), row({{"id", n(1)}, {"g", n(2)}}),
       "", "目标字段 g 的值由数据库生成，需要先核对生成逻辑"},
      {"null into not null", with({column("x", "INTEGER", false)}), with({column("x", "INTEGER", false)}),
       row({{"id", n(1)}, {"x", nullptr}}), "", "目标字段 x 需要非空值"},
      {"trailing blank into CHAR", with({column("x", "VARCHAR(5)")}), with({column("x", "CHAR(5)")}),
       row({{"id", n(1)}, {"x", "ab "}}), "", "字段 x 的来源类型 VARCHAR(5 CHAR) 与目标类型 CHAR(5) 不兼容"},
      {"no trailing blank into CHAR", with({column("x", "VARCHAR(5)")}), with({column("x", "CHAR(5)")}),
       row({{"id", n(1)}, {"x", "ab"}}), "", ""},
      {"0.5 survives a narrower float", with({column("x", "DOUBLE PRECISION")}), with({column("x", "REAL")}),
       row({{"id", n(1)}, {"x", json::Value::number("0.5")}}), "", ""},
      {"0.1 does not", with({column("x", "DOUBLE PRECISION")}), with({column("x", "REAL")}),
       row({{"id", n(1)}, {"x", json::Value::number("0.1")}}), "",
       "字段 x 的来源类型 DOUBLE PRECISION 与目标类型 REAL 不兼容"},
      {"empty text in A compatibility", with({column("x", "VARCHAR(5)")}), with({column("x", "VARCHAR(5)")}),
       row({{"id", n(1)}, {"x", ""}}), "A", "目标兼容模式会将字段 x 的空字符串写成 NULL"},
      {"empty text elsewhere", with({column("x", "VARCHAR(5)")}), with({column("x", "VARCHAR(5)")}),
       row({{"id", n(1)}, {"x", ""}}), "PG", ""},
      {"value out of range", with({column("x", "BIGINT")}), with({column("x", "SMALLINT")}),
       row({{"id", n(1)}, {"x", n(70000)}}), "", "字段 x 的值超出目标类型 SMALLINT 的允许范围"},
      {"boolean into integer without a rule", with({column("x", "BOOLEAN")}), with({column("x", "INTEGER")}),
       row({{"id", n(1)}, {"x", true}}), "", "字段 x 的来源类型 BOOLEAN 与目标类型 INTEGER 不兼容"},
      {"not-null column left to its sequence", base, with({seq}), row({{"id", n(1)}}), "", ""},
      {"not-null column without default", base, with({column("x", "INTEGER", false)}), row({{"id", n(1)}}), "",
       "目标字段 x 需要非空值"},
  };
  // Each case starts from a new Fixture, so that no column list or mode carries over from the case
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.columns = c.source;
    f.targetColumns = c.target;
    f.targetMode = c.targetMode;
    f.source = {c.row};
    Planned p = plan(f);
    EXPECT_EQ(p.error, c.error);
  }
}

// The target holds the keys 1, 2 and 9, the source 1, 2 and 3. Row 1 is equal on both sides and
// gives no change, row 2 differs in "a" and is updated, row 3 is inserted. Row 9 exists only in
// the target and is left alone: upsert does not delete.
TEST(DataPlanning, UpsertMatchesByKeyAndWritesOnlyChangedColumns) {
  Fixture f;
  f.target =
      std::vector<Row>{row({{"id", n(1)}, {"a", "x"}, {"u", n(1)}}), row({{"id", n(2)}, {"a", "y"}, {"u", n(2)}}),
                       row({{"id", n(9)}, {"a", "z"}, {"u", n(9)}})};
  f.source = {row({{"id", n(1)}, {"a", "x"}, {"u", n(1)}}), row({{"id", n(2)}, {"a", "Y"}, {"u", n(2)}}),
              row({{"id", n(3)}, {"a", "w"}, {"u", n(3)}})};
  Planned p = plan(f);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.table.WriteMode.text(), "upsert");
  // The before and after sides carry the full row, while write carries just the columns to be set:
  // "a" alone for the update, all three for the insert. The key is itself a JSON array in text
  // form, hence the escaped quotes.
  EXPECT_EQ(json::encodeRecord(p.table.Data),
            R"([{"key":"[\"n:2e0\"]","status":"update","before":{"a":"y","id":2,"u":2},"after":{"a":"Y","id":2,"u":2},)"
            R"("write":{"a":"Y"}},{"key":"[\"n:3e0\"]","status":"insert","after":{"a":"w","id":3,"u":3},)"
            R"("write":{"a":"w","id":3,"u":3}}])");
  // The WHERE clause names the old value of the written column next to the key. If the row was
  // changed after it was read, the update matches nothing instead of overwriting the newer value.
  EXPECT_EQ(p.table.DataSQL, (std::vector<std::string>{R"(UPDATE "s"."t" SET "a" = 'Y' WHERE "id" = 2 AND "a" = 'y';)",
                                                       R"(INSERT INTO "s"."t" ("a", "id", "u") VALUES ('w', 3, 3);)"}));
}

// Rows are matched by key whatever the order of either side, and a key held
// twice is refused however its rows were found.
TEST(DataPlanning, UpsertMatchesRowsInAnyOrder) {
  // Rows in the listed order, with "new" in the row whose id equals changed. Passing 0 marks none,
  // because no list contains that id.
  auto ids = [](std::initializer_list<std::int64_t> list, std::int64_t changed) {
    std::vector<Row> rows;
    for (std::int64_t id : list)
      rows.push_back(row({{"id", n(id)}, {"a", id == changed ? "new" : "old"}, {"u", n(id)}}));
    return rows;
  };
  struct Case {
    std::vector<Row> source;
    std::string keys;  // of the changes, in order
    std::string error;
  };
  const std::string duplicate = "来源数据存在空主键、重复主键或主键值不适合目标字段";
  // Changes come out in source order: with 1, 3, 6, 4, 2 and a new text in row 4, the insert of 6
  // precedes the update of 4. The duplicates cover repeats that are adjacent and apart, and keys
  // that the target holds (1, 2) or lacks (6). They are refused although the repeated rows are
  // equal to each other.
  const std::vector<Case> cases = {
      {ids({1, 2, 3, 4, 5}, 3), "[\"n:3e0\"]", ""},
      {ids({4, 5, 1, 2, 3}, 2), "[\"n:2e0\"]", ""},
      {ids({5, 4, 3, 2, 1}, 1), "[\"n:1e0\"]", ""},
      {ids({1, 3, 6, 4, 2}, 4), "[\"n:6e0\"] [\"n:4e0\"]", ""},
      {ids({2, 1, 2}, 0), "", duplicate},
      {ids({1, 2, 1}, 0), "", duplicate},
      {ids({1, 1}, 0), "", duplicate},
      {ids({6, 6}, 0), "", duplicate},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Ascending ids, all with the text "old", so a source row differs only where its own list says
    // "new" or its id is missing here.
    f.target = ids({1, 2, 3, 4, 5}, 0);
    f.source = c.source;
    Planned p = plan(f);
    EXPECT_EQ(p.error, c.error) << json::encodeRecord(c.source);
    if (!c.error.empty()) continue;
    std::string keys;
    // Joins the keys with a blank, so that one comparison checks both which rows changed and in
    // what order.
    for (std::size_t i = 0; i < p.table.Data.size(); ++i) keys += (i ? " " : "") + p.table.Data.key(i);
    EXPECT_EQ(keys, c.keys) << json::encodeRecord(c.source);
  }
}

// Runs the same two source rows, (1, x, 5) and (2, y, 6), under different modes, targets and
// indexes. Only the accepted cases expect statements.
TEST(DataPlanning, WriteModesAndTheirRefusals) {
  struct Case {
    const char* what;
    std::string mode;
    // False leaves the target rows unread. truncate-insert can plan without them, upsert cannot.
    bool readTarget;
    std::vector<Row> target;
    std::vector<domain::DbIndex> indexes;
    std::string error;
    std::vector<std::string> sql;
  };
  const std::vector<Row> one = {row({{"id", n(1)}, {"a", "x"}, {"u", n(5)}})};
  // Unique over "u". Its last flag is false here and true in the "partial unique index" case,
  // where the planner refuses because it cannot check the index in advance.
  const domain::DbIndex uniqueU{"uq_u", {"u"}, true, false, false};
  // In the unique index case the target holds id 7 with u 6. Neither source id collides, but the
  // second source row also has u 6, so the refusal names the index and not the primary key. The
  // insert into an empty target shows the plain outcome: one statement per source row, in source
  // order.
  const std::vector<Case> cases = {
      {"merge is no mode", "merge", true, {}, {}, "写入方式无效", {}},
      {"insert keys rows by position",
       "insert",
       true,
       {},
       {},
       "",
       {R"(INSERT INTO "s"."t" ("a", "id", "u") VALUES ('x', 1, 5);)",
        R"(INSERT INTO "s"."t" ("a", "id", "u") VALUES ('y', 2, 6);)"}},
      {"insert collides with a target key", "insert", true, one, {}, "主键与目标表已有记录冲突", {}},
      {"insert collides on a unique index",
       "insert",
       true,
       {row({{"id", n(7)}, {"u", n(6)}})},
       {uniqueU},
       "唯一索引 uq_u与目标表已有记录冲突",
       {}},
      {"truncate-insert ignores the target rows",
       "truncate-insert",
       false,
       {},
       {},
       "",
       {R"(TRUNCATE TABLE "s"."t" CONTINUE IDENTITY RESTRICT;)",
        R"(INSERT INTO "s"."t" ("a", "id", "u") VALUES ('x', 1, 5);)",
        R"(INSERT INTO "s"."t" ("a", "id", "u") VALUES ('y', 2, 6);)"}},
      {"upsert needs the target rows", "", false, {}, {}, "尚未读取目标数据，请重新比对", {}},
      {"partial unique index",
       "insert",
       true,
       {},
       {{"p", {"u"}, true, false, true}},
       "唯一索引 p 使用无法预检的筛选条件或表达式",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.mode = c.mode;
    f.indexes = c.indexes;
    if (c.readTarget) f.target = c.target;
    else f.target.reset();
    f.source = {row({{"id", n(1)}, {"a", "x"}, {"u", n(5)}}), row({{"id", n(2)}, {"a", "y"}, {"u", n(6)}})};
    Planned p = plan(f);
    EXPECT_EQ(p.error, c.error);
    // The table keeps the requested mode after a refusal too, even "merge". Only an empty request
    // is replaced, by upsert.
    EXPECT_EQ(p.table.WriteMode.text(), c.mode.empty() ? "upsert" : c.mode);
    // A refused plan has to leave no statements behind, which is why the refused cases list none.
    EXPECT_EQ(p.table.DataSQL, c.sql);
    // Insert and truncate-insert do not match rows by key, so a change is named by its position
    // counted from one: the second row is "#2". Upsert uses the encoded key instead and is left
    // out here.
    if (c.error.empty() && c.mode != "") {
      EXPECT_EQ(p.table.Data.key(1), "#2");
    }
  }
}

// A unique index puts constraints on the order of updates: a value must have been given up before
// another row may take it. The test goes from an order that can be found, to one that cannot, to
// values that no order would free.
TEST(DataPlanning, UpsertOrderFollowsUniqueKeysAndRefusesCycles) {
  const domain::DbIndex uniqueU{"uq_u", {"u"}, true, false, false};
  Fixture f;
  f.indexes = {uniqueU};
  f.target =
      std::vector<Row>{row({{"id", n(1)}, {"a", "p"}, {"u", n(10)}}), row({{"id", n(2)}, {"a", "q"}, {"u", n(20)}}),
                       row({{"id", n(3)}, {"a", "r"}, {"u", n(30)}})};
  // Row 1 takes the value that row 2 gives up: row 2 goes first.
  f.source = {row({{"id", n(1)}, {"a", "p"}, {"u", n(20)}}), row({{"id", n(2)}, {"a", "q"}, {"u", n(21)}})};
  Planned p = plan(f);
  ASSERT_EQ(p.error, "");
  // Row 3 is not in the source, so it is no change, but its value 30 still counts as taken.
  ASSERT_EQ(p.table.Data.size(), 2u);
  EXPECT_EQ(p.table.Data.key(0), "[\"n:2e0\"]");
  EXPECT_EQ(p.table.Data.key(1), "[\"n:1e0\"]");

  // The rows swap 10 and 20. Each waits for the other to give up its value, so no order of single
  // updates works.
  f.source = {row({{"id", n(1)}, {"a", "p"}, {"u", n(20)}}), row({{"id", n(2)}, {"a", "q"}, {"u", n(10)}})};
  EXPECT_EQ(plan(f).error, "唯一索引键值存在循环依赖，需要手工处理");
  // 30 belongs to row 3, which the source does not mention and which therefore keeps it. This is a
  // lasting duplicate and not a question of order, hence the different message.
  f.source = {row({{"id", n(1)}, {"a", "p"}, {"u", n(30)}})};
  EXPECT_EQ(plan(f).error, "唯一索引 uq_u写入后会有重复值");
  f.source = {row({{"id", n(1)}, {"a", "p"}}), row({{"id", n(1)}, {"a", "q"}})};
  EXPECT_EQ(plan(f).error, "来源数据存在空主键、重复主键或主键值不适合目标字段");
  // The source still holds id 1 twice from the step above, and now the target holds id 3 twice as
  // well. The message is the one about the target, so the target's keys are reported ahead of the
  // source's.
  f.target->push_back(row({{"id", n(3)}, {"a", "again"}, {"u", n(40)}}));
  EXPECT_EQ(plan(f).error, "目标数据存在空主键、重复主键或主键值不符合目标字段类型");
}

// Upsert keys whose values the row preparation converts under the plan's
// settings are matched like any other key: the key check and the value
// check agree.
TEST(DataPlanning, UpsertKeysTheRowPreparationConverts) {
  struct Case {
    const char* what;
    std::string sourceEngine, sourceType, targetEngine, targetType;
    // The same key as the source and as the target hold it, followed by a source key that the
    // target lacks.
    json::Value matched, matchedInTarget, inserted;
    bool userRule;
    std::string sql;  // "" when the key is refused
  };
  const std::string u1 = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", u2 = "b1eebc99-9c0b-4ef8-bb6d-6bb9bd380a12";
  // For BOOLEAN to TINYINT(1), true finds the target's 1 and causes no change, while false has no
  // partner and is inserted as 0. The last two cases fail for want of a conversion: the same UUID
  // key that is accepted for VARCHAR(36) on OceanBase is refused for TEXT on openGauss, and
  // BOOLEAN to INTEGER needs the user rule.
  const std::vector<Case> cases = {
      {"uuid to VARCHAR(36) on OceanBase", "openGauss", "UUID", "OceanBase", "VARCHAR(36)", u1, u1, u2, false,
       "INSERT INTO `s`.`t` (`k`, `v`) VALUES ('" + u2 + "', 'new');"},
      {"KingbaseES uuid to VARCHAR(36) on OceanBase", "KingbaseES", "UUID", "OceanBase", "VARCHAR(36)", u1, u1, u2,
       false, "INSERT INTO `s`.`t` (`k`, `v`) VALUES ('" + u2 + "', 'new');"},
      {"boolean to TINYINT(1) on OceanBase", "openGauss", "BOOLEAN", "OceanBase", "TINYINT(1)", true, n(1), false,
       false, "INSERT INTO `s`.`t` (`k`, `v`) VALUES (0, 'new');"},
      {"OceanBase TINYINT(1) to boolean", "OceanBase", "TINYINT(1)", "KingbaseES", "BOOLEAN", n(1), true, n(0), false,
       R"(INSERT INTO "s"."t" ("k", "v") VALUES (FALSE, 'new');)"},
      {"boolean to INTEGER by a user rule", "openGauss", "BOOLEAN", "openGauss", "INTEGER", true, n(1), false, true,
       R"(INSERT INTO "s"."t" ("k", "v") VALUES (0, 'new');)"},
      {"integer to INTEGER, compatible", "openGauss", "BIGINT", "OceanBase", "BIGINT", n(7), n(7), n(8), false,
       "INSERT INTO `s`.`t` (`k`, `v`) VALUES (8, 'new');"},
      {"uuid to TEXT off OceanBase", "openGauss", "UUID", "openGauss", "TEXT", u1, u1, u2, false, ""},
      {"boolean to INTEGER without a rule", "openGauss", "BOOLEAN", "openGauss", "INTEGER", true, n(1), false, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built by hand because Fixture gives both sides one engine, and these cases need a pair.
    PlanTable t;
    t.Name = t.Source.name = "t";
    t.Source.kind = "table";
    t.Source.columns = {column("k", c.sourceType, false, true), column("v", "VARCHAR(10)")};
    t.Source.rows =
        domain::RowPage::fromRows({row({{"k", c.matched}, {"v", "same"}}), row({{"k", c.inserted}, {"v", "new"}})});
    domain::DbTable target =
        velk::testing::table("t", {column("k", c.targetType, false, true), column("v", "VARCHAR(10)")});
    target.rows = domain::RowPage::fromRows({row({{"k", c.matchedInTarget}, {"v", "same"}})});
    t.Target = target;
    t.Desired = target;
    PlanConfig config;
    config.Kind = domain::SyncKind::data;
    config.SourceEngine = domain::engineFromName(c.sourceEngine);
    config.TargetEngine = domain::engineFromName(c.targetEngine);
    config.TargetSchema = "s";
    // Supplies the mapping that makes the BOOLEAN to INTEGER key acceptable. The case without it
    // is otherwise identical and is refused.
    if (c.userRule) {
      domain::RuleSet rules;
      rules.mappings.push_back({.id = "b", .sourceType = "BOOLEAN", .targetType = "INTEGER"});
      config.Rule = rules;
    }
    Status planned = planData(t, domain::engineFromName(c.sourceEngine), "", config);
    // The refusal speaks of the key definitions of the two sides and not of a single row.
    if (c.sql.empty()) {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error().message(), "来源与目标的主键定义不兼容");
      continue;
    }
    ASSERT_TRUE(planned) << planned.error().message();
    // Exactly one statement. Had the matched row missed its partner, a second INSERT for the row
    // "same" would appear here.
    EXPECT_EQ(t.DataSQL, std::vector<std::string>{c.sql});
  }
}

// Rows of a table with a foreign key to itself go after the rows they refer
// to, whatever the source order; a cycle is refused before anything runs.
TEST(DataPlanning, SelfReferencesOrderTheRows) {
  struct Case {
    const char* what;
    std::string mode;
    std::vector<Row> target, source;
    std::vector<std::string> keys;  // execution order
    std::string error;
  };
  // A row with its id and the id of the row it refers to; nullptr stands for no reference.
  auto r = [](std::int64_t id, json::Value parent) { return row({{"id", n(id)}, {"p", std::move(parent)}}); };
  // In the first case 1 refers to 2 and 2 to 3, so 3 has to be written first: "#3", "#2", "#1".
  // Row 4 refers to itself and does not wait for itself, but row 5 waits for it. Row 9 is already
  // in the target and unchanged, so row 1 can be written without waiting. In the upsert cycle 1
  // needs 3, 3 needs 2 and 2 needs 1, which leaves no row to start with.
  const std::vector<Case> cases = {
      {"children before parents", "insert", {}, {r(1, n(2)), r(2, n(3)), r(3, nullptr)}, {"#3", "#2", "#1"}, ""},
      {"a row referring to itself", "insert", {}, {r(4, n(4)), r(5, n(4))}, {"#1", "#2"}, ""},
      {"an update refers to an inserted row",
       "upsert",
       {r(1, nullptr)},
       {r(1, n(2)), r(2, nullptr)},
       {"[\"n:2e0\"]", "[\"n:1e0\"]"},
       ""},
      {"a row the target holds needs no order",
       "upsert",
       {r(9, nullptr)},
       {r(1, n(9)), r(9, nullptr)},
       {"[\"n:1e0\"]"},
       ""},
      {"a cycle", "insert", {}, {r(1, n(2)), r(2, n(1))}, {}, "表内外键引用存在循环依赖，需要手工处理"},
      {"a cycle in upsert",
       "upsert",
       {},
       {r(1, n(3)), r(2, n(1)), r(3, n(2))},
       {},
       "表内外键引用存在循环依赖，需要手工处理"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.columns = {column("id", "INTEGER", false, true), column("p", "INTEGER")};
    f.mode = c.mode;
    f.target = c.target;
    f.source = c.source;
    PlanTable t = f.table();
    // The reference points to schema "s" and table "t", the very table being planned, which makes
    // it a reference to itself. It is set after table() has copied the target into Desired, so
    // Target alone carries it.
    t.Target->foreignKeys = {{"fk_parent", {"p"}, "s", "t", {"id"}}};
    Status planned = planData(t, domain::engineFromName(f.engine), "", f.config());
    EXPECT_EQ(planned ? "" : planned.error().message(), c.error);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < t.Data.size(); ++i) keys.push_back(t.Data.key(i));
    // The cyclic cases expect an empty list: a refusal leaves no changes in the table.
    EXPECT_EQ(keys, c.keys);
  }
}

// A plan table with one change, built by hand, for the statement texts.
PlanTable oneChange(const Fixture& f, std::string status, const Row& before, const Row& write) {
  // Starts from the fixture's table without running planData, so the statement tests see exactly
  // the change they describe, including changes that the planner might not produce.
  PlanTable t = f.table();
  // planData would settle the mode; as it is not run, the mode is set here with the same default,
  // upsert.
  t.WriteMode = Decoded<domain::WriteMode>(f.mode.empty() ? "upsert" : f.mode);
  // The after side is the before side with the written cells laid over it. For an insert before is
  // empty, so after equals write.
  Row after = before;
  for (const auto& [k, v] : write) after[k] = v;
  // All three pages have just these columns. The loops below dereference columnIndex without a
  // check, so before and write may name only "a", "b" and "id".
  t.Data.before() = domain::RowPage({"a", "b", "id"});
  t.Data.after() = domain::RowPage({"a", "b", "id"});
  t.Data.write() = domain::RowPage({"a", "b", "id"});
  // The row has to be added first, since its index r is what the cell assignments use. The key "k"
  // does not appear in the statement texts. A status name that is not known is passed on too, for
  // BuildChanges to refuse.
  const std::size_t r = t.Data.add("k", fromName<ChangeStatus>(status));
  // Only the cells given are set. An absent cell therefore stays absent, while one given as
  // nullptr becomes a null that the statement compares with IS NULL.
  for (const auto& [k, v] : before) t.Data.before().set(r, *t.Data.before().columnIndex(k), v);
  for (const auto& [k, v] : after) t.Data.after().set(r, *t.Data.after().columnIndex(k), v);
  for (const auto& [k, v] : write) t.Data.write().set(r, *t.Data.write().columnIndex(k), v);
  return t;
}

// Checks the text and the bound values together, because the placeholders and the argument list
// must line up by position, the SET values coming before those of the WHERE clause.
TEST(StatementBuilding, TextsAndArgumentsPerEngine) {
  struct Case {
    const char* what;
    std::string engine;
    std::string status;
    Row before;
    Row write;
    std::string sql;
    // One entry per placeholder. IS NULL takes none, so the update with two null old values binds
    // three arguments: the two new values and the id.
    std::vector<types::BindArgument> args;
  };
  using A = std::vector<types::BindArgument>;
  const std::vector<Case> cases = {
      {"guarded update", "openGauss", "update", row({{"id", n(7)}, {"b", "old"}}), row({{"b", "new"}}),
       R"(UPDATE "s"."t" SET "b" = $1 WHERE "id" = $2 AND "b" = $3)",
       A{std::string("new"), std::int64_t{7}, std::string("old")}},
      {"guarded update with backticks", "OceanBase", "update", row({{"id", n(7)}, {"b", "old"}}), row({{"b", "new"}}),
       "UPDATE `s`.`t` SET `b` = ? WHERE `id` = ? AND `b` = ?",
       A{std::string("new"), std::int64_t{7}, std::string("old")}},
      {"null before compares IS NULL", "KingbaseES", "update", row({{"id", n(7)}, {"a", nullptr}, {"b", nullptr}}),
       row({{"b", "new"}, {"a", "x"}}),
       R"(UPDATE "s"."t" SET "a" = $1, "b" = $2 WHERE "id" = $3 AND "a" IS NULL AND "b" IS NULL)",
       A{std::string("x"), std::string("new"), std::int64_t{7}}},
      {"empty insert", "openGauss", "insert", {}, {}, R"(INSERT INTO "s"."t" DEFAULT VALUES)", A{}},
      {"empty insert on OceanBase", "OceanBase", "insert", {}, {}, "INSERT INTO `s`.`t` () VALUES ()", A{}},
      {"insert",
       "openGauss",
       "insert",
       {},
       row({{"id", n(1)}, {"b", "v"}}),
       R"(INSERT INTO "s"."t" ("b", "id") VALUES ($1, $2))",
       A{std::string("v"), std::int64_t{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.engine = c.engine;
    // Each engine gets its own name for the integer type.
    const std::string intType = c.engine == "OceanBase" ? "INT" : "INTEGER";
    f.columns = {column("id", intType, false, true), column("a", "VARCHAR(9)"), column("b", "VARCHAR(9)")};
    PlanTable t = oneChange(f, c.status, c.before, c.write);
    auto built = BuildChanges(t, f.config());
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_EQ(built->size(), 1u);
    EXPECT_EQ((*built)[0].SQL, c.sql);
    EXPECT_EQ((*built)[0].Args, c.args);
    // Inserts and guarded updates each have to touch one row. An update whose old values no longer
    // match would affect none, and the count shows it.
    EXPECT_EQ((*built)[0].ExpectAffected, 1);
  }
}

// Key and written column are given, and what varies is the status name. "Insert" with a capital
// shows that names are matched by case.
TEST(StatementBuilding, AChangeOfAnUnknownStatusIsRefused) {
  Fixture f;
  f.columns = {column("id", "INTEGER", false, true), column("a", "VARCHAR(9)"), column("b", "VARCHAR(9)")};
  for (const std::string status : {"delete", "", "Insert"}) {
    auto built = BuildChanges(oneChange(f, status, row({{"id", n(7)}}), row({{"b", "x"}})), f.config());
    ASSERT_FALSE(built) << status;
    EXPECT_EQ(built.error().message(), "未知数据变更操作") << status;
  }
}

// The server would set an ON UPDATE CURRENT_TIMESTAMP column that an UPDATE
// leaves out: it is assigned its planned value, after the written columns.
TEST(StatementBuilding, AnOnUpdateTimestampKeepsItsPlannedValue) {
  Fixture f;
  f.engine = "OceanBase";
  f.columns = {column("id", "INT", false, true), column("a", "TIMESTAMP"), column("b", "VARCHAR(9)")};
  // Index 1 is column "a"; the test reaches into the list by position, so the order of the columns
  // above matters.
  f.columns[1].onUpdateTimestamp = true;
  PlanTable t =
      oneChange(f, "update", row({{"id", n(7)}, {"a", "2001-02-03T04:05:06Z"}, {"b", "old"}}), row({{"b", "new"}}));
  auto built = BuildChanges(t, f.config());
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  // "a" is not written by the change, yet it is assigned its after value, which here equals the
  // old one. It stays out of the WHERE clause, which compares only the key and the columns that
  // the change itself writes. The bound text is the timestamp in the engine's form, with neither T
  // nor Z.
  EXPECT_EQ((*built)[0].SQL, "UPDATE `s`.`t` SET `b` = ?, `a` = ? WHERE `id` = ? AND `b` = ?");
  EXPECT_EQ((*built)[0].Args, (std::vector<types::BindArgument>{std::string("new"), std::string("2001-02-03 04:05:06"),
                                                                std::int64_t{7}, std::string("old")}));
  // Written itself, it is assigned once.
  t = oneChange(f, "update", row({{"id", n(7)}, {"a", "2001-02-03T04:05:06Z"}, {"b", "old"}}),
                row({{"a", "2002-02-03T04:05:06Z"}}));
  built = BuildChanges(t, f.config());
  ASSERT_TRUE(built) << built.error().message();
  // Now "a" is a written column: it appears once in SET and its old value joins the guard, while
  // "b" is in neither.
  EXPECT_EQ((*built)[0].SQL, "UPDATE `s`.`t` SET `a` = ? WHERE `id` = ? AND `a` = ?");
}

// One hand-made change is carried through the execution form, the preview form and then the
// refusals, each time altering one thing in the plan or its configuration.
TEST(StatementBuilding, RefusalsTruncateAndPreviewLiterals) {
  Fixture f;
  f.engine = "OceanBase";
  f.columns = {column("id", "INT", false, true), column("a", "VARCHAR(9)"), column("b", "VARBINARY(9)")};
  f.mode = "truncate-insert";
  // The binary cell holds base64 text, which the preview below prints as the bytes X'0001'. The
  // quote in "it's" makes the preview escape it.
  PlanTable t = oneChange(f, "insert", {}, row({{"id", n(1)}, {"b", "AAE="}, {"a", "it's"}}));
  auto built = BuildChanges(t, f.config());
  ASSERT_TRUE(built) << built.error().message();
  // The truncation comes first and the insert second; the other way round would empty the table
  // after filling it.
  ASSERT_EQ(built->size(), 2u);
  EXPECT_EQ((*built)[0].SQL, "TRUNCATE TABLE `s`.`t`");
  // TRUNCATE cannot be rolled back with the surrounding work on this engine, and it reports no row
  // count worth checking, so ExpectAffected is unset.
  EXPECT_TRUE((*built)[0].NonTransactional);
  EXPECT_FALSE((*built)[0].ExpectAffected);
  EXPECT_EQ((*built)[1].SQL, "INSERT INTO `s`.`t` (`a`, `b`, `id`) VALUES (?, ?, ?)");
  // The same statement with its values written in as literals, for reading, where BuildChanges
  // uses placeholders. Index 1 is again the insert.
  auto preview = buildDataStatements(true, t, f.config());
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)[1].SQL, "INSERT INTO `s`.`t` (`a`, `b`, `id`) VALUES ('it''s', X'0001', 1)");
  // openGauss writes bytes through decode, unlike the X'...' form that OceanBase got above.
  EXPECT_EQ(previewValue(types::Bytes{"\x01\xff"}, domain::Engine::openGauss), "decode('01ff', 'hex')");
  EXPECT_EQ(previewValue(true, domain::Engine::openGauss), "TRUE");
  EXPECT_EQ(previewValue(std::monostate{}, domain::Engine::openGauss), "NULL");

  // Recorded issues block the statements even though the change is the one that was built
  // successfully a moment ago. Their texts are joined into one message.
  t.DataIssues = {"a", "b"};
  EXPECT_EQ(BuildChanges(t, f.config()).error().message(), "a。b");
  t.DataIssues.clear();
  // A schema name of blanks counts as missing.
  PlanConfig bad = f.config();
  bad.TargetSchema = " ";
  EXPECT_EQ(BuildChanges(t, bad).error().message(), "同步对象或目标范围无效");
  f.mode = "insert";
  // The before side holds only the id. The old value of "a", which the guard of an update would
  // compare, is absent, so no guarded UPDATE can be formed.
  PlanTable update = oneChange(f, "update", row({{"id", n(1)}}), row({{"a", "x"}}));
  EXPECT_EQ(BuildChanges(update, f.config()).error().message(), "更新计划缺少主键、原值或写入字段");
}

// Verification must account for every row read back, and not merely find each planned row
// somewhere. The plan updates row 1, inserts row 2 and keeps row 3.
TEST(Verification, AChangeWhoseRowRepeatsAnotherKeyIsRefused) {
  Fixture f;
  f.target =
      std::vector<Row>{row({{"id", n(1)}, {"a", "x"}, {"u", n(1)}}), row({{"id", n(3)}, {"a", "z"}, {"u", n(3)}})};
  f.source = {row({{"id", n(1)}, {"a", "X"}, {"u", n(1)}}), row({{"id", n(2)}, {"a", "y"}, {"u", n(2)}}),
              row({{"id", n(3)}, {"a", "z"}, {"u", n(3)}})};
  Planned p = plan(f);
  ASSERT_EQ(p.error, "");
  // Takes the target's structure and gives it the rows as they should be after the plan has run.
  domain::DbTable readBack = *p.table.Target;
  readBack.rows = domain::RowPage::fromRows({row({{"id", n(1)}, {"a", "X"}, {"u", n(1)}}),
                                             row({{"id", n(2)}, {"a", "y"}, {"u", n(2)}}),
                                             row({{"id", n(3)}, {"a", "z"}, {"u", n(3)}})});
  // The untouched plan passes, so the refusals below are due to the altered change alone.
  ASSERT_TRUE(VerifyTable(p.table, f.config(), readBack));
  // The insert's row now is a kept target row, or the update's row, as read back.
  const DataChanges& changes = p.table.Data;
  // The position of the insert is looked up and not assumed, since the planner decides the order
  // of the changes.
  std::size_t insert = 0;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (changes.status(i) == ChangeStatus::insert) insert = i;
  const domain::RowPage& after = changes.after();
  // Position 2 in readBack is row 3, which the plan keeps, and position 0 is row 1, which it
  // updates. Copying either over the insert leaves the number of rows at three and every planned
  // row present in readBack, but two of them claim the same key and row 2 is claimed by none.
  for (std::size_t repeated : {2u, 0u}) {
    // Works on a copy, so that the second round starts again from the valid plan.
    PlanTable t = p.table;
    for (const char* name : {"id", "a", "u"})
      t.Data.after().set(insert, *after.columnIndex(name), readBack.rows->find(repeated, name));
    Status verified = VerifyTable(t, f.config(), readBack);
    ASSERT_FALSE(verified) << repeated;
    EXPECT_EQ(verified.error().message(), "目标表回读数据与预期不一致，请核对主键对应的字段值") << repeated;
  }
}

// One plan, an update of row 1 and an insert of row 2, is compared with several versions of the
// table as read back.
TEST(Verification, ReadBackMatchesThePlanPerMode) {
  Fixture f;
  f.target = std::vector<Row>{row({{"id", n(1)}, {"a", "x"}, {"u", n(1)}})};
  f.source = {row({{"id", n(1)}, {"a", "X"}, {"u", n(1)}}), row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}})};
  Planned p = plan(f);
  ASSERT_EQ(p.error, "");
  domain::DbTable readBack = *p.table.Target;
  // The rows arrive in the other order, and u reads 1.0 where the plan has 1. Rows are found by
  // key and numbers compared by value, so this passes.
  readBack.rows = domain::RowPage::fromRows({row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}}),
                                             row({{"id", n(1)}, {"a", "X"}, {"u", json::Value::number("1.0")}})});
  EXPECT_TRUE(VerifyTable(p.table, f.config(), readBack));
  // Columns the plan does not know are not looked at; a value the plan holds must be read back.
  readBack.rows = domain::RowPage::fromRows({row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}, {"b", n(5)}}),
                                             row({{"id", n(1)}, {"a", "X"}, {"u", n(1)}, {"b", n(6)}})});
  EXPECT_TRUE(VerifyTable(p.table, f.config(), readBack));
  // Row 1 lacks u, for which the plan holds 1. An absent value does not pass for a match.
  readBack.rows =
      domain::RowPage::fromRows({row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}}), row({{"id", n(1)}, {"a", "X"}})});
  EXPECT_EQ(VerifyTable(p.table, f.config(), readBack).error().message(),
            "目标表回读数据与预期不一致，请核对主键对应的字段值");
  // Row 1 still shows the old "x", as if its update had not taken place.
  readBack.rows = domain::RowPage::fromRows(
      {row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}}), row({{"id", n(1)}, {"a", "x"}, {"u", n(1)}})});
  EXPECT_EQ(VerifyTable(p.table, f.config(), readBack).error().message(),
            "目标表回读数据与预期不一致，请核对主键对应的字段值");
  // With a row missing, the message gives the two counts instead of pointing to field values.
  readBack.rows = domain::RowPage::fromRows({row({{"id", n(2)}, {"a", "y"}, {"u", nullptr}})});
  EXPECT_EQ(VerifyTable(p.table, f.config(), readBack).error().message(), "目标表回读得到 1 行，预期为 2 行");

  // Without a key the rows are compared as a multiset.
  std::vector<rowRef> expected;
  // e holds the plain row twice and a third row with "b"; g is the same in another order. h has
  // three rows as well, but one of the two equal rows has become "y", so only counting the
  // repetitions reveals the difference.
  domain::RowPage e = domain::RowPage::fromRows({row({{"a", "x"}}), row({{"a", "x"}}), row({{"a", "x"}, {"b", n(1)}})});
  domain::RowPage g = domain::RowPage::fromRows({row({{"a", "x"}, {"b", n(1)}}), row({{"a", "x"}}), row({{"a", "x"}})});
  domain::RowPage h = domain::RowPage::fromRows({row({{"a", "x"}, {"b", n(1)}}), row({{"a", "x"}}), row({{"a", "y"}})});
  // The references point into the page, which has to outlive them.
  auto refs = [](const domain::RowPage& page) {
    std::vector<rowRef> out;
    for (std::size_t r = 0; r < page.size(); ++r) out.push_back({&page, r});
    return out;
  };
  EXPECT_TRUE(verifyUnkeyedRows(refs(e), refs(g), {}));
  EXPECT_EQ(verifyUnkeyedRows(refs(e), refs(h), {}).error().message(),
            "目标表回读数据与预期不一致，请核对字段值和重复记录");
}

// The fingerprint as its definition reads: the digest of {"Table": the
// structure with indexes and foreign keys by name, "Rows": the sorted row
// digests}.
std::string fingerprintByDefinition(const domain::DbTable& table) {
  // Works on a copy without the rows, so sorting does not disturb the caller's table. The rows
  // enter separately, through their digests.
  domain::DbTable copy = domain::structureOf(table);
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  // A stable sort leaves entries of equal name in their given order, so that order still counts
  // for them.
  std::stable_sort(copy.indexes.begin(), copy.indexes.end(), byName);
  std::stable_sort(copy.foreignKeys.begin(), copy.foreignKeys.end(), byName);
  std::string out = "{\"Table\":";
  json::appendJSON(out, copy);
  out.append(",\"Rows\":");
  // A missing row list writes null and an empty one writes [], which gives the two different
  // fingerprints.
  if (!table.rows) {
    out.append("null");
  } else {
    std::vector<std::string> digests;
    for (std::size_t r = 0; r < table.rows->size(); ++r) digests.push_back(rowDigest(*table.rows, r));
    // Sorting the digests is what makes the fingerprint independent of row order, while repeated
    // rows still count as often as they occur.
    std::sort(digests.begin(), digests.end());
    json::appendJSON(out, digests);
  }
  out.push_back('}');
  return hashEncoded(out);
}

// SameFingerprint has to give the same answer as comparing two digests. The test checks this over
// many small alterations, and Fingerprint itself against the definition above.
TEST(Fingerprint, SameFingerprintAgreesWithTheDigests) {
  domain::DbTable t;
  t.name = "t";
  t.kind = "table";
  t.columns = {column("id", "INT", false, true), column("a", "TEXT")};
  t.indexes = {{"b", {"a"}, false, false, false}, {"a", {"id"}, true, true, false}};
  // Nested values, together with markup characters and a quote in a column name below, bring the
  // escaping of the encoder into play.
  const json::Value nested = json::parse(R"({"k":[1,"<"]})").value();
  t.rows = domain::RowPage::fromRows({row({{"id", n(1)}, {"a", "<&>\u2028"}, {"j\"k", nested}}),
                                      row({{"id", n(2)}, {"a", json::Value()}}), row({{"id", n(3)}})});

  // Each entry alters a copy of t. It does not say whether the digest should change; that is
  // worked out by comparing the fingerprints, so a new entry needs only the alteration.
  struct Case {
    const char* name;
    std::function<void(domain::DbTable&)> change;
  } cases[] = {
      {"the same", [](domain::DbTable&) {}},
      {"rows in another order",
       [](domain::DbTable& x) {
         x.rows = domain::RowPage::fromRows({x.rows->row(2), x.rows->row(0), x.rows->row(1)});
       }},
      {"a column with no value", [](domain::DbTable& x) { x.rows->ensureColumn("zz"); }},
      {"null for absent", [&](domain::DbTable& x) { x.rows->setNull(2, *x.rows->columnIndex("a")); }},
      {"a number as text", [](domain::DbTable& x) { x.rows->setString(0, *x.rows->columnIndex("id"), "1"); }},
      {"another number text", [](domain::DbTable& x) { x.rows->setNumber(0, *x.rows->columnIndex("id"), "1.0"); }},
      // Both bytes write as \ufffd: equal digests though the cells differ.
      {"invalid UTF-8 alike", [](domain::DbTable& x) { x.rows->setString(1, *x.rows->columnIndex("a"), "\xff"); }},
      {"a row fewer", [](domain::DbTable& x) { x.rows->truncate(2); }},
      {"no row list", [](domain::DbTable& x) { x.rows.reset(); }},
      {"another index", [](domain::DbTable& x) { x.indexes.pop_back(); }},
      {"indexes in another order", [](domain::DbTable& x) { std::swap(x.indexes[0], x.indexes[1]); }},
  };
  // Has the byte fe where the "invalid UTF-8 alike" entry has ff. Both are encoded as the same
  // replacement character, so the digests agree although the cells differ, and SameFingerprint
  // must report them as the same.
  domain::DbTable withInvalid = t;
  withInvalid.rows->setString(1, *withInvalid.rows->columnIndex("a"), "\xfe");
  for (const Case& c : cases) {
    domain::DbTable changed = t;
    c.change(changed);
    EXPECT_EQ(Fingerprint(changed), fingerprintByDefinition(changed)) << c.name;
    // Asked in both directions, since the answer must not depend on which table comes first.
    EXPECT_EQ(SameFingerprint(t, changed), Fingerprint(t) == Fingerprint(changed)) << c.name;
    EXPECT_EQ(SameFingerprint(changed, t), Fingerprint(t) == Fingerprint(changed)) << c.name;
    EXPECT_EQ(SameFingerprint(withInvalid, changed), Fingerprint(withInvalid) == Fingerprint(changed)) << c.name;
  }
  EXPECT_TRUE(SameFingerprint(t, t));
  domain::DbTable reordered = t;
  reordered.rows = domain::RowPage::fromRows({t.rows->row(1), t.rows->row(0), t.rows->row(2)});
  EXPECT_TRUE(SameFingerprint(t, reordered));
}

// States outright what the fingerprint ignores and what it keeps: the order of indexes, foreign
// keys and rows does not matter, the order of columns does.
TEST(Fingerprint, OrderRulesAndSaveReload) {
  domain::DbTable t;
  t.name = "t";
  t.kind = "table";
  t.columns = {column("id", "INT", false, true), column("a", "TEXT")};
  t.indexes = {{"b", {"a"}, false, false, false}, {"a", {"id"}, true, true, false}};
  t.foreignKeys = {{"f2", {"a"}, "s", "x", {"a"}}, {"f1", {"id"}, "s", "y", {"id"}}};
  t.rows = domain::RowPage::fromRows({row({{"id", n(1)}, {"a", "<&>"}}), row({{"id", n(2)}})});
  const std::string digest = Fingerprint(t);
  EXPECT_EQ(digest.size(), 64u);

  domain::DbTable reordered = t;
  std::swap(reordered.indexes[0], reordered.indexes[1]);
  std::swap(reordered.foreignKeys[0], reordered.foreignKeys[1]);
  reordered.rows = domain::RowPage::fromRows({row({{"id", n(2)}}), row({{"id", n(1)}, {"a", "<&>"}})});
  EXPECT_EQ(Fingerprint(reordered), digest);

  domain::DbTable columns = t;
  std::swap(columns.columns[0], columns.columns[1]);
  EXPECT_NE(Fingerprint(columns), digest);

  domain::DbTable absent = t;
  absent.rows.reset();
  domain::DbTable empty = t;
  empty.rows = domain::RowPage();
  // Rows that were not read and a table read as empty must not look alike.
  EXPECT_NE(Fingerprint(absent), Fingerprint(empty));

  // A saved and reloaded table (numbers as exact text) keeps its digest.
  auto reloaded = json::decodeRecord<domain::DbTable>(json::encodeRecord(t));
  // Stops the test before the result is dereferenced if decoding failed.
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(Fingerprint(*reloaded), digest);
  // ... and so does the plan table around it.
  PlanTable planned;
  planned.Name = "t";
  planned.Target = t;
  auto again = json::decodeRecord<PlanTable>(json::encodeRecord(planned));
  // Two things are checked before the access below: that the plan decoded, and that its target
  // survived the round trip.
  ASSERT_TRUE(again && again->Target);
  EXPECT_EQ(Fingerprint(*again->Target), digest);
  // Every value has an encoding: no digest is the empty text.
  EXPECT_EQ(hashJSON(json::Value(std::nan(""))).size(), 64u);
  // The encoder writes "<" as an escape sequence. A text that consists of the six characters of
  // that sequence has its backslash escaped in turn, so the two encodings and their digests stay
  // apart.
  EXPECT_NE(hashJSON(json::Value("<")), hashJSON(json::Value("\\u003c")));
  EXPECT_EQ(json::encode(json::Value("<")), "\"\\u003c\"");
}

}  // namespace
}  // namespace velk::planning

namespace velk::planning {
namespace {

TEST(ProjectedDefaults, WhatTheDatabaseWillSupply) {
  // A column with the given default; std::nullopt means that none is declared, which differs from
  // the default text "NULL".
  auto c = [](std::string name, std::string type, std::optional<std::string> def, bool nullable) {
    Column made = column(std::move(name), std::move(type), nullable);
    made.defaultValue = std::move(def);
    return made;
  };
  // Covers both outcomes. Literals, NULL and a nullable column without default have a value that
  // can be known beforehand. CURRENT_TIMESTAMP and now() are evaluated by the server, and "must"
  // has no value at all, so these three do not appear in the result.
  const std::vector<Column> columns = {
      c("lit", "VARCHAR(9)", "'abc'", true),    c("quote", "VARCHAR(9)", "'it''s'", true),
      c("zero", "INTEGER", "0", true),          c("now", "TIMESTAMP", "CURRENT_TIMESTAMP", true),
      c("fn", "TIMESTAMP", "now()", true),      c("null", "INTEGER", "NULL", false),
      c("free", "INTEGER", std::nullopt, true), c("must", "INTEGER", std::nullopt, false),
  };
  const FieldMap fields = types::dataColumns(columns, domain::Engine::openGauss, "");
  const Row projected = projectedDefaults(columns, fields, domain::Engine::openGauss);
  // The quoted literal is unescaped to it's, and the integer default stays the text "0". The
  // column "null" is projected as null although it is not nullable.
  EXPECT_EQ(json::encodeRecord(projected), R"({"free":null,"lit":"abc","null":null,"quote":"it's","zero":"0"})");
}

// First which columns qualify for being preserved, then the checks before execution, and last the
// comparison of the preserved values.
TEST(PreservedLocalFields, CandidatesAndConfirmation) {
  Column oid = column("o", "oid");
  oid.pgLocalType = "pg_catalog.oid";
  const std::vector<Column> columns = {column("id", "INTEGER", false, true), oid};
  // The two modes are compared without regard to case or surrounding blanks, so " a " equals "A".
  EXPECT_EQ(PreservableLocalFields(columns, columns, Engine::openGauss, "A", Engine::openGauss, " a "),
            std::vector<std::string>{"o"});
  // The columns are the same, but the engines differ, so nothing qualifies.
  EXPECT_TRUE(PreservableLocalFields(columns, columns, Engine::kingbaseES, "A", Engine::openGauss, "A").empty());
  std::vector<Column> keyed = columns;
  // A column that is part of the key is no candidate.
  keyed[1].primaryKey = true;
  EXPECT_TRUE(PreservableLocalFields(keyed, keyed, Engine::openGauss, "A", Engine::openGauss, "A").empty());
  // The target lacks "o", so it has no local value to keep.
  EXPECT_TRUE(PreservableLocalFields(columns, {columns[0]}, Engine::openGauss, "A", Engine::openGauss, "A").empty());

  Fixture f;
  PlanTable t = f.table();
  // The plan counts unmatched source rows while the configuration does not ask to preserve local
  // fields for this table. The two disagree, and execution is refused.
  t.UnmatchedSourceRows = 2;
  EXPECT_EQ(preservedLocalFieldsForExecution(t, f.config()).error().message(),
            "计划缺少保留目标本地字段的确认，请重新比对");
  PlanConfig asked = f.config();
  // Now the request is there, but the fixture's columns id, a and u contain no local field that
  // could be preserved.
  asked.PreserveLocalFields["t"] = true;
  EXPECT_EQ(preservedLocalFieldsForExecution(t, asked).error().message(), "当前目标不能保留本地字段，请重新比对");

  // Preserved values must come back in the same written form. The integer 12 and the number text
  // "12" agree, while "12.0" is refused although it is numerically equal; the verification of
  // planned rows above is more lenient and accepts 1.0 for 1. A boolean is refused even when
  // compared with itself.
  domain::RowPage a = domain::RowPage::fromRows({row({{"o", n(12)}})});
  domain::RowPage b = domain::RowPage::fromRows({row({{"o", json::Value::number("12")}})});
  domain::RowPage c = domain::RowPage::fromRows({row({{"o", json::Value::number("12.0")}})});
  domain::RowPage d = domain::RowPage::fromRows({row({{"o", true}})});
  EXPECT_TRUE(verifyPreservedLocalWires({"o"}, &a, 0, &b, 0));
  EXPECT_EQ(verifyPreservedLocalWires({"o"}, &a, 0, &c, 0).error().message(), "无法核验目标本地字段 o 保持原值");
  EXPECT_FALSE(verifyPreservedLocalWires({"o"}, &d, 0, &d, 0));
}

}  // namespace
}  // namespace velk::planning
