// The engine SQL executed on the test servers: every type and default that
// safeTypeSQL and safeDefault accept goes into a CREATE TABLE (MariaDB for
// OceanBase, PostgreSQL for the openGauss and KingbaseES spellings it
// knows), and hostile names and values travel through quoting intact.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "rules/engine_sql.h"
#include "support/case_table.h"
#include "support/live_target.h"

namespace velk::planning {
namespace {

using namespace std::chrono_literals;
using domain::Engine;
using velk::testing::CaseLine;

// Feeds the output of the type, default and quoting rules to a real server, which decides whether
// the SQL is valid. The accepted types and defaults come from shared case files: a line is used
// when it gives SQL for the engine and is not marked as unsupported by the test server. The rule
// is then called again and its result placed in a CREATE TABLE, with the table dropped before the
// next line reuses its name. Quoting is checked by a round trip instead, writing values as
// literals and reading them back.
Context testContext() { return Context().withTimeout(30s); }

struct Server : velk::testing::LiveTarget {
  rules::RuleSettings config;  // TargetEngine and TargetSchema
};

Server open(Engine engine, const std::string& schema) {
  Server s{velk::testing::openLiveTarget(engine, schema), {}};
  s.config.TargetEngine = engine;
  s.config.TargetSchema = s.schema;
  return s;
}

// A case can list engine names under "notOnStandIn" to be left out for them. Without that key it
// runs for every engine; entries that are not strings are ignored.
bool onStandIn(const CaseLine& c, Engine engine) {
  if (const json::Value* skip = c.find("notOnStandIn")) {
    for (const json::Value& e : skip->items())
      if (e.isString() && e.asString() == domain::engineName(engine)) return false;
  }
  return true;
}

// A missing key or a value that is not a string gives nullopt, which callers treat as a case to
// skip. They use only the presence of the text; the SQL they run comes from the rule itself.
std::optional<std::string> expectedSQL(const CaseLine& c, Engine engine) {
  const json::Value* v = c.find(std::string(domain::engineName(engine)).c_str());
  if (v == nullptr || !v->isString()) return std::nullopt;
  return v->asString();
}

void createsEveryAcceptedType(Server& s) {
  const std::string table = rules::qualify("velk_types", s.config);
  int created = 0;
  for (const CaseLine& c : velk::testing::readCaseTable("rules/safe_type_sql.jsonl")) {
    if (!expectedSQL(c, s.engine) || !onStandIn(c, s.engine)) continue;
    auto sql = rules::safeTypeSQL(c.text("type"), s.engine);
    ASSERT_TRUE(sql) << c.where();
    SCOPED_TRACE(c.where());
    // The drop depends on the create having worked, and the next case needs the name free again.
    if (s.exec("CREATE TABLE " + table + " (v " + *sql + ")")) s.exec("DROP TABLE " + table);
    ++created;
  }
  // Keeps the loop from passing without work, for instance when no line in the case file names
  // this engine. The counter rises for each case tried.
  EXPECT_GT(created, 15);
}

void createsEveryAcceptedDefault(Server& s) {
  const std::string table = rules::qualify("velk_defaults", s.config);
  int created = 0;
  for (const CaseLine& c : velk::testing::readCaseTable("rules/safe_default.jsonl")) {
    if (!expectedSQL(c, s.engine) || !onStandIn(c, s.engine)) continue;
    domain::Column column;
    column.name = "v";
    column.type = c.text("type");
    auto type = rules::safeTypeSQL(column.type, s.engine);
    // The default is judged together with the column's type as the case file spells it, not with
    // the converted type.
    auto value = rules::safeDefault(c.text("default"), s.engine, column);
    ASSERT_TRUE(type && value) << c.where();
    SCOPED_TRACE(c.where());
    if (s.exec("CREATE TABLE " + table + " (id INTEGER, v " + *type + " DEFAULT " + *value + ")")) {
      // Leaves out v so that the server has to evaluate the default, beyond accepting it in the
      // definition.
      s.exec("INSERT INTO " + table + " (id) VALUES (1)");
      s.exec("DROP TABLE " + table);
    }
    ++created;
  }
  EXPECT_GT(created, 10);
}

// A table whose name holds both quote characters and a semicolon, and
// values that try to end their literal, written inline and read back.
void hostileNamesAndValues(Server& s) {
  const std::string name = "a\"b`c;d'e";
  ASSERT_TRUE(rules::validIdentifier(name));
  // The length of 3 is needed: without it the string would end at the NUL and hold just "t", an
  // ordinary name.
  EXPECT_FALSE(rules::validIdentifier(std::string("t\0x", 3)));
  const std::string table = rules::qualify(name, s.config);
  const std::string column = domain::quoteIdentifier(s.engine, "v\"`;");
  // The first value closes the literal, adds a statement and ends in a backslash, which would
  // swallow the closing quote on a server that treats backslash as an escape. The last is a
  // Chinese character followed by a backslash and the letter n, which must come back as two
  // characters and not as a line break.
  const std::vector<std::string> values = {"x'); DROP TABLE t; --\\", "\\'", "it's", "a\\\\b", "\xe4\xb8\xad\\n"};
  ASSERT_TRUE(s.exec("CREATE TABLE " + table + " (id INTEGER, " + column + " TEXT)"));
  for (std::size_t i = 0; i < values.size(); ++i)
    s.exec("INSERT INTO " + table + " (id, " + column + ") VALUES (" + std::to_string(i) + ", " +
           rules::quoteLiteral(values[i], s.engine) + ")");
  // The ids are the indexes into values, so this order makes row i belong to values[i].
  auto rows = s.adapter->QueryContext(testContext(), "SELECT " + column + " FROM " + table + " ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().message();
  // Also catches an INSERT that did not go through, and keeps the reads below within the result.
  ASSERT_EQ(rows->rowCount(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows->text(i, 0), values[i]);

  // The type and default texts that try the same are refused, not written.
  domain::Column text;
  text.type = "TEXT";
  EXPECT_FALSE(rules::safeTypeSQL("TEXT); DROP TABLE t; --", s.engine));
  EXPECT_FALSE(rules::safeDefault(std::string("'x'); DROP TABLE t; --"), s.engine, text));
  s.exec("DROP TABLE " + table);
}

void runAll(Engine engine, const std::string& schema) {
  Server s = open(engine, schema);
  ASSERT_TRUE(s.adapter);
  createsEveryAcceptedType(s);
  createsEveryAcceptedDefault(s);
  hostileNamesAndValues(s);
  s.close();
}

TEST(EngineSQLLive, OceanBaseOnMariaDB) { runAll(Engine::oceanBase, ""); }
TEST(EngineSQLLive, OpenGaussOnPostgreSQL) { runAll(Engine::openGauss, "velk_engine_sql_og"); }
TEST(EngineSQLLive, KingbaseESOnPostgreSQL) { runAll(Engine::kingbaseES, "velk_engine_sql_kb"); }

}  // namespace
}  // namespace velk::planning
