// Structure plans executed on the test servers (MariaDB for OceanBase,
// PostgreSQL for the openGauss and KingbaseES spellings it accepts, its
// catalog read as KingbaseES's): a
// source schema with keys, common types, defaults, indexes and (on
// KingbaseES) a serial column is planned into an empty schema, the DDL runs
// there, and planning again finds nothing to do. Then the optional drops and
// shrinks: offered, chosen column by column, and refused once the target has
// moved away from the reviewed plan.
//
// MariaDB reports text defaults already quoted where OceanBase reports the
// raw text, and the default of a nullable column without one as the text
// NULL: the MariaDB fixture keeps to NOT NULL columns with numeric and time
// defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "database/catalog.h"
#include "planning/plan_builder.h"
#include "planning/statements.h"
#include "planning/structure_planning.h"
#include "planning/structure_selection.h"
#include "planning/verification.h"
#include "support/live_target.h"

namespace velk::planning {
namespace {

using namespace std::chrono_literals;
using domain::Engine;

Context testContext() { return Context().withTimeout(30s); }

struct Servers {
  Engine engine = Engine::other;
  Engine reader = Engine::other;  // the catalog is read as this engine
  std::string mode;
  std::string sourceSchema, targetSchema;
  std::unique_ptr<database::Adapter> source, target;
};

bool exec(database::Adapter& a, const std::string& sql) {
  auto done = a.ExecContext(testContext(), sql);
  EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
  return done.has_value();
}

// Fresh source and target schemas (databases on MariaDB).
Servers open(Engine engine, std::string mode, const std::string& prefix) {
  Servers s;
  s.engine = engine;
  // PostgreSQL has no openGauss catalog columns: it is read as KingbaseES.
  s.reader = engine == Engine::openGauss ? Engine::kingbaseES : engine;
  s.mode = std::move(mode);
  s.sourceSchema = prefix + "_src";
  s.targetSchema = prefix + "_dst";
  auto admin = velk::testing::openStandIn(s.reader);
  if (!admin) return s;
  const std::string kind = engine == Engine::oceanBase ? "DATABASE" : "SCHEMA";
  const std::string cascade = engine == Engine::oceanBase ? "" : " CASCADE";
  for (const std::string& name : {s.sourceSchema, s.targetSchema}) {
    exec(*admin, "DROP " + kind + " IF EXISTS " + admin->Quote(name) + cascade);
    exec(*admin, "CREATE " + kind + " " + admin->Quote(name));
  }
  EXPECT_TRUE(admin->Close());
  const bool ocean = engine == Engine::oceanBase;
  s.source = velk::testing::openStandIn(s.reader, ocean ? s.sourceSchema : "");
  s.target = velk::testing::openStandIn(s.reader, ocean ? s.targetSchema : "");
  return s;
}

void close(Servers& s) {
  const std::string kind = s.engine == Engine::oceanBase ? "DATABASE" : "SCHEMA";
  const std::string cascade = s.engine == Engine::oceanBase ? "" : " CASCADE";
  if (s.source) {
    for (const std::string& name : {s.sourceSchema, s.targetSchema})
      exec(*s.source, "DROP " + kind + " IF EXISTS " + s.source->Quote(name) + cascade);
    EXPECT_TRUE(s.source->Close());
  }
  if (s.target) {
    EXPECT_TRUE(s.target->Close());
  }
}

std::vector<domain::DbTable> readSchema(database::Adapter& a, const std::string& schema) {
  std::vector<domain::DbTable> out;
  auto listed = database::Tables(testContext(), a, schema);
  EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
  if (!listed) return out;
  for (const domain::DbTable& entry : *listed) {
    auto table = database::Table(testContext(), a, schema, entry.name);
    EXPECT_TRUE(table) << entry.name << ": " << (table ? "" : table.error().message());
    if (table) out.push_back(std::move(*table));
  }
  return out;
}

domain::Snapshot snapshotOf(const Servers& s, const std::vector<domain::DbTable>& tables) {
  domain::Snapshot snap;
  snap.engine = s.engine;
  snap.sourceMode = s.mode;
  snap.schema = s.sourceSchema;
  for (const domain::DbTable& table : tables) {
    domain::SnapshotTable& t = snap.tables.emplace_back();
    static_cast<domain::DbTable&>(t) = table;
    t.includeStructure = true;
  }
  return snap;
}

PlanConfig settingsOf(const Servers& s) {
  PlanConfig c;
  c.Kind = domain::SyncKind::structure;
  // As a loaded plan has them again from its snapshot.
  c.SourceEngine = s.engine;
  c.SourceMode = s.mode;
  c.TargetEngine = s.engine;
  c.TargetMode = s.mode;
  c.TargetSchema = s.targetSchema;
  return c;
}

std::vector<PlanTable> plan(Servers& s, const PlanConfig& config) {
  auto planned =
      MakePlan(readSchema(*s.target, s.targetSchema), snapshotOf(s, readSchema(*s.source, s.sourceSchema)), config);
  EXPECT_TRUE(planned) << (planned ? "" : planned.error().message());
  return planned ? std::move(*planned) : std::vector<PlanTable>{};
}

void expectNoIssues(const PlanTable& t) {
  for (const std::string& issue : t.StructureIssues) ADD_FAILURE() << t.Name << ": " << issue;
  for (const auto& [column, issue] : t.StructureFieldIssues) ADD_FAILURE() << t.Name << "." << column << ": " << issue;
}

std::string allLabels(const PlanTable& t) {
  std::string out;
  for (const StructureAction& a : t.Structure) out += a.Label + "; ";
  return out;
}

// Plans the source into the empty target, runs the DDL, plans again.
void createsAndSettles(Servers& s, const std::vector<std::string>& fixture, std::size_t sequences) {
  for (const std::string& sql : fixture) ASSERT_TRUE(exec(*s.source, sql));
  const PlanConfig config = settingsOf(s);
  std::vector<PlanTable> first = plan(s, config);
  ASSERT_EQ(first.size(), 2u);
  std::size_t sequenceActions = 0;
  for (const PlanTable& t : first) {
    expectNoIssues(t);
    ASSERT_FALSE(t.Target);
    for (const StructureAction& a : t.Structure)
      if (!a.SequenceColumn.empty()) ++sequenceActions;
    auto statements = BuildChanges(t, config);
    ASSERT_TRUE(statements) << statements.error().message();
    ASSERT_EQ(statements->size(), t.Structure.size());
    for (const Statement& st : *statements) {
      EXPECT_EQ(st.NonTransactional, s.engine == Engine::oceanBase);
      ASSERT_TRUE(exec(*s.target, st.SQL));
    }
  }
  EXPECT_EQ(sequenceActions, 2 * sequences);
  // Each created table reads back as planned, owned sequences included.
  std::vector<domain::DbTable> written = readSchema(*s.target, s.targetSchema);
  ASSERT_EQ(written.size(), first.size());
  for (const PlanTable& t : first)
    for (const domain::DbTable& back : written)
      if (back.name == t.Name) {
        Status ok = VerifyTable(t, config, back);
        EXPECT_TRUE(ok) << t.Name << ": " << (ok ? "" : ok.error().message());
      }
  for (const PlanTable& t : plan(s, config)) {
    EXPECT_TRUE(t.Target);
    expectNoIssues(t);
    EXPECT_TRUE(t.Structure.empty()) << t.Name << ": " << allLabels(t);
  }
}

// The target's orders table gains a column of its own and a wider code: the
// plan offers to drop the one and shrink the other, runs nothing of that
// unasked, runs exactly what is chosen, and refuses a choice that the target
// no longer matches.
void dropsAndShrinks(Servers& s, const std::string& wideCode, const std::string& narrowCode) {
  const std::string orders = s.target->Qualified(s.targetSchema, "orders");
  ASSERT_TRUE(exec(*s.target, "ALTER TABLE " + orders + " ADD COLUMN local_note TEXT"));
  ASSERT_TRUE(exec(*s.target, "ALTER TABLE " + orders + " " + wideCode));
  PlanConfig config = settingsOf(s);
  const PlanTable* reviewed = nullptr;
  std::vector<PlanTable> planned = plan(s, config);
  for (const PlanTable& t : planned)
    if (t.Name == "orders") reviewed = &t;
  ASSERT_TRUE(reviewed);
  expectNoIssues(*reviewed);
  ASSERT_EQ(allLabels(*reviewed), "缩小字段容量 code; 删除字段 local_note; ");
  for (const StructureAction& a : reviewed->Structure) EXPECT_TRUE(a.Optional) << a.Label;

  auto unasked = SelectedStructureActions(*reviewed, config);
  ASSERT_TRUE(unasked) << unasked.error().message();
  EXPECT_TRUE(unasked->empty());

  // The target narrows code behind the plan's back: the reviewed shrink is stale.
  ASSERT_TRUE(exec(*s.target, "ALTER TABLE " + orders + " " + narrowCode));
  PlanTable moved = *reviewed;
  for (domain::DbTable& t : readSchema(*s.target, s.targetSchema))
    if (t.name == "orders") moved.Target = t;
  config.StructureColumns["orders"] = {"code"};
  auto stale = SelectedStructureActions(moved, config);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "字段 code 的变更不在已核对的计划中，请重新比对");

