// The table write on the test servers (MariaDB for OceanBase, PostgreSQL
// read as KingbaseES): a data table written in its transaction with the
// recovery intent recorded first; the refusals that leave the target as it
// was (changed since the preview, an UPDATE a trigger suppresses); the
// OceanBase truncate-insert whose emptying runs alone, so that a failure
// after it is uncertain; the re-checks of chosen structure changes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "database/catalog.h"
#include "database/rows.h"
#include "planning/data_planning.h"
#include "planning/plan_builder.h"
#include "planning/structure_planning.h"
#include "planning/verification.h"
#include "rules/engine_sql.h"
#include "support/live_target.h"
#include "sync/scopes.h"
#include "sync/table_write.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using domain::Engine;
using planning::PlanConfig;
using planning::PlanTable;

Context testContext() { return Context().withTimeout(30s); }

struct Server : velk::testing::LiveTarget {
  domain::Scope scope;
  PlanConfig config;

  std::string table(const std::string& name) { return rules::qualify(name, config); }

  domain::DbTable read(const std::string& name, domain::SyncKind kind = domain::SyncKind::data) {
    auto t = tableState(testContext(), *adapter, nullptr, name, kind, true, scope);
    EXPECT_TRUE(t && *t) << (t ? "absent" : t.error().message());
    return t && *t ? **t : domain::DbTable{};
  }
};

Server open(Engine engine, const std::string& schema) {
  Server s{velk::testing::openLiveTarget(engine, schema), {}, {}};
  if (!s.adapter) return s;
  s.scope.database = s.adapter->database();
  s.scope.schema = s.schema;
  s.config.Kind = domain::SyncKind::data;
  s.config.SourceEngine = engine;
  s.config.TargetEngine = s.config.SourceEngine;
  s.config.TargetMode = engine == Engine::oceanBase ? "MySQL" : "pg";
  s.config.TargetSchema = s.scope.schema;
  return s;
}

domain::Row r(std::int64_t id, const char* a) { return {{"id", json::Value(id)}, {"a", json::Value(a)}}; }

// A data plan of the table as it stands, towards the given source rows.
PlanTable dataPlan(Server& s, const std::string& name, const std::string& mode, const std::vector<domain::Row>& rows,
                   PlanConfig& config) {
  PlanTable t;
  t.Name = name;
  domain::DbTable target = s.read(name);
  t.Source.name = name;
  t.Source.kind = "table";
  t.Source.columns = target.columns;
  t.Source.indexes = target.indexes;
  t.Source.rows = domain::RowPage::fromRows(rows);
  if (mode == "truncate-insert") target.rows = domain::RowPage();  // the compare reads it without rows
  t.Target = target;
  t.Desired = target;
  config = s.config;
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, Decoded<domain::WriteMode>(mode)}};
  Status planned = planning::planData(t, s.config.SourceEngine, "", config);
  EXPECT_TRUE(planned) << (planned ? "" : planned.error().message());
  t.WriteMode = Decoded<domain::WriteMode>(mode);
  return t;
}

struct recorded {
  int calls = 0;
  std::string hash;
  std::optional<std::int64_t> rowsCleared;
  IntentRecorder recorder() {
    return [this](const std::string& h, std::optional<std::int64_t> rows) -> Status {
      ++calls;
      hash = h;
      rowsCleared = rows;
      return {};
    };
  }
};

std::string messageOf(const writeOutcome& out) { return out.error ? out.error->message() : ""; }

void prepare(Server& s, const std::string& name) {
  s.exec("DROP TABLE IF EXISTS " + s.table(name));
  ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) + " (id INTEGER NOT NULL PRIMARY KEY, a VARCHAR(20))"));
  ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " (id, a) VALUES (1, 'one'), (2, 'two')"));
}

std::vector<std::string> valuesOf(Server& s, const std::string& name) {
  domain::DbTable t = s.read(name);
  std::vector<std::string> out;
  for (std::size_t i = 0; t.rows && i < t.rows->size(); ++i) out.emplace_back(t.rows->find(i, "a").text);
  return out;
}

// An upsert is written, its intent recorded with the target's fingerprint
// first, and it reads back as planned.
void upsertWrites(Server& s) {
  const std::string name = "velk_tw_upsert";
  prepare(s, name);
  PlanConfig config;
  PlanTable t = dataPlan(s, name, "upsert", {r(1, "uno"), r(2, "two"), r(3, "tres")}, config);
  const std::string before = planning::Fingerprint(s.read(name));
  recorded intent;
  writeOutcome out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  ASSERT_FALSE(out.error) << messageOf(out);
  EXPECT_TRUE(out.possiblyWritten);
  EXPECT_EQ(intent.calls, 1);
  EXPECT_EQ(intent.hash, before);
  EXPECT_FALSE(intent.rowsCleared);
  EXPECT_EQ(valuesOf(s, name), (std::vector<std::string>{"uno", "two", "tres"}));
  EXPECT_TRUE(verifyTable(t, config, s.read(name)));
  EXPECT_EQ(verifyTable(t, config, std::nullopt).error().message(), "目标表未读回。");

  // Written again, the plan no longer matches the target it was made on.
  recorded again;
  out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, again.recorder());
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(messageOf(out), "目标在预览后发生变化，请重新比对。");
  EXPECT_EQ(again.calls, 0);

  // A recorder that cannot save stops the write before any statement.
  t = dataPlan(s, name, "upsert", {r(1, "x")}, config);
  out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true,
                    [](const std::string&, std::optional<std::int64_t>) -> Status { return fail("disk"); });
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(messageOf(out), "无法保存写入前的恢复记录。");
  EXPECT_EQ(valuesOf(s, name)[0], "uno");
  s.exec("DROP TABLE " + s.table(name));
}

