// Rule matching: conditions, ranks, the target a mapping forms, and the
// conflicts between mappings of one rank.
#include "rules/rule_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/type_parts.h"

namespace velk::rules {
namespace {

using domain::RuleMapping;
using domain::RuleSet;

// Leaves parameters, fixedParameters, table and column at their defaults; tests that need them set
// them on the result.
RuleMapping mapping(std::string source, std::string target, std::string condition = "") {
  RuleMapping m;
  m.sourceType = std::move(source);
  m.targetType = std::move(target);
  m.condition = std::move(condition);
  return m;
}

// The target engine counts in conflict checks: two targets agree when they are one type there, as
// BIGINT and INT8 are on openGauss. builtIn keeps its default, which mappedType takes for a user
// rule set.
RuleSet rules(std::vector<RuleMapping> mappings, std::string targetEngine = "openGauss") {
  RuleSet set;
  set.sourceEngine = domain::Engine::oceanBase;
  set.targetEngine = domain::engineFromName(targetEngine);
  set.mappings = std::move(mappings);
  return set;
}

// Limits are compared with the source's first parameter: NUMERIC(12,2) has precision 12, so
// "精度≥10" holds and "精度≥13" does not. A source without a length, such as TEXT, fails a length
// limit instead of passing it. The ten-digit row fails although 10 is below 1234567890, so the
// refusal comes from the limit itself and not from the comparison.
TEST(ConditionMatches, ReadsTheConditionGrammar) {
  struct Row {
    const char* condition;
    const char* source;
    bool holds;
  } rows[] = {
      {"", "INT", true},
      {" * ", "INT", true},
      {"N/A", "INT", true},
      {"\u2014", "INT", true},
      {"不限", "INT UNSIGNED", true},
      {"signed", "INT", true},
      {"有符号", "INT UNSIGNED", false},
      {"Unsigned", "INT UNSIGNED ZEROFILL", true},
      {"无符号", "INT", false},
      {" Length <= 20 ", "VARCHAR(20)", true},
      {"Length <= 20", "VARCHAR(21)", false},
      {"Length <= 20", "TEXT", false},
      {"精度≥10", "NUMERIC(12,2)", true},
      {"精度≥13", "NUMERIC(12,2)", false},
      {"precision>5", "NUMERIC(6)", true},
      {"长度=8", "CHAR(8)", true},
      {"length<1", "CHAR(0)", true},
      {"length < 1234567890", "VARCHAR(10)", false},  // ten digits never hold
      {"length <= abc", "VARCHAR(10)", false},
      {"size <= 10", "VARCHAR(10)", false},  // unknown words never hold
  };
  for (const Row& r : rows) {
    // X is not compared with the source here, so a row depends on the condition and the source's
    // parts alone.
    EXPECT_EQ(conditionMatches(mappingParts(r.source), mapping("X", "Y", r.condition)), r.holds)
        << r.condition << " on " << r.source;
  }
}

// Aliases fold to one name and a missing scale becomes 0, so numeric(10) and decimal(10,0) can
// meet as equal declarations.
TEST(MappingParts, ComparesCanonicalDeclarations) {
  EXPECT_EQ(types::formatTypeParts(mappingParts("numeric(10)")), "NUMERIC(10,0)");
  EXPECT_EQ(types::formatTypeParts(mappingParts("decimal(10,2)")), "NUMERIC(10,2)");
  EXPECT_EQ(types::formatTypeParts(mappingParts("timestamp without time zone")), "TIMESTAMP");
  EXPECT_EQ(types::formatTypeParts(mappingParts("int4[]")), "INTEGER[]");
}

// A mapping for INT catches INT(11) because a general mapping looks past the parameters, while one
// written as INT(11) takes that declaration only. Suffixes and dimensions are not looked past:
// UNSIGNED needs a condition such as "unsigned", and INT[] is not caught by INT.
TEST(MatchedRuleMapping, PicksTheHighestRankAndFormsItsTarget) {
  struct Row {
    const char* what;
    std::vector<RuleMapping> mappings;
    const char* source;
    const char* target;  // "" for no match
    matchRank rank;
  } rows[] = {
      {"no mappings", {}, "INT", "", matchRank::none},
      {"general", {mapping("INT", "BIGINT")}, "INT(11)", "BIGINT", matchRank::general},
      {"unsigned not caught by a plain general mapping",
       {mapping("INT", "BIGINT")},
       "INT UNSIGNED",
       "",
       matchRank::none},
      {"unsigned caught when the condition says so",
       {mapping("INT", "NUMERIC(20)", "unsigned")},
       "INT UNSIGNED",
       "NUMERIC(20)",
       matchRank::general},
      {"special beats general",
       {mapping("INT", "BIGINT"), mapping("INT(11)", "INTEGER")},
       "INT(11)",
       "INTEGER",
       matchRank::special},
      {"special needs the exact declaration", {mapping("INT(11)", "INTEGER")}, "INT(10)", "", matchRank::none},
      {"inherits the source parameters",
       {mapping("VARCHAR", "VARCHAR")},
       "VARCHAR(30)",
       "VARCHAR(30)",
       matchRank::general},
      {"no inheritance outside the list",
       {mapping("VARCHAR", "NVARCHAR2")},
       "VARCHAR(30)",
       "NVARCHAR2",
       matchRank::general},
      {"inherits NUMERIC(p) as p,0",
       {mapping("DECIMAL", "NUMERIC")},
       "DECIMAL(10)",
       "NUMERIC(10,0)",
       matchRank::general},
      {"dimensions must agree", {mapping("INT", "BIGINT")}, "INT[]", "", matchRank::none},
      {"with time zone never caught by a general mapping",
       {mapping("TIMESTAMP", "DATETIME")},
       "TIMESTAMP WITH TIME ZONE",
       "",
       matchRank::none},
      {"without time zone is no suffix",
       {mapping("TIMESTAMP", "DATETIME")},
       "TIMESTAMP(3) WITHOUT TIME ZONE",
       "DATETIME(3)",
       matchRank::general},
  };
  for (const Row& r : rows) {
    RuleSet set = rules(r.mappings);
    auto match = matchedRuleMapping(r.source, "orders", "id", &set);
    // No match is still a success, with an empty target and rank none. An error here ends the
    // test, since the checks below read the match's value.
    ASSERT_TRUE(match) << r.what << ": " << match.error().message();
    EXPECT_EQ(match->target, r.target) << r.what;
    EXPECT_EQ(match->rank, r.rank) << r.what;
    EXPECT_EQ(match->mapping != nullptr, r.rank != matchRank::none) << r.what;
  }
  auto none = matchedRuleMapping("INT", "t", "c", nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->mapping, nullptr);
}

TEST(MatchedRuleMapping, FixedParameters) {
  RuleMapping fixed = mapping("NUMERIC", "DECIMAL");
  fixed.parameters = "fixed";
  // The outer blanks and both pairs of parentheses are dropped before the target is formed, so the
  // result is DECIMAL(18,4) without doubled parentheses.
  fixed.fixedParameters = " ((18,4)) ";
  RuleSet set = rules({fixed});
  EXPECT_EQ(matchedRuleMapping("NUMERIC(10,2)", "t", "c", &set)->target, "DECIMAL(18,4)");
  // With no fixed text, the parameters written in the target itself stand, and the source's (10,2)
  // is still left out.
  set.mappings[0].fixedParameters = "";
  set.mappings[0].targetType = "DECIMAL(12,2)";
  EXPECT_EQ(matchedRuleMapping("NUMERIC(10,2)", "t", "c", &set)->target, "DECIMAL(12,2)");
  set.mappings[0].targetType = "DECIMAL";
  EXPECT_EQ(matchedRuleMapping("NUMERIC(10,2)", "t", "c", &set)->target, "DECIMAL");  // fixed: nothing inherited
  set.mappings[0].parameters = "Fixed";                                               // only the exact text fixes
  EXPECT_EQ(matchedRuleMapping("NUMERIC(10,2)", "t", "c", &set)->target, "DECIMAL(10,2)");
}

TEST(MatchedRuleMapping, FieldMappingsRankAboveAll) {
  RuleMapping special = mapping("INT(11)", "INTEGER");
  RuleMapping field = mapping("INT", "BIGINT");
  // Naming a column is what lifts this INT mapping from general to field rank.
  field.column = "id";
  RuleSet set = rules({special, field});
  auto match = matchedRuleMapping("INT(11)", "orders", "id", &set);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->target, "BIGINT");
  EXPECT_EQ(match->rank, matchRank::field);
  // The match points at the caller's mapping, not at a copy, so the set must outlive the match and
  // its mappings must stay in place.
  EXPECT_EQ(match->mapping, &set.mappings[1]);
  // Names are compared byte for byte.
  EXPECT_EQ(matchedRuleMapping("INT(11)", "orders", "ID", &set)->rank, matchRank::special);
  // A table that is set must agree as well. With "other" the field mapping drops out for orders,
  // and INT(11) wins at the next rank down.
  set.mappings[1].table = "other";
  EXPECT_EQ(matchedRuleMapping("INT(11)", "orders", "id", &set)->rank, matchRank::special);
}

TEST(MatchedRuleMapping, ConflictsWithinTheWinningRank) {
  // BIGINT and INT8 are one type on openGauss: the first is chosen.
  RuleSet same = rules({mapping("INT", "BIGINT"), mapping("INT", "INT8")});
  auto match = matchedRuleMapping("INT", "t", "qty", &same);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->target, "BIGINT");
  EXPECT_EQ(match->mapping, &same.mappings[0]);

