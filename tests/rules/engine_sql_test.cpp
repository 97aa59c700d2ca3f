// Identifiers, literals, column types and defaults written for each target
// engine; the case tables are executed on the test servers as well
// (tests/planning/engine_sql_live_test.cpp).
#include "rules/engine_sql.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_table.h"

namespace velk::rules {
namespace {

using domain::Engine;
using velk::testing::CaseLine;

// Engine::other is left out, so the table loops cover the three real engines and its refusal is
// checked separately.
constexpr Engine engines[] = {Engine::oceanBase, Engine::openGauss, Engine::kingbaseES};

// The added quotes keep an accepted but empty SQL text apart from a refusal, both in the
// comparison and in the failure output.
std::string shown(const std::optional<std::string>& sql) { return sql ? "\"" + *sql + "\"" : "refused"; }

// The answer a case line expects for the engine; false when it says nothing.
bool expected(const CaseLine& c, Engine engine, std::optional<std::string>& out) {
  const json::Value* v = c.find(std::string(domain::engineName(engine)).c_str());
  if (v == nullptr) return false;
  // A JSON string is the expected SQL; any other value under the engine's name, such as null,
  // means the engine must refuse.
  out = v->isString() ? std::optional<std::string>(v->asString()) : std::nullopt;
  return true;
}

// Only the quote character of the engine itself is doubled; the other engine's quote is ordinary
// text and passes unchanged.
TEST(QuoteIdentifier, DoublesTheEnginesQuoteCharacter) {
  EXPECT_EQ(quoteIdentifier(Engine::openGauss, "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quoteIdentifier(Engine::kingbaseES, "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quoteIdentifier(Engine::oceanBase, "a`b"), "`a``b`");
  EXPECT_EQ(quoteIdentifier(Engine::oceanBase, "a\"b"), "`a\"b`");
  EXPECT_EQ(quoteIdentifier(Engine::openGauss, "a`b"), "\"a`b\"");
  EXPECT_EQ(quoteIdentifier(Engine::openGauss, "orders"), "\"orders\"");
}

// Schema and name are quoted separately, so a semicolon or quote inside either one stays part of
// that identifier.
TEST(Qualify, QuotesSchemaAndNameForTheTarget) {
  RuleSettings config;
  config.TargetEngine = domain::Engine::oceanBase;
  config.TargetSchema = "shop`db";
  EXPECT_EQ(qualify("t;1", config), "`shop``db`.`t;1`");
  config.TargetEngine = domain::Engine::kingbaseES;
  config.TargetSchema = "public";
  EXPECT_EQ(qualify("a\"b", config), "\"public\".\"a\"\"b\"");
}

TEST(ValidIdentifier, RefusesBlankNamesAndNUL) {
  EXPECT_FALSE(validIdentifier(""));
  EXPECT_FALSE(validIdentifier(" \t "));
  EXPECT_FALSE(validIdentifier("\u3000"));  // ideographic space
  // The explicit length keeps the NUL in the string; built from the bare literal it would end at
  // "a", which is a valid name.
  EXPECT_FALSE(validIdentifier(std::string("a\0b", 3)));
  EXPECT_TRUE(validIdentifier(" a "));
  EXPECT_TRUE(validIdentifier("a\"b`c;d"));
}

// A backslash changes the form of the literal. openGauss and KingbaseES get an E'' string with the
// backslash doubled, while OceanBase gets the bytes in hex (a\b is 61 5c 62), which leaves no
// backslash for the session to interpret. Texts without one stay plain quoted literals, including
// non-ASCII ones.
TEST(QuoteLiteral, WritesTextsTheEngineReadsBack) {
  struct Row {
    const char* text;
    Engine engine;
    const char* literal;
  } rows[] = {
      {"it's", Engine::oceanBase, "'it''s'"},
      {"it's", Engine::openGauss, "'it''s'"},
      {"it's", Engine::kingbaseES, "'it''s'"},
      {"a\\b", Engine::openGauss, "E'a\\\\b'"},
      {"a\\b", Engine::kingbaseES, "E'a\\\\b'"},
      {"a\\b", Engine::oceanBase, "CONVERT(X'615c62' USING utf8mb4)"},
      {"x'); DROP TABLE t; --\\", Engine::openGauss, "E'x''); DROP TABLE t; --\\\\'"},
      {"x'); DROP TABLE t; --\\", Engine::oceanBase,
       "CONVERT(X'7827293b2044524f50205441424c4520743b202d2d5c' USING utf8mb4)"},
      {"", Engine::oceanBase, "''"},
      {"\xc3\xa9", Engine::oceanBase, "'\xc3\xa9'"},
  };
  for (const Row& r : rows) EXPECT_EQ(quoteLiteral(r.text, r.engine), r.literal) << r.text;
}

TEST(SafeTypeSQL, AcceptsOnlyTheListedForms) {
  for (const CaseLine& c : velk::testing::readCaseTable("rules/safe_type_sql.jsonl")) {
    for (Engine engine : engines) {
      std::optional<std::string> want;
      // An engine the line does not mention is skipped, so a line can cover a single engine.
      if (!expected(c, engine, want)) continue;
      EXPECT_EQ(shown(safeTypeSQL(c.text("type"), engine)), shown(want))
          << domain::engineName(engine) << " " << c.where();
    }
  }
  EXPECT_FALSE(safeTypeSQL("INTEGER", Engine::other));
}

TEST(SafeDefault, AcceptsOnlyTheListedForms) {
  for (const CaseLine& c : velk::testing::readCaseTable("rules/safe_default.jsonl")) {
    domain::Column column;
    column.name = "v";
    // The default is judged together with the column's type, so both come from the same line.
    column.type = c.text("type");
    for (Engine engine : engines) {
      std::optional<std::string> want;
      if (!expected(c, engine, want)) continue;
      EXPECT_EQ(shown(safeDefault(c.text("default"), engine, column)), shown(want))
          << domain::engineName(engine) << " " << c.where();
    }
  }
}

// Success with an empty string means there is no DEFAULT clause to write, while an empty optional
// means refusal; callers must keep the two apart.
TEST(SafeDefault, AbsentIsNoClauseAndNULIsRefused) {
  domain::Column column;
  column.type = "VARCHAR(10)";
  EXPECT_EQ(safeDefault(std::nullopt, Engine::openGauss, column), std::optional<std::string>(""));
  EXPECT_FALSE(safeDefault(std::string("'a\0b'", 5), Engine::openGauss, column));
  // Length 4 puts the NUL after the closing quote, so a literal that looks complete is refused as
  // well.
  EXPECT_FALSE(safeDefault(std::string("'a'\0", 4), Engine::oceanBase, column));
}

}  // namespace
}  // namespace velk::rules
