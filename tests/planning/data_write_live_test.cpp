// Data plans written to the test servers (MariaDB for OceanBase, PostgreSQL
// for KingbaseES): the statements run in one transaction with their
// affected-row checks, the table is read back and verified; a row changed
// after the compare makes its guarded UPDATE affect no row.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "database/catalog.h"
#include "database/rows.h"
#include "planning/data_planning.h"
#include "planning/statements.h"
#include "planning/verification.h"
#include "rules/engine_sql.h"
#include "support/live_target.h"

namespace velk::planning {
namespace {

using namespace std::chrono_literals;
using domain::Engine;

// Drives a data plan through its full path on a live server: planFor reads the table and plans
// source rows against it, BuildChanges turns the plan into statements, write executes them, and
// VerifyTable judges a fresh read. The Server object carries the connection and the settings that
// the helpers share. The write mode is not part of those shared settings, so each check adds it to
// its own copy before building and verifying. The conflict checks depend on order: the competing
// UPDATE has to come after the plan is made and before write runs. Each context built here gives
// its call a 30 second limit of its own.
Context testContext() { return Context().withTimeout(30s); }

// Picks the branch by the exact type held, so a bool is not taken for an integer and signed and
// unsigned values stay apart. Whatever matches none of the branches is bound as NULL; a new
// alternative in BindArgument therefore needs a branch here, or its values would silently be
// written as NULL.
database::SqlArg sqlArg(const types::BindArgument& argument) {
  if (const auto* s = std::get_if<std::string>(&argument)) return database::SqlArg::ofText(*s);
  if (const auto* i = std::get_if<std::int64_t>(&argument)) return database::SqlArg::ofInt(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&argument)) return database::SqlArg::ofUint(*u);
  if (const auto* d = std::get_if<double>(&argument)) return database::SqlArg::ofDouble(*d);
  if (const auto* b = std::get_if<bool>(&argument)) return database::SqlArg::ofBool(*b);
  if (const auto* bytes = std::get_if<types::Bytes>(&argument)) return database::SqlArg::ofBytes(bytes->data);
  return database::SqlArg::null();
}

// Adds the plan settings to the connection, so that the hand-written SQL and the planner resolve a
// table name through the same engine and schema.
struct Server : velk::testing::LiveTarget {
  PlanConfig config;

  std::string table(const std::string& name) { return rules::qualify(name, config); }

