/*
 * Checks how column type texts are cut into parts, normalised per engine and target mode, and
 * written back as declarations. The cases for parseType, effectiveParts and targetTypeParts come
 * from tables read by testcases::load, and expectParts compares each result part by part; alias,
 * mode and formatting cases are written inline. Engines are mostly given as names and resolved by
 * engineFromName, so their exact spelling matters. One test instead feeds generated texts of up to
 * about 1 MiB through the same functions under a time limit.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/target_settings.h"
#include "types/type_cases.h"
#include "types/type_parts.h"

namespace velk::types {
namespace {

using domain::Engine;

using testcases::Case;

// EXPECT rather than ASSERT lets one case report all its differing parts, and c.where() names the
// case, since callers run this in a loop over a whole table.
void expectParts(const Case& c, const typeParts& parts) {
  EXPECT_EQ(parts.name, c.text("name")) << c.where();
  EXPECT_EQ(parts.parameters, c.text("parameters")) << c.where();
  EXPECT_EQ(parts.suffix, c.text("suffix")) << c.where();
  EXPECT_EQ(parts.lengthUnit, c.text("lengthUnit")) << c.where();
  EXPECT_EQ(parts.dimensions, c.integer("dimensions")) << c.where();
}

// The engine is taken as a name so that a test can pass a misspelt one: "opengauss" and
// "kingbasees" below must not switch on a mode.
TargetSettings target(std::string engine, std::string mode) {
  TargetSettings config;
  config.TargetEngine = domain::engineFromName(engine);
  config.TargetMode = std::move(mode);
  return config;
}

TEST(ParseType, CutsTypeTextsIntoParts) {
  for (const Case& c : testcases::load("parse_type.jsonl")) expectParts(c, parseType(c.text("text")));
}

TEST(ParseType, HugeTextsAreCutInLinearTime) {
  // Type texts can arrive from uploaded packages: 1 MiB must neither crash
  // nor take quadratic time.
  const size_t mib = 1 << 20;
  std::string brackets;
  // Each pair is two bytes, so mib / 2 pairs fill 1 MiB and must count as 524288 dimensions, with
  // nothing left over for the name.
  for (size_t i = 0; i < mib / 2; ++i) brackets += "[]";
  std::string blanks = "int" + std::string(mib, ' ') + "unsigned";
  std::string parens = "numeric(" + std::string(mib, '(');
  std::string words;
  while (words.size() < mib) words += "a ";

  auto start = std::chrono::steady_clock::now();
  typeParts a = parseType(brackets);
  EXPECT_EQ(a.dimensions, static_cast<int>(mib / 2));
  EXPECT_EQ(a.name, "");
  typeParts b = effectiveParts(blanks, Engine::oceanBase);
  EXPECT_EQ(b.name, "INTEGER");
  EXPECT_EQ(b.suffix, "UNSIGNED");
  // The parenthesis never closes, so no parameters are cut off and the name keeps the full length
  // of the input.
  EXPECT_EQ(parseType(parens).name.size(), parens.size());
  EXPECT_EQ(classify(words, Engine::openGauss).kind, ValueKind::unsupported);
  EXPECT_EQ(classify("array(" + parens, Engine::oceanBase).kind, ValueKind::unsupported);
  std::string nested;
  // 65536 balanced levels: the refusal cannot come from a missing parenthesis, and recursion
  // without a depth bound could exhaust the stack here.
  for (size_t i = 0; i < mib / 16; ++i) nested += "array(";
  nested += "int";
  nested += std::string(mib / 16, ')');
  EXPECT_EQ(classify(nested, Engine::oceanBase).kind, ValueKind::unsupported);
  // The steady clock is not moved by system time changes. The span includes building nested, but
  // not the four inputs made before start.
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// The lookup takes upper-case names exactly as written, so "int" stays as it is. The PG_CATALOG
// prefix is dropped only for certain names: PG_CATALOG.INT4 stays whole although INT4 alone maps
// to INTEGER.
TEST(CanonicalTypeName, MapsAliasesAndQualifiedNamesOnly) {
  struct Row {
    const char* name;
    const char* canonical;
  } rows[] = {
      {"PG_CATALOG.\"BIT\"", "BIT"},
      {"PG_CATALOG.BIT", "BIT"},
      {"PG_CATALOG.TIMESTAMPTZ", "TIMESTAMPTZ"},
      {"PG_CATALOG.NUMERIC", "NUMERIC"},
      {"INT", "INTEGER"},
      {"INT4", "INTEGER"},
      {"INT2", "SMALLINT"},
      {"INT8", "BIGINT"},
      {"BOOL", "BOOLEAN"},
      {"DEC", "NUMERIC"},
      {"NUMBER", "NUMERIC"},
      {"FLOAT4", "REAL"},
      {"DOUBLE", "DOUBLE PRECISION"},
      {"VARBIT", "BIT VARYING"},
      {"BPCHAR", "CHAR"},
      {"CHARACTER VARYING", "VARCHAR"},
      {"VARCHAR2", "VARCHAR"},
      {"GEOMCOLLECTION", "GEOMETRYCOLLECTION"},
      {"PG_CATALOG.DATE", "DATE"},
      {"PG_CATALOG.TIME", "TIME"},
      {"PG_CATALOG.INT16", "INT16"},
      {"PG_CATALOG.TIMETZ", "TIMETZ"},
      {"PG_CATALOG.TIMESTAMP", "TIMESTAMP"},
      {"DECIMAL", "NUMERIC"},
      {"FLOAT8", "DOUBLE PRECISION"},
      {"CHARACTER", "CHAR"},
      // Not aliases: these stay as they are.
      {"NVARCHAR2", "NVARCHAR2"},
      {"NCHAR", "NCHAR"},
      {"TINYINT", "TINYINT"},
      {"SMALLDATETIME", "SMALLDATETIME"},
      {"FLOAT", "FLOAT"},
      {"PG_CATALOG.INT4", "PG_CATALOG.INT4"},
      {"int", "int"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(canonicalTypeName(r.name), r.canonical) << r.name;
}

TEST(EffectiveParts, NormalisesPerEngine) {
  for (const Case& c : testcases::load("effective_parts.jsonl"))
    expectParts(c, effectiveParts(c.text("text"), domain::engineFromName(c.text("engine"))));
}

TEST(TargetTypeParts, AppliesTheTargetMode) {
  for (const Case& c : testcases::load("target_parts.jsonl"))
    expectParts(c, targetTypeParts(c.text("text"), target(c.text("engine"), c.text("mode"))));
}

// A mode counts only together with its own engine, so "A" on KingbaseES and "mysql" on openGauss
// both give false. Trimming touches the outer blanks only, which is why "my sql" does not match.
TEST(TargetModes, AreTrimmedAndCaseBlind) {
  EXPECT_TRUE(openGaussACompatibility(target("openGauss", " ora\t")));
  EXPECT_TRUE(openGaussACompatibility(target("openGauss", "Oracle")));
  EXPECT_FALSE(openGaussACompatibility(target("openGauss", "B")));
  EXPECT_FALSE(openGaussACompatibility(target("opengauss", "A")));
  EXPECT_FALSE(openGaussACompatibility(target("KingbaseES", "A")));
  EXPECT_TRUE(kingbaseMySQLMode(target("KingbaseES", " MySQL ")));
  EXPECT_FALSE(kingbaseMySQLMode(target("KingbaseES", "my sql")));
  EXPECT_FALSE(kingbaseMySQLMode(target("kingbasees", "mysql")));
  EXPECT_FALSE(kingbaseMySQLMode(target("openGauss", "mysql")));
}

TEST(FormatTypeParts, WritesDeclarations) {
  // The length unit is written only inside the parentheses, after the parameters, so BYTE without
  // parameters leaves no trace. The suffix follows the parentheses, and each dimension adds one
  // "[]" at the end.
  struct Row {
    typeParts parts;
    const char* text;
  } rows[] = {
      {{"NUMERIC", "10,2", "", "", 0}, "NUMERIC(10,2)"},
      {{"VARCHAR", "20", "", "CHAR", 1}, "VARCHAR(20 CHAR)[]"},
      {{"INT", "", "UNSIGNED ZEROFILL", "", 0}, "INT UNSIGNED ZEROFILL"},
      {{"TIMESTAMP", "6", "WITH TIME ZONE", "", 0}, "TIMESTAMP(6) WITH TIME ZONE"},
      {{"VARCHAR", "", "", "BYTE", 0}, "VARCHAR"},
      {{"INT", "", "", "", 2}, "INT[][]"},
      {{"", "", "", "", 0}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(formatTypeParts(r.parts), r.text);
  // Parts written back parse to the same parts.
  for (const char* text : {"numeric(10,2)[]", "varchar2(20 byte)", "interval day(3) to second(6)",
                           "timestamp with local time zone[][]", "int(11) unsigned zerofill"}) {
    typeParts parts = parseType(text);
    // Parts are compared, not texts, so the formatter is free to spell a type differently as long
    // as it parses to the same parts.
    EXPECT_EQ(parseType(formatTypeParts(parts)), parts) << text;
  }
}

}  // namespace
}  // namespace velk::types