  // The drop alone is still the reviewed one.
  config.StructureColumns["orders"] = {"local_note"};
  auto chosen = SelectedStructureActions(moved, config);
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_EQ(chosen->size(), 1u);
  auto [expected, absent] = selectedStructureMetadata(*chosen, moved);
  EXPECT_EQ(absent, std::set<std::string>{"local_note"});
  auto readOrders = [&] {
    for (domain::DbTable& t : readSchema(*s.target, s.targetSchema))
      if (t.name == "orders") return t;
    return domain::DbTable{};
  };
  // Before the drop ran the read-back still has the column.
  Status early = VerifyTable(moved, config, readOrders());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "目标字段 local_note 存在，与选定的结构变更不一致");
  auto statements = BuildChanges(moved, config);
  ASSERT_TRUE(statements) << statements.error().message();
  ASSERT_EQ(statements->size(), 1u);
  EXPECT_EQ((*statements)[0].SQL, (*chosen)[0].SQL);
  ASSERT_TRUE(exec(*s.target, (*statements)[0].SQL));
  const domain::DbTable after = readOrders();
  Status ok = VerifyTable(moved, config, after);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
  ASSERT_EQ(after.columns.size(), expected.columns.size());
  for (std::size_t i = 0; i < after.columns.size(); ++i) EXPECT_EQ(after.columns[i].name, expected.columns[i].name);
}