  // The table as a compare reads it: catalog and rows.
  domain::DbTable read(const std::string& name) {
    // The catalog is read first because the rows are attached to its result. A failed catalog read
    // gives an empty table and a failed row read leaves rows as the catalog call set it; both are
    // recorded as test failures without stopping the caller, so callers may still see a table
    // without rows.
    auto table = database::Table(testContext(), *adapter, schema, name);
    EXPECT_TRUE(table) << (table ? "" : table.error().message());
    if (!table) return {};
    auto rows = database::Rows(testContext(), *adapter, schema, name, 1000, 0);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    if (rows) table->rows = std::move(*rows);
    return *table;
  }
};

Server open(Engine engine, const std::string& schema) {
  Server s{velk::testing::openLiveTarget(engine, schema), {}};
  s.config.Kind = domain::SyncKind::data;
  s.config.SourceEngine = engine;
  // Source and target engine are the same, which keeps type conversion between engines out of
  // these checks.
  s.config.TargetEngine = s.config.SourceEngine;
  // Taken from the opened target rather than from the argument, which is empty for OceanBase.
  s.config.TargetSchema = s.schema;
  return s;
}

// Runs the statements as the table write does: one transaction, every
// statement with an expected count checked. The error names the first
// statement whose count differed; the transaction is then rolled back.
Status write(Server& s, const std::vector<Statement>& statements) {
  // Non-transactional statements run first, each on its own and without arguments. They are
  // finished before the transaction begins, so a later rollback does not undo them.
  for (const Statement& st : statements) {
    if (!st.NonTransactional) continue;
    auto done = s.adapter->ExecContext(testContext(), st.SQL);
    if (!done) return fail(done.error());
  }
  auto tx = s.adapter->BeginTx(testContext(), {database::Isolation::serializable, false});
  if (!tx) return fail(tx.error());
  for (const Statement& st : statements) {
    if (st.NonTransactional) continue;
    std::vector<database::SqlArg> args;
    // The order of the arguments is kept, since they are bound to the placeholders by position.
    for (const types::BindArgument& a : st.Args) args.push_back(sqlArg(a));
    auto done = (*tx)->exec(testContext(), st.SQL, args);
    // The failure test has to come first, because *done may be read only on success. A statement
    // without ExpectAffected passes with any count. With an expected count of 1, an UPDATE that
    // matched 0 rows ends up here.
    if (!done || (st.ExpectAffected && *done != *st.ExpectAffected)) {
      (void)(*tx)->rollback(testContext());
      if (!done) return fail(done.error());
      // The conflict checks search the error for this Chinese text, so its wording has to stay in
      // step with theirs.
      return fail("影响行数不符: " + st.SQL);
    }
  }
  // A refused commit is returned like any other failure, so success means that the transaction was
  // committed.
  return (*tx)->commit(testContext());
}

// Builds the plan from the live table: columns and indexes of the source are copied from the
// target, so the two sides can differ only in their rows. The error text is assigned only on
// failure and is not cleared on success, so the caller has to pass an empty string. The plan table
// is returned in both cases and is meaningful only while the error is empty.
PlanTable planFor(Server& s, const std::string& name, const std::string& mode,
                  const std::vector<domain::Row>& sourceRows, std::string& error) {
  PlanTable t;
  t.Name = name;
  domain::DbTable target = s.read(name);
  t.Source.name = name;
  t.Source.kind = "table";
  t.Source.columns = target.columns;
  t.Source.indexes = target.indexes;
  t.Source.rows = domain::RowPage::fromRows(sourceRows);
  t.Target = target;
  t.Desired = target;
  PlanConfig config = s.config;
  // The mode is given as text and filed under the table's name. This copy of the settings ends
  // with the function, which is why callers set the same mode again for BuildChanges and
  // VerifyTable.
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, Decoded<domain::WriteMode>(mode)}};
  if (Status done = planData(t, s.config.SourceEngine, "", config); !done) error = done.error().message();
  return t;
}

domain::Row r(std::int64_t id, const char* a, std::int64_t u) {
  return {{"id", json::Value(id)}, {"a", json::Value(a)}, {"u", json::Value(u)}};
}

void writesAndVerifies(Server& s, const std::string& mode) {
  SCOPED_TRACE(mode);
  // The name also becomes part of an unquoted constraint name below, where the hyphen of
  // "truncate-insert" would be a syntax error.
  const std::string name = "velk_data_" + std::string(mode == "truncate-insert" ? "truncate" : mode);
  s.exec("DROP TABLE IF EXISTS " + s.table(name));
  ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) +
                     " (id INTEGER NOT NULL PRIMARY KEY, a VARCHAR(20), u INTEGER, CONSTRAINT " + name +
                     "_u UNIQUE (u))"));
  ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " (id, a, u) VALUES (1, 'one', 10), (2, NULL, 20)"));
  std::vector<domain::Row> source;
  // The table starts with u = 10 for row 1 and u = 20 for row 2. The upsert moves row 1 to 20 and
  // row 2 to 21, so updating row 1 first would hit the UNIQUE constraint while row 2 still holds
  // 20. Its third row is new and carries a quote and a backslash. The insert uses only new ids and
  // values, and truncate-insert may swap 10 and 20 freely because the old rows are gone by then.
  if (mode == "upsert") source = {r(1, "ONE", 20), r(2, "two", 21), r(3, "it's \\ three", 30)};
  else if (mode == "insert") source = {r(3, "three", 30), r(4, "four", 40)};
  else source = {r(1, "uno", 20), r(2, "dos", 10)};
  std::string error;
  // Must name the same mode as the call to planFor, since building and verifying read it from
  // these settings.
  PlanConfig config = s.config;
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, Decoded<domain::WriteMode>(mode)}};
  PlanTable t = planFor(s, name, mode, source, error);
  ASSERT_EQ(error, "");
  auto statements = BuildChanges(t, config);
  ASSERT_TRUE(statements) << statements.error().message();
  ASSERT_TRUE(write(s, *statements)) << (t.DataSQL.empty() ? "" : t.DataSQL[0]);
  domain::DbTable back = s.read(name);
  Status verified = VerifyTable(t, config, back);
  EXPECT_TRUE(verified) << verified.error().message();
  if (mode == "upsert") {
    // Row 2 gives up the unique value 20 that row 1 takes: it goes first.
    ASSERT_EQ(t.Data.size(), 3u);
    EXPECT_EQ(nameOf(t.Data.status(0)), "update");
    EXPECT_NE(t.Data.key(0), t.Data.key(1));
  }
  // A read-back that differs from the plan is reported.
  ASSERT_TRUE(s.exec("UPDATE " + s.table(name) + " SET a = 'other' WHERE id = 1"));
  back = s.read(name);
  EXPECT_FALSE(VerifyTable(t, config, back));
  s.exec("DROP TABLE " + s.table(name));
}