// A trigger that suppresses the planned UPDATE: the count differs, the
// transaction is rolled back and the target is as it was.
void suppressedUpdateRollsBack(Server& s) {
  const std::string name = "velk_tw_trigger";
  prepare(s, name);
  PlanConfig config;
  PlanTable t = dataPlan(s, name, "upsert", {r(1, "one"), r(2, "zwei"), r(3, "drei")}, config);
  if (s.engine == Engine::oceanBase) {
    // MariaDB cannot skip a row from a trigger; it fails the statement.
    ASSERT_TRUE(s.exec("CREATE TRIGGER " + name + "_t BEFORE UPDATE ON " + s.table(name) +
                       " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'blocked'"));
  } else {
    ASSERT_TRUE(s.exec("CREATE FUNCTION " + s.table(name + "_f") +
                       "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$"));
    ASSERT_TRUE(s.exec("CREATE TRIGGER " + name + "_t BEFORE UPDATE ON " + s.table(name) +
                       " FOR EACH ROW EXECUTE FUNCTION " + s.table(name + "_f") + "()"));
  }
  recorded intent;
  writeOutcome out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(intent.calls, 1);
  if (s.engine != Engine::oceanBase) EXPECT_EQ(messageOf(out), "数据库影响行数与预览不一致。");
  else EXPECT_FALSE(messageOf(out).empty());
  EXPECT_EQ(valuesOf(s, name), (std::vector<std::string>{"one", "two"}));
  s.exec("DROP TABLE " + s.table(name));
}

// truncate-insert: the rows cleared go into the intent; on OceanBase the
// emptying runs alone, so an insert that fails after it is uncertain, while
// on the PostgreSQL family it is rolled back with the inserts.
void truncateInsert(Server& s) {
  const std::string name = "velk_tw_truncate";
  prepare(s, name);
  PlanConfig config;
  PlanTable t = dataPlan(s, name, "truncate-insert", {r(5, "five"), r(6, "six")}, config);
  recorded intent;
  // A changed row does not matter to a table that is emptied.
  ASSERT_TRUE(s.exec("UPDATE " + s.table(name) + " SET a = 'ONE' WHERE id = 1"));
  writeOutcome out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  ASSERT_FALSE(out.error) << messageOf(out);
  EXPECT_EQ(intent.rowsCleared, 2);
  EXPECT_EQ(valuesOf(s, name), (std::vector<std::string>{"five", "six"}));
  EXPECT_TRUE(verifyTable(t, config, s.read(name)));

  // An insert that the target refuses.
  t = dataPlan(s, name, "truncate-insert", {r(7, "seven"), r(8, "eight")}, config);
  ASSERT_TRUE(s.exec("ALTER TABLE " + s.table(name) + " ADD CONSTRAINT " + name + "_c CHECK (id < 8)"));
  t.Target = s.read(name, domain::SyncKind::structure);
  t.Desired = *t.Target;
  out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  ASSERT_TRUE(out.error);
  if (s.engine == Engine::oceanBase) {
    EXPECT_TRUE(out.possiblyWritten);
    EXPECT_TRUE(messageOf(out).starts_with("目标操作结果待核验。")) << messageOf(out);
  } else {
    EXPECT_FALSE(out.possiblyWritten) << messageOf(out);
    EXPECT_FALSE(messageOf(out).starts_with("目标操作结果待核验。")) << messageOf(out);
    EXPECT_EQ(valuesOf(s, name), (std::vector<std::string>{"five", "six"}));
  }

  // A table referenced by a foreign key is not emptied.
  const std::string child = "velk_tw_child";
  s.exec("DROP TABLE IF EXISTS " + s.table(child));
  ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(child) + " (id INTEGER PRIMARY KEY, p INTEGER, CONSTRAINT " + child +
                     "_fk FOREIGN KEY (p) REFERENCES " + s.table(name) + " (id))"));
  s.exec("DELETE FROM " + s.table(name));
  t = dataPlan(s, name, "truncate-insert", {r(1, "one")}, config);
  out = writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(messageOf(out), "目标表被外键引用，无法清空，请重新比对。");
  s.exec("DROP TABLE " + s.table(child));
  s.exec("DROP TABLE " + s.table(name));
}