const std::vector<std::string> pgFixture(const std::string& schema, bool serial) {
  const std::string q = "\"" + schema + "\".";
  return {
      "CREATE TABLE " + q + "orders (" + (serial ? "id bigserial" : "id bigint") +
          " PRIMARY KEY,"
          " code varchar(20) NOT NULL DEFAULT 'new',"
          " amount numeric(12,2) DEFAULT 0,"
          " rate double precision,"
          " small smallint NOT NULL DEFAULT -1,"
          " placed timestamp(3) DEFAULT CURRENT_TIMESTAMP(3),"
          " born date,"
          " flag boolean DEFAULT true,"
          " note text,"
          " label char(4))",
      "CREATE INDEX orders_code ON " + q + "orders (code, placed)",
      "CREATE UNIQUE INDEX orders_label ON " + q + "orders (label)",
      "CREATE TABLE " + q +
          "lines (order_id bigint NOT NULL, line integer NOT NULL, qty integer DEFAULT 1,"
          " price numeric(10,2) NOT NULL, PRIMARY KEY (order_id, line))",
  };
}

TEST(StructureLive, KingbaseESOnPostgreSQL) {
  Servers s = open(Engine::kingbaseES, "pg", "velk_structure_kb");
  ASSERT_TRUE(s.source && s.target);
  createsAndSettles(s, pgFixture(s.sourceSchema, true), 1);
  dropsAndShrinks(s, "ALTER COLUMN code TYPE varchar(40)", "ALTER COLUMN code TYPE varchar(10)");
  close(s);
}

TEST(StructureLive, OpenGaussOnPostgreSQL) {
  Servers s = open(Engine::openGauss, "PG", "velk_structure_og");
  ASSERT_TRUE(s.source && s.target);
  createsAndSettles(s, pgFixture(s.sourceSchema, false), 0);
  dropsAndShrinks(s, "ALTER COLUMN code TYPE varchar(40)", "ALTER COLUMN code TYPE varchar(10)");
  close(s);
}

