// Column type conversion across engines, from one case table; what a trial
// record gets on the way; and the columns that are refused before any
// mapping is tried.
#include "rules/column_conversion.h"

#include <gtest/gtest.h>

#include "rules/common_types.h"
#include "rules/rule_trial_result.h"
#include "support/case_table.h"

namespace velk::rules {
namespace {

using velk::testing::CaseLine;

// Runs convertColumn on columns built in memory and compares the new type, the error text and the
// trial record. `settingsOf` turns one line of the case table into the target and the optional
// user rules, so most combinations live in data and need no code. The later tests cover what a
// table line does not show: what convertColumnWithTrial writes through its pointer, and which
// refusal wins when several apply. The last test checks how declarations are grouped into common
// type names.
RuleSettings settingsOf(const CaseLine& c) {
  RuleSettings config;
  config.TargetEngine = domain::engineFromName(c.text("to"));
  config.TargetMode = c.text("toMode");
  // Without a "rules" key, config.Rule stays unset. An empty list still gives a rule set, one with
  // no mappings but with its own builtIn flag.
  if (const json::Value* rules = c.find("rules")) {
    domain::RuleSet set;
    set.sourceEngine = domain::engineFromName(c.text("from"));
    set.targetEngine = config.TargetEngine;
    set.builtIn = c.flag("builtIn");
    for (const json::Value& m : rules->items()) {
      domain::RuleMapping mapping;
      // A key that is missing or is not a string reads as empty text, so a case names only the
      // fields it needs.
      auto text = [&](const char* key) {
        const json::Value* v = m.find(key);
        return v && v->isString() ? v->asString() : std::string();
      };
      mapping.sourceType = text("sourceType");
      mapping.targetType = text("targetType");
      mapping.parameters = text("parameters");
      mapping.fixedParameters = text("fixedParameters");
      set.mappings.push_back(mapping);
    }
    config.Rule = set;
  }
  return config;
}

TEST(ColumnConversion, FollowsTheConversionTable) {
  for (const CaseLine& c : velk::testing::readCaseTable("rules/column_conversion.jsonl")) {
    SCOPED_TRACE(c.where());
    domain::Column column;
    column.name = "c";
    column.type = c.text("type");
    column.nullable = true;
    column.identity = c.text("identity");
    auto converted =
        convertColumn("t", domain::engineFromName(c.text("from")), c.text("fromMode"), column, settingsOf(c));
    // A "want" key means that the conversion must succeed. Any other line must fail with the text
    // under "error".
    if (c.has("want")) {
      ASSERT_TRUE(converted) << converted.error().error.message();
      EXPECT_EQ(converted->type, c.text("want"));
      // The expected column is the input with only the type replaced. Comparing the encoded
      // records shows that name, nullability and identity came through unchanged; the type itself
      // is checked just above.
      domain::Column expected = column;
      expected.type = converted->type;
      EXPECT_EQ(json::encodeRecord(*converted), json::encodeRecord(expected));
      continue;
    }
    // converted->type is read only if the assertion fails, and then there is a value to print.
    ASSERT_FALSE(converted) << converted->type;
    EXPECT_EQ(converted.error().error.message(), c.text("error"));
    // Only cases with a "precision" object expect the structured detail. The others must leave it
    // unset, so a precision report cannot slip into an unrelated error.
    if (const json::Value* precision = c.find("precision")) {
      ASSERT_TRUE(converted.error().precision);
      const DecimalPrecisionIssue& issue = *converted.error().precision;
      EXPECT_EQ(issue.Table, "t");
      EXPECT_EQ(issue.Column, "c");
      EXPECT_EQ(issue.SourceType, column.type);
      EXPECT_EQ(domain::engineName(issue.TargetEngine), c.text("to"));
      EXPECT_EQ(issue.TargetType, precision->find("targetType")->asString());
      EXPECT_EQ(issue.Reason, precision->find("reason")->asString());
    } else {
      EXPECT_FALSE(converted.error().precision);
    }
  }
}

TEST(ColumnConversion, FillsTheTrialRecord) {
  domain::Column column;
  column.name = "c";
  // 12 digits with 4 after the point leave 8 before it, which are the shapes expected below. The
  // result has no UNSIGNED, and with no user rule set the match is the built-in one.
  column.type = "DECIMAL(12,4) UNSIGNED";
  RuleSettings config;
  config.TargetEngine = domain::Engine::openGauss;
  RuleTrialResult trial;
  auto converted = convertColumnWithTrial("", domain::Engine::oceanBase, "MySQL", &trial, column, config);
  ASSERT_TRUE(converted);
  // sourceType is empty and available is false because the conversion does not fill in those
  // fields.
  const std::string want = R"x({"sourceType":"","targetType":"NUMERIC(12,4)","match":"builtin","available":false,)x"
                           R"x("sourceShape":{"integerDigits":8,"fractionalDigits":4},)x"
                           R"x("targetShape":{"integerDigits":8,"fractionalDigits":4}})x";
  EXPECT_EQ(json::encodeRecord(trial), want);

  // A user mapping records its rank; a failure keeps what was written.
  domain::RuleSet set;
  set.sourceEngine = domain::Engine::oceanBase;
  set.targetEngine = domain::Engine::openGauss;
  // The mapping gives no parameters and is recorded as "general". INTEGER cannot hold the whole
  // range of BIGINT, so the conversion is refused after the mapping was chosen.
  set.mappings.push_back({.id = "m1", .sourceType = "BIGINT", .targetType = "INTEGER"});
  config.Rule = set;
  column.type = "BIGINT";
  RuleTrialResult mapped;
  auto narrowed = convertColumnWithTrial("", domain::Engine::oceanBase, "MySQL", &mapped, column, config);
  ASSERT_FALSE(narrowed);
  EXPECT_EQ(mapped.Match, "general");
  EXPECT_EQ(mapped.TargetType, "INTEGER");
  ASSERT_TRUE(mapped.Mapping);
  EXPECT_EQ(mapped.Mapping->id, "m1");
}

TEST(ColumnConversion, TypeDependenciesComeFirst) {
  domain::Column column;
  column.name = "c";
  column.type = "mood";
  // The identity and the enum type could each cause a refusal. The expected message is about the
  // type, so that check runs before the identity is looked at.
  column.identity = "always";
  column.pgType = domain::PGTypeDependency{.namespace_ = "public", .name = "mood", .kind = "enum"};
  RuleSettings config;
  config.TargetEngine = domain::Engine::kingbaseES;
  auto converted = convertColumn("t", domain::Engine::openGauss, "A", column, config);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().error.message(), "字段 c 引用类型 public.mood，需先在目标库建立并核对该类型及其依赖");
}

// An encrypted column travels only unchanged, between verified servers.
TEST(ColumnConversion, ProtectedColumnsKeepTheirNativeType) {
  domain::Column column;
  column.name = "c";
  column.type = "pg_catalog.byteawithoutordercol";
  column.nullable = true;
  column.pgProtectedStorage = "bare";
  RuleSettings config;
  // Both versions and the target mode are set, because the column may pass only between servers
  // recognized from them. Changing the mode alone, further down, is enough to refuse it.
  config.SourceVersion = "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled";
  config.TargetEngine = domain::Engine::kingbaseES;
  config.TargetMode = "mysql";
  config.TargetVersion = "KingbaseES V008R030C011";
  RuleTrialResult trial;
  auto kept = convertColumnWithTrial("t", domain::Engine::openGauss, "A", &trial, column, config);
  ASSERT_TRUE(kept) << kept.error().error.message();
  EXPECT_EQ(kept->type, column.type);
  // The trial has no target type and no match, since the column was passed through without looking
  // for a mapping.
  EXPECT_EQ(json::encodeRecord(trial), R"({"sourceType":"","available":false})");

  domain::RuleSet set;
  set.sourceEngine = domain::Engine::openGauss;
  set.targetEngine = domain::Engine::kingbaseES;
  // The rule would turn the protected column into BYTEA. It is refused outright and not ignored in
  // favour of the native type.
  set.mappings.push_back({.sourceType = "pg_catalog.byteawithoutordercol", .targetType = "BYTEA"});
  config.Rule = set;
  auto retyped = convertColumn("t", domain::Engine::openGauss, "A", column, config);
  ASSERT_FALSE(retyped);
  EXPECT_EQ(retyped.error().error.message(), "字段 c 的裸密态列必须保留完全相同的原生类型");

  // The BYTEA rule is still set, yet the message is now about crossing engines, so the servers are
  // checked before the rule is.
  config.TargetMode = "oracle";
  auto unverified = convertColumn("t", domain::Engine::openGauss, "A", column, config);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().error.message(), "字段 c 的密态类型不能直接跨数据库引擎转换");
}

TEST(CommonRuleTypes, FamiliesOfDeclarations) {
  struct Row {
    const char* type;
    const char* schema;
    const char* want;
  } rows[] = {
      {"int4", "", "INTEGER"},
      {"VARCHAR2(10)", "", "VARCHAR"},
      {"character varying(3)", "pg_catalog", "VARCHAR"},
      {"timestamp(3) with time zone", "", "TIMESTAMPTZ"},
      {"time with time zone", "", "TIMETZ"},
      {"TIMESTAMP WITH LOCAL TIME ZONE", "", ""},
      {"integer[]", "", ""},
      {"integer", "public", ""},
      {"inet", "", ""},
      {"DOUBLE", "", "DOUBLE PRECISION"},
      {"NUMBER(10)", "", "NUMERIC"},
  };
  // An empty result means no common family, as for arrays, inet and the local time zone variant.
  // Lengths are dropped, so VARCHAR2(10) gives VARCHAR. The schema counts as well: integer in
  // public is taken for a user's own type, while pg_catalog is treated like no schema.
  for (const Row& r : rows) EXPECT_EQ(commonRuleTypeName(r.type, r.schema), r.want) << r.type;
}

}  // namespace
}  // namespace velk::rules