void concurrentChangeIsNeverSuccess(Server& s) {
  const std::string name = "velk_data_guard";
  s.exec("DROP TABLE IF EXISTS " + s.table(name));
  ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) + " (id INTEGER NOT NULL PRIMARY KEY, a VARCHAR(20), u INTEGER)"));
  ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " (id, a, u) VALUES (1, 'one', 10)"));
  std::string error;
  // Only column a differs from the stored row ('one' against 'planned'), so the plan holds a
  // single update whose guard was taken from the state before the competing write.
  PlanTable t = planFor(s, name, "upsert", {r(1, "planned", 10)}, error);
  ASSERT_EQ(error, "");
  PlanConfig config = s.config;
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, domain::WriteMode::upsert}};
  auto statements = BuildChanges(t, config);
  ASSERT_TRUE(statements);
  // One changed row gives one statement; the INTEGER key has no sequence that would need a further
  // one.
  ASSERT_EQ(statements->size(), 1u);
  // Someone else writes the row between the compare and the write.
  ASSERT_TRUE(s.exec("UPDATE " + s.table(name) + " SET a = 'theirs' WHERE id = 1"));
  Status written = write(s, *statements);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("影响行数不符"), std::string::npos);
  domain::DbTable back = s.read(name);
  // Their value must survive: neither the planned text nor a partial write may remain after the
  // rollback.
  EXPECT_EQ(back.rows->find(0, "a").text, "theirs");
  EXPECT_FALSE(VerifyTable(t, config, back));
  s.exec("DROP TABLE " + s.table(name));
}

// Types carried as the server's own text that PostgreSQL cannot compare
// with "=" (none exists, or it compares areas, point counts or within a
// rounding margin). The update applies when the value is as planned, and
// is refused when someone else wrote a value that "=" would call equal.
void nativeTextGuards(Server& s) {
  // The values of old and theirs are compared with the server's output character by character, so
  // they have to be spelled exactly as PostgreSQL prints them: no spaces, and the upper right
  // corner of a box first. In the path case planned and theirs both have two points, and "=" on
  // paths compares only the number of points, so only the text tells them apart.
  const struct {
    const char* type;
    const char* old;
    const char* planned;
    const char* theirs;
  } cases[] = {
      {"point", "(1,2)", "(3,4)", "(5,6)"},
      {"line", "{1,2,3}", "{1,1,1}", "{2,4,6}"},
      {"lseg", "[(0,0),(1,1)]", "[(0,0),(2,2)]", "[(0,0),(1,1.0000001)]"},
      {"box", "(1,1),(0,0)", "(3,3),(0,0)", "(2,1),(1,0)"},
      {"path", "[(0,0),(1,1)]", "[(0,0),(2,2)]", "[(5,5),(7,1)]"},
      {"polygon", "((0,0),(1,1),(2,0))", "((0,0),(2,2),(4,0))", "((0,0),(1,2),(2,0))"},
      {"circle", "<(0,0),1>", "<(0,0),2>", "<(5,5),1>"},
      {"xml", "<a>1</a>", "<a>2</a>", "<a>3</a>"},
      {"point[]", "{\"(1,2)\"}", "{\"(3,4)\"}", "{\"(5,6)\"}"},
      {"box[]", "{(1,1),(0,0)}", "{(3,3),(0,0)}", "{(2,1),(1,0)}"},
      {"xml[]", "{<a>1</a>}", "{<a>2</a>}", "{<a>3</a>}"},
  };
  const std::string name = "velk_data_native";
  PlanConfig config = s.config;
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, domain::WriteMode::upsert}};
  auto row = [](const char* v) { return domain::Row{{"id", json::Value(1)}, {"v", json::Value(v)}}; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    s.exec("DROP TABLE IF EXISTS " + s.table(name));
    ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) + " (id INTEGER NOT NULL PRIMARY KEY, v " + c.type + ")"));
    ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " VALUES (1, '" + c.old + "')"));
    // Confirms that the old value reads back as written; otherwise the later steps would test a
    // different spelling than the case lists.
    ASSERT_EQ(s.read(name).rows->find(0, "v").text, c.old);

    std::string error;
    PlanTable t = planFor(s, name, "upsert", {row(c.planned)}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(t.Data.size(), 1u);
    EXPECT_EQ(nameOf(t.Data.status(0)), "update");
    auto statements = BuildChanges(t, config);
    ASSERT_TRUE(statements) << statements.error().message();
    Status written = write(s, *statements);
    ASSERT_TRUE(written) << written.error().message() << " in " << statements->back().SQL;
    Status verified = VerifyTable(t, config, s.read(name));
    EXPECT_TRUE(verified) << verified.error().message();

    // Planned back to the old value, then written by someone else first.
    t = planFor(s, name, "upsert", {row(c.old)}, error);
    ASSERT_EQ(error, "");
    statements = BuildChanges(t, config);
    ASSERT_TRUE(statements) << statements.error().message();
    ASSERT_TRUE(s.exec("UPDATE " + s.table(name) + " SET v = '" + c.theirs + "' WHERE id = 1"));
    written = write(s, *statements);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("影响行数不符"), std::string::npos) << written.error().message();
    EXPECT_EQ(s.read(name).rows->find(0, "v").text, c.theirs);
  }
  s.exec("DROP TABLE " + s.table(name));
}