TEST(StructureLive, OceanBaseOnMariaDB) {
  Servers s = open(Engine::oceanBase, "MySQL", "velk_structure");
  ASSERT_TRUE(s.source && s.target);
  const std::string q = "`" + s.sourceSchema + "`.";
  createsAndSettles(s,
                    {
                        "CREATE TABLE " + q +
                            "orders (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                            " code VARCHAR(20) NOT NULL,"
                            " amount DECIMAL(12,2) NOT NULL DEFAULT 0.00,"
                            " qty INT UNSIGNED NOT NULL DEFAULT 1,"
                            " rate DOUBLE NOT NULL DEFAULT 1.5,"
                            " placed DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),"
                            " born DATE NOT NULL,"
                            " note TEXT NOT NULL,"
                            " data LONGBLOB NOT NULL,"
                            " KEY orders_code (code, placed), UNIQUE KEY orders_qty (qty))",
                        "CREATE TABLE " + q +
                            "lines (order_id BIGINT NOT NULL, line INT NOT NULL, qty INT NOT NULL DEFAULT 1,"
                            " PRIMARY KEY (order_id, line))",
                    },
                    0);
  // OceanBase drops nothing: the column of the target's own is left to the user.
  const std::string orders = s.target->Qualified(s.targetSchema, "orders");
  ASSERT_TRUE(exec(*s.target, "ALTER TABLE " + orders + " ADD COLUMN local_note INT NOT NULL DEFAULT 0"));
  PlanConfig config = settingsOf(s);
  for (const PlanTable& t : plan(s, config)) {
    if (t.Name != "orders") continue;
    EXPECT_TRUE(t.Structure.empty()) << allLabels(t);
    EXPECT_TRUE(t.StructureIssues.empty());
    ASSERT_EQ(t.StructureFieldIssues.size(), 1u);
    EXPECT_EQ(t.StructureFieldIssues.at("local_note"), "此字段只能在目标库手工删除");
    config.StructureColumns["orders"] = {"local_note"};
    auto refused = SelectedStructureActions(t, config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "字段 local_note 的变更不在已核对的计划中，请重新比对");
  }
  close(s);
}

// Across engines: a MariaDB table converted for PostgreSQL as KingbaseES and
// as openGauss, created there, and found in step on the next plan.
void convertsFromOceanBase(Engine target, const std::string& mode, const std::string& prefix) {
  Servers from = open(Engine::oceanBase, "MySQL", prefix);
  Servers to = open(target, mode, prefix);
  ASSERT_TRUE(from.source && to.target);
  const std::string q = "`" + from.sourceSchema + "`.";
  ASSERT_TRUE(exec(*from.source, "CREATE TABLE " + q +
                                     "orders (id BIGINT NOT NULL PRIMARY KEY,"
                                     " code VARCHAR(20) NOT NULL,"
                                     " amount DECIMAL(12,2) NOT NULL DEFAULT 0.00,"
                                     " qty INT UNSIGNED NOT NULL DEFAULT 1,"
                                     " tiny TINYINT NOT NULL DEFAULT 0,"
                                     " rate DOUBLE NOT NULL,"
                                     " placed DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),"
                                     " born DATE NOT NULL,"
                                     " note LONGTEXT NOT NULL,"
                                     " data LONGBLOB NOT NULL,"
                                     " KEY orders_code (code, placed))"));
  PlanConfig config = settingsOf(to);
  config.SourceEngine = domain::Engine::oceanBase;
  config.SourceMode = "MySQL";
  auto planOnce = [&] {
    auto planned = MakePlan(readSchema(*to.target, to.targetSchema),
                            snapshotOf(from, readSchema(*from.source, from.sourceSchema)), config);
    EXPECT_TRUE(planned) << (planned ? "" : planned.error().message());
    return planned ? std::move(*planned) : std::vector<PlanTable>{};
  };
  std::vector<PlanTable> first = planOnce();
  ASSERT_EQ(first.size(), 1u);
  expectNoIssues(first[0]);
  EXPECT_EQ(allLabels(first[0]), "新增表; 新增索引 orders_code; ");
  for (const StructureAction& a : first[0].Structure) ASSERT_TRUE(exec(*to.target, a.SQL)) << a.Label;
  std::vector<PlanTable> again = planOnce();
  ASSERT_EQ(again.size(), 1u);
  expectNoIssues(again[0]);
  EXPECT_TRUE(again[0].Structure.empty()) << allLabels(again[0]);
  close(to);
  close(from);
}

TEST(StructureLive, OceanBaseToKingbaseES) { convertsFromOceanBase(Engine::kingbaseES, "pg", "velk_cross_kb"); }
// PostgreSQL takes no "CHAR" length unit, which mode A adds.
TEST(StructureLive, OceanBaseToOpenGauss) { convertsFromOceanBase(Engine::openGauss, "PG", "velk_cross_og"); }

}  // namespace
}  // namespace velk::planning