// Absent matches absent only; a present table matches by fingerprint, a
// truncate-insert table by its definition alone.
TEST(MatchTarget, AbsenceFingerprintsAndTheTruncateException) {
  domain::DbTable t;
  t.name = "t";
  t.kind = "table";
  t.columns.push_back({});
  t.columns[0].name = "id";
  t.rows = domain::RowPage::fromRows({{{"id", json::Value(1)}}});
  domain::DbTable changed = t;
  changed.rows = domain::RowPage::fromRows({{{"id", json::Value(2)}}});
  domain::DbTable redefined = t;
  redefined.columns[0].nullable = !t.columns[0].nullable;
  PlanTable p;
  EXPECT_TRUE(matchTarget(std::nullopt, p));
  EXPECT_FALSE(matchTarget(t, p)) << "appeared since the compare";
  p.Target = t;
  EXPECT_FALSE(matchTarget(std::nullopt, p));
  EXPECT_TRUE(matchTarget(t, p));
  EXPECT_FALSE(matchTarget(changed, p));
  EXPECT_FALSE(matchesPreview(changed, p));
  p.WriteMode = domain::WriteMode::truncateInsert;
  p.Target->rows.reset();
  EXPECT_TRUE(matchesPreview(changed, p));
  EXPECT_FALSE(matchesPreview(redefined, p));
  EXPECT_FALSE(matchesPreview(std::nullopt, p));
}

TEST(TableWriteLive, OceanBaseOnMariaDB) {
  Server s = open(Engine::oceanBase, "");
  ASSERT_TRUE(s.adapter);
  upsertWrites(s);
  suppressedUpdateRollsBack(s);
  truncateInsert(s);
  // Chosen changes cannot be checked where DDL commits on its own.
  EXPECT_EQ(
      checkOptionalStructureChanges(testContext(), *s.adapter, nullptr, Engine::oceanBase, s.scope.schema, "t", {})
          .error()
          .message(),
      "当前目标库无法在事务中核对所选字段变更。");
  EXPECT_TRUE(s.adapter->Close());
}

TEST(TableWriteLive, KingbaseESOnPostgreSQL) {
  Server s = open(Engine::kingbaseES, "velk_table_write_kb");
  ASSERT_TRUE(s.adapter);
  upsertWrites(s);
  suppressedUpdateRollsBack(s);
  truncateInsert(s);
  s.close();
}

// Structure on the PostgreSQL family: a chosen drop of a column a view uses
// and a chosen shrink below the longest value are refused inside the
// transaction; the drop alone, once free, runs, reads back and verifies.
TEST(TableWriteLive, ChosenStructureChangesAreCheckedFirst) {
  Server s = open(Engine::kingbaseES, "velk_table_write_st");
  ASSERT_TRUE(s.adapter);
  const std::string name = "orders";
  ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) + " (id INTEGER PRIMARY KEY, code VARCHAR(40), note TEXT)"));
  ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " VALUES (1, '" + std::string(21, 'x') + "', 'n')"));
  ASSERT_TRUE(s.exec("CREATE VIEW " + s.table("uses_note") + " AS SELECT note FROM " + s.table(name)));
  PlanConfig config = s.config;
  config.Kind = domain::SyncKind::structure;
  config.TargetMode = "pg";
  domain::DbTable target = s.read(name, domain::SyncKind::structure);
  domain::DbTable desired = target;
  desired.columns.pop_back();
  desired.columns[1].type = "VARCHAR(20)";
  PlanTable t;
  t.Name = name;
  static_cast<domain::DbTable&>(t.Source) = desired;
  t.Desired = desired;
  t.Target = target;
  planning::planStructure(t, config);
  ASSERT_TRUE(t.StructureIssues.empty()) << t.StructureIssues[0];
  ASSERT_EQ(t.Structure.size(), 2u);
  auto write = [&] {
    recorded intent;
    return writeTarget(testContext(), *s.adapter, s.scope, t, config, true, intent.recorder());
  };
  config.StructureColumns[name] = {"note"};
  writeOutcome out = write();
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(messageOf(out), "字段 note 已变化或仍被其他数据库对象使用，无法删除。");
  config.StructureColumns[name] = {"code"};
  out = write();
  EXPECT_FALSE(out.possiblyWritten);
  EXPECT_EQ(messageOf(out), "字段 code 有数据超过拟采用的长度 20，无法缩短。");

  ASSERT_TRUE(s.exec("DROP VIEW " + s.table("uses_note")));
  config.StructureColumns[name] = {"note"};
  out = write();
  ASSERT_FALSE(out.error) << messageOf(out);
  domain::DbTable back = s.read(name, domain::SyncKind::structure);
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_TRUE(verifyTable(t, config, back));
  s.close();
}

}  // namespace
}  // namespace velk::sync