// Plans the source rows, writes them and verifies the table.
void planWriteVerify(Server& s, const std::string& name, const std::string& mode,
                     const std::vector<domain::Row>& source, PlanTable& t) {
  // The plan is handed back through a parameter because ASSERT macros need a void function. A
  // failed ASSERT leaves only this helper, so the caller goes on and has to check the plan before
  // relying on it.
  std::string error;
  t = planFor(s, name, mode, source, error);
  ASSERT_EQ(error, "");
  PlanConfig config = s.config;
  config.WriteModes = std::map<std::string, Decoded<domain::WriteMode>>{{name, Decoded<domain::WriteMode>(mode)}};
  auto statements = BuildChanges(t, config);
  ASSERT_TRUE(statements) << statements.error().message();
  Status written = write(s, *statements);
  ASSERT_TRUE(written) << written.error().message();
  Status verified = VerifyTable(t, config, s.read(name));
  EXPECT_TRUE(verified) << verified.error().message();
}

// The id of the row whose a is `a`, or -1.
std::int64_t idOf(Server& s, const std::string& name, const std::string& a) {
  domain::DbTable back = s.read(name);
  // Rows is unset when the read failed, and find must not be called then.
  if (!back.rows) return -1;
  for (std::size_t i = 0; i < back.rows->size(); ++i)
    if (back.rows->find(i, "a").text == a) return std::stoll(std::string(back.rows->find(i, "id").text));
  return -1;
}

domain::Row idA(std::int64_t id, const char* a) { return {{"id", json::Value(id)}, {"a", json::Value(a)}}; }