  // Unlike INT8, NUMERIC(20,0) is another type than BIGINT, so the order of the list may not
  // settle it and the lookup fails.
  RuleSet differ = rules({mapping("INT", "BIGINT"), mapping("INT", "NUMERIC(20,0)")});
  auto conflict = matchedRuleMapping("INT(11)", "t", "qty", &differ);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "qty 的 INT(11) 命中多个冲突规则");
  // mappedType turns the conflict into no value, just as for a source without a mapping. Only
  // matchedRuleMapping tells the two apart.
  EXPECT_FALSE(mappedType(&differ, "INT(11)", "t", "qty"));

  // A special mapping outranks the conflicting general ones.
  differ.mappings.push_back(mapping("INT(11)", "INTEGER"));
  auto resolved = matchedRuleMapping("INT(11)", "t", "qty", &differ);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->target, "INTEGER");
  EXPECT_EQ(resolved->rank, matchRank::special);
  // A conflict above the first winner is only noted at its own rank.
  RuleSet later = rules({mapping("INT(11)", "INTEGER"), mapping("INT", "BIGINT"), mapping("INT", "NUMERIC")});
  EXPECT_TRUE(matchedRuleMapping("INT(11)", "t", "qty", &later));
}

TEST(MappedType, OnlyFromUserRuleSets) {
  RuleSet set = rules({mapping("INT", "BIGINT")});
  EXPECT_EQ(mappedType(&set, "INT", "t", "c"), std::optional<std::string>("BIGINT"));
  EXPECT_FALSE(mappedType(&set, "TEXT", "t", "c"));
  EXPECT_FALSE(mappedType(nullptr, "INT", "t", "c"));
  // The set and the source are those of the first check, so builtIn alone turns BIGINT into no
  // value.
  set.builtIn = true;
  EXPECT_FALSE(mappedType(&set, "INT", "t", "c"));
}

TEST(FormatTypeParts, PrintsDeclarations) {
  EXPECT_EQ(types::formatTypeParts(types::parseType("timestamp(6) with time zone")), "TIMESTAMP(6) WITH TIME ZONE");
  EXPECT_EQ(types::formatTypeParts(types::parseType("varchar(20 char)[]")), "VARCHAR(20 CHAR)[]");
  EXPECT_EQ(types::formatTypeParts(types::parseType("int unsigned zerofill")), "INT UNSIGNED ZEROFILL");
  // Absent parameters print as nothing, not as empty parentheses, even when the second argument is
  // CHAR.
  EXPECT_EQ(types::typeParametersSQL("", "CHAR"), "");
}

}  // namespace
}  // namespace velk::rules