// After explicit ids the application's own next insert still finds a free
// value, and a sequence already past the written ids stays where it is.
void sequencesFollowExplicitValues(Server& s) {
  struct Case {
    const char* what;
    const char* column;
    const char* mode;
    std::int64_t sequenceAt;  // 0: untouched
    std::int64_t expected;    // the id the next plain insert takes
  };
  // The written ids are 1, 3 and 2, so the next free value is 4 when the sequence was untouched. A
  // sequence set to 100 counts 100 as used and must hand out 101, not fall back to 4.
  const std::vector<Case> cases = {
      {"serial", "id SERIAL PRIMARY KEY", "insert", 0, 4},
      {"identity by default", "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", "upsert", 0, 4},
      {"sequence already ahead", "id SERIAL PRIMARY KEY", "upsert", 100, 101},
  };
  const std::string name = "velk_data_sequence";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.exec("DROP TABLE IF EXISTS " + s.table(name));
    ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) + " (" + c.column + ", a VARCHAR(20))"));
    if (c.sequenceAt > 0) {
      ASSERT_TRUE(s.exec("SELECT setval(pg_get_serial_sequence('" + s.table(name) + "', 'id'), " +
                         std::to_string(c.sequenceAt) + ")"));
    }
    PlanTable t;
    // The highest id stands in the middle on purpose: a sequence set from the last row would
    // continue at 3 and collide with the row already written.
    planWriteVerify(s, name, c.mode, {idA(1, "one"), idA(3, "three"), idA(2, "two")}, t);
    // Guards the call to back() below, since a failed helper may leave the list empty.
    ASSERT_FALSE(t.DataSQL.empty());
    EXPECT_TRUE(t.DataSQL.back().starts_with("SELECT pg_catalog.setval(")) << t.DataSQL.back();
    // Leaves out id, so the column default draws it from the sequence.
    ASSERT_TRUE(s.exec("INSERT INTO " + s.table(name) + " (a) VALUES ('app')"));
    EXPECT_EQ(idOf(s, name, "app"), c.expected);
  }
  s.exec("DROP TABLE " + s.table(name));
}

// A child that sorts before its parent is written after it.
void selfReferencesWriteParentsFirst(Server& s) {
  const std::string name = "velk_data_tree";
  for (const char* mode : {"insert", "upsert"}) {
    SCOPED_TRACE(mode);
    s.exec("DROP TABLE IF EXISTS " + s.table(name));
    ASSERT_TRUE(s.exec("CREATE TABLE " + s.table(name) +
                       " (id INTEGER NOT NULL PRIMARY KEY, parent INTEGER, a VARCHAR(20), CONSTRAINT " + name +
                       "_parent FOREIGN KEY (parent) REFERENCES " + s.table(name) + " (id))"));
    // A missing parent becomes a JSON null and is stored as NULL, which a foreign key does not
    // check.
    auto node = [](std::int64_t id, std::optional<std::int64_t> parent, const char* a) {
      return domain::Row{
          {"id", json::Value(id)}, {"parent", parent ? json::Value(*parent) : json::Value()}, {"a", json::Value(a)}};
    };
    PlanTable t;
    // Row 1 needs row 3 and row 3 needs row 2, so the only order in which each parent already
    // exists is 2, 3, 1. Writing by id would start with row 1 and fail on the foreign key.
    planWriteVerify(s, name, mode, {node(1, 3, "leaf"), node(2, std::nullopt, "root"), node(3, 2, "inner")}, t);
    EXPECT_EQ(s.read(name).rows->size(), 3u);
  }
  s.exec("DROP TABLE " + s.table(name));
}

void runAll(Engine engine, const std::string& schema) {
  Server s = open(engine, schema);
  // Stops here without a connection, because the checks below use the adapter directly.
  ASSERT_TRUE(s.adapter);
  // A fatal failure inside one check returns only from that check and the next still runs on the
  // same server. That is why each of them starts by dropping a table left behind.
  for (const char* mode : {"upsert", "insert", "truncate-insert"}) writesAndVerifies(s, mode);
  concurrentChangeIsNeverSuccess(s);
  selfReferencesWriteParentsFirst(s);
  // Uses SERIAL, identity columns and setval, which are PostgreSQL features; OceanBase is run on
  // MariaDB here.
  if (engine != Engine::oceanBase) sequencesFollowExplicitValues(s);
  s.close();
}

TEST(DataWriteLive, OceanBaseOnMariaDB) { runAll(Engine::oceanBase, ""); }
TEST(DataWriteLive, KingbaseESOnPostgreSQL) { runAll(Engine::kingbaseES, "velk_data_write_kb"); }

TEST(DataWriteLive, NativeTextGuardsOnPostgreSQL) {
  // A schema of its own keeps these tables apart from those of the KingbaseES run on the same kind
  // of server.
  Server s = open(Engine::kingbaseES, "velk_data_write_native");
  ASSERT_TRUE(s.adapter);
  nativeTextGuards(s);
  s.close();
}

}  // namespace
}  // namespace velk::planning
