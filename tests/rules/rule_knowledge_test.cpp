/*
 * Checks the built-in rule sets and what is derived from them: coverage evidence, common type
 * policies, recommended mappings, rule trials, learning ranges and rule examples. Evidence is
 * decoded into one report per set; verified entries can become recommended mappings, and
 * completeCommonTypeCatalog adds those to a set and writes a policy for families still uncovered.
 * Many tests read sets from one shared constant list, and those that change a set work on a copy.
 * Expected values include mapping ids with their numbers, so renumbering the built-in mappings
 * breaks tests across several of these areas.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/record.h"
#include "rules/builtin_rule_sets.h"
#include "rules/column_conversion.h"
#include "rules/common_types.h"
#include "rules/coverage_recommendations.h"
#include "rules/coverage_reports.h"
#include "rules/learning_baseline.h"
#include "rules/rule_coverage_evidence.h"
#include "rules/rule_examples.h"
#include "rules/rule_trial.h"
#include "types/field_kinds.h"
#include "types/field_type.h"

namespace velk::rules {
namespace {

// The list is built once and kept for the whole run, so returned references, and pointers into
// their mappings, stay valid. An unknown id records a failure and returns an empty set:
// googletest's fatal macros cannot be used in a function that returns a value.
const domain::RuleSet& builtInSet(std::string_view id) {
  static const std::vector<domain::RuleSet> sets = BuiltInRuleSets();
  for (const domain::RuleSet& set : sets) {
    if (set.id == id) return set;
  }
  static const domain::RuleSet none;
  ADD_FAILURE() << "no built-in set " << id;
  return none;
}

// The order is part of the contract, because the checks after the loop address sets by index.
TEST(BuiltInRuleSets, SixSetsInTheirOrderWithFixedFields) {
  const std::vector<domain::RuleSet> sets = BuiltInRuleSets();
  const std::vector<std::string> ids = {
      "built-in-OceanBase-KingbaseES", "built-in-OceanBase-openGauss", "built-in-KingbaseES-OceanBase",
      "built-in-KingbaseES-openGauss", "built-in-openGauss-OceanBase", "built-in-openGauss-KingbaseES",
  };
  // Fatal because the loop indexes sets by the positions of ids.
  ASSERT_EQ(sets.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(sets[i].id, ids[i]);
    EXPECT_TRUE(sets[i].builtIn);
    EXPECT_EQ(sets[i].name, "内置规则");
    EXPECT_FALSE(sets[i].mappings.empty()) << ids[i];
  }
  EXPECT_EQ(sets[0].mode, "MySQL → mysql");
  EXPECT_EQ(sets[3].mode, "mysql → A");
  EXPECT_EQ(sets[4].mode, "A → MySQL");
  EXPECT_EQ(sets[2].sourceVersion, "V008R030C011");
  EXPECT_EQ(sets[2].targetVersion, "CE 4.6.0.1");
}

// The numbers in mapping ids are not list positions: 7 and 8 must be absent here, yet the
// openGauss set still has a mapping numbered 10.
TEST(BuiltInRuleSets, OceanBaseSetsLeaveOutBroadFloats) {
  for (std::string_view id : {"built-in-OceanBase-KingbaseES", "built-in-OceanBase-openGauss"}) {
    const domain::RuleSet& set = builtInSet(id);
    for (const domain::RuleMapping& m : set.mappings) {
      // The dash belongs to the suffix, so an id ending in -17 would not be caught by mistake.
      EXPECT_FALSE(m.id.ends_with("-7") || m.id.ends_with("-8")) << m.id;
      EXPECT_NE(m.sourceType, "FLOAT");
      EXPECT_NE(m.sourceType, "DOUBLE");
    }
    EXPECT_EQ(set.mappings.front().id, std::string(id) + "-0");
    EXPECT_EQ(set.mappings.front().sourceType, "TINYINT");
    EXPECT_EQ(set.mappings.front().parameters, "fixed");
  }
}

TEST(BuiltInRuleSets, InheritDecimalMappings) {
  const domain::RuleSet& toOcean = builtInSet("built-in-KingbaseES-OceanBase");
  const domain::RuleSet& toGauss = builtInSet("built-in-KingbaseES-openGauss");
  // Returns a pointer into the set's own mappings, or null when the id is missing. Number 4 is the
  // NUMERIC mapping for KingbaseES sources, whereas in the OceanBase to KingbaseES set the same
  // number belongs to BIGINT.
  auto inherit = [](const domain::RuleSet& set) -> const domain::RuleMapping* {
    for (const domain::RuleMapping& m : set.mappings) {
      if (m.id == set.id + "-4") return &m;
    }
    return nullptr;
  };
  const domain::RuleMapping* o = inherit(toOcean);
  const domain::RuleMapping* g = inherit(toGauss);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(o->parameters, "inherit");
  EXPECT_EQ(o->sourceType, "NUMERIC");
  // The condition exists because OceanBase takes a precision of at most 65. The openGauss mapping
  // has no condition, and its note leaves out the sentence on target limits.
  EXPECT_EQ(o->condition, "精度<=65");
  EXPECT_EQ(o->note,
            "继承总精度和小数位。例如 (10,4) 允许 6 位整数和 4 位小数。目标允许的总精度为 1 到 65，小数位为 0 到 "
            "30，且不能超过总精度。");
  EXPECT_EQ(g->parameters, "inherit");
  EXPECT_EQ(g->condition, "");
  EXPECT_EQ(g->note, "继承总精度和小数位。例如 (10,4) 允许 6 位整数和 4 位小数。");
}

// Comparing the encoded records covers nested strings, lists and policies at once. The changes go
// through one returned copy, and a fresh call must still encode to the same text as before them.
TEST(BuiltInRuleSets, CopiesShareNoState) {
  std::vector<domain::RuleSet> first = BuiltInRuleSets();
  const std::string before = json::encodeRecord(BuiltInRuleSets());
  first[0].mappings[0].targetType = "CHANGED";
  first[0].mappings.clear();
  for (domain::RuleSet& set : first) {
    for (domain::BuiltInTypePolicy& p : set.commonTypePolicies) {
      p.note = "CHANGED";
      p.targetTypes.push_back("CHANGED");
    }
  }
  EXPECT_EQ(json::encodeRecord(BuiltInRuleSets()), before);
}

TEST(BuiltInRuleSets, PoliciesInByteOrderAndNeverForCoveredFamilies) {
  for (const domain::RuleSet& set : BuiltInRuleSets()) {
    ASSERT_FALSE(set.commonTypePolicies.empty()) << set.id;
    for (std::size_t i = 1; i < set.commonTypePolicies.size(); ++i) {
      // Strictly less, so this rules out duplicate families as well as wrong order.
      EXPECT_LT(set.commonTypePolicies[i - 1].sourceType, set.commonTypePolicies[i].sourceType);
    }
    for (const domain::BuiltInTypePolicy& p : set.commonTypePolicies) {
      EXPECT_NE(p.sourceType, "TEXT") << set.id;  // the sample "TEXT" covers it
      EXPECT_NE(p.sourceType, "BIGINT") << set.id;
    }
  }
}

TEST(CoverageEvidence, EmbeddedEvidenceLoadsWithoutError) {
  const decodedEvidence decoded = decodeRuleCoverageEvidence(ruleCoverageEvidence());
  // The error member holds a result, not a flag: it tests true when decoding succeeded, and its
  // error() is meaningful only otherwise.
  ASSERT_TRUE(decoded.error) << decoded.error.error().message();
  EXPECT_EQ(decoded.version, "R16");
  auto reports = loadRuleCoverage(ruleCoverageEvidence());
  ASSERT_TRUE(reports) << reports.error().message();
  ASSERT_EQ(reports->size(), 6U);
  for (const domain::RuleSet& set : BuiltInRuleSets()) {
    // Fatal so that at() on the next line is not called for a set without a report.
    ASSERT_TRUE(reports->contains(set.id));
    EXPECT_FALSE(reports->at(set.id).entries.empty()) << set.id;
  }
}

// The build embeds the document as it is, up to the file's last line feed.
TEST(CoverageEvidence, EmbeddedTextIsTheDocumentByteForByte) {
  auto document = readFile(VELK_RULE_COVERAGE_EVIDENCE);
  ASSERT_TRUE(document) << document.error().message();
  // Confirms the exact ending first, so that pop_back removes one line feed and nothing else.
  ASSERT_TRUE(document->ends_with("]}\n"));
  document->pop_back();
  // Compares inside EXPECT_TRUE so that a mismatch prints the short message and not two whole
  // documents.
  EXPECT_TRUE(ruleCoverageEvidence() == *document) << "the embedded text differs from the document";
}

// The ids are pinned as literal values because mappings made from evidence carry them in their own
// ids; a change in how they are computed would change those too.
TEST(CoverageEvidence, EntryIdsAndLookups) {
  EXPECT_EQ(coverageEntryID("built-in-KingbaseES-OceanBase", "", "", "BIGINT"), "ea7f2a8302cf152271518f442e7a3e0f");
  EXPECT_EQ(coverageEntryID("built-in-KingbaseES-openGauss", "pg_catalog", "_aclitem", "aclitem[]"),
            "bae148776f5b032acd8f11fb08b863b4");
  const coverageLookup report = BuiltInRuleCoverage("built-in-KingbaseES-OceanBase");
  ASSERT_TRUE(report.found);
  ASSERT_TRUE(report.error);
  EXPECT_EQ(domain::engineName(report.report.sourceEngine), "KingbaseES");
  bool sawBigint = false;
  for (const RuleCoverageEntry& e : report.report.entries) {
    // The empty catalog schema is part of the condition because the schema goes into the id; a
    // catalogued BIGINT would have a different one.
    if (e.sourceType == "BIGINT" && e.catalogSchema.empty()) {
      sawBigint = true;
      EXPECT_EQ(e.id, "ea7f2a8302cf152271518f442e7a3e0f");
    }
    // A type known from the catalog alone must stay unavailable as a source and must not offer a
    // mapping to add.
    if (e.sourceStatus == "catalog-only") {
      EXPECT_EQ(e.status, "source-unavailable");
      EXPECT_FALSE(e.addMapping.has_value());
    }
  }
  // Without this the loop would also pass on a report that has no BIGINT entry.
  EXPECT_TRUE(sawBigint);
  // A set that is not built in is a normal case: found is false, but error still tests true
  // because nothing went wrong.
  const coverageLookup user = BuiltInRuleCoverage("my-rules");
  EXPECT_FALSE(user.found);
  EXPECT_TRUE(user.error);
}

// Nothing in the shipped inventory may claim a verification that no test of
// this system made.
TEST(CoverageEvidence, ShippedInventoryClaimsNoVerification) {
  const decodedEvidence decoded = decodeRuleCoverageEvidence(ruleCoverageEvidence());
  for (const ruleCoverageSourceEvidence& e : decoded.entries) {
    for (const ruleCoverageTargetEvidence& v : e.targets) EXPECT_NE(v.status, "verified") << e.sourceType;
  }
}

// Supplies a valid version and envelope, so a case can vary the entries alone.
std::string evidence(std::string_view entries) {
  return std::string(R"({"evidenceVersion":"T1","entries":[)") + std::string(entries) + "]}";
}

// Each entry defect is placed beside otherwise valid entries, so the reported error can come only
// from that defect. The fragment ok holds the two valid targets of an OceanBase source, and others
// covers the KingbaseES and openGauss sources in full.
TEST(CoverageEvidence, DefectsFailTheBuild) {
  const std::string ok =
      R"("targets":[{"engine":"KingbaseES","status":"pending"},{"engine":"openGauss","status":"pending"}])";
  const std::string others =
      R"({"sourceEngine":"KingbaseES","sourceType":"BIGINT","sourceStatus":"declared","targets":[{"engine":"OceanBase","status":"pending"},{"engine":"openGauss","status":"pending"}]},)"
      R"({"sourceEngine":"openGauss","sourceType":"BIGINT","sourceStatus":"declared","targets":[{"engine":"OceanBase","status":"pending"},{"engine":"KingbaseES","status":"pending"}]})";
  struct Case {
    std::string document;
    std::string error;
  };
  // Errors are matched as prefixes, since the JSON decoder adds its own detail after the first
  // one. The blank source type is quoted back unchanged, which is why that message ends in two
  // spaces.
  const std::vector<Case> cases = {
      {"{", "decode rule coverage evidence: "},
      {R"({"evidenceVersion":"","entries":[]})", "rule coverage evidence has no version or inventory"},
      {evidence(R"({"sourceEngine":"OceanBase","sourceType":" ","sourceStatus":"declared",)" + ok + "}," + others),
       "incomplete rule coverage evidence for OceanBase  "},
      {evidence(R"({"sourceEngine":"OceanBase","sourceType":"INT","catalogSchema":"x","sourceStatus":"declared",)" +
                ok + "}," + others),
       "incomplete rule coverage evidence for OceanBase INT"},
      {evidence(
           R"({"sourceEngine":"OceanBase","sourceType":"INT","sourceStatus":"declared","targets":[{"engine":"OceanBase","status":"pending"},{"engine":"openGauss","status":"pending"}]},)" +
           others),
       "invalid rule coverage evidence for built-in-OceanBase-OceanBase INT"},
      {evidence(
           R"({"sourceEngine":"OceanBase","sourceType":"INT","sourceStatus":"declared","targets":[{"engine":"KingbaseES","status":"maybe"},{"engine":"openGauss","status":"pending"}]},)" +
           others),
       "invalid rule coverage evidence for built-in-OceanBase-KingbaseES INT"},
      {evidence(R"({"sourceEngine":"OceanBase","sourceType":"INT","sourceStatus":"declared",)" + ok +
                R"(},{"sourceEngine":"OceanBase","sourceType":"INT","sourceStatus":"declared",)" + ok + "}," + others),
       "duplicate rule coverage evidence for built-in-OceanBase-KingbaseES INT"},
      // Without OceanBase sources the first empty set in the fixed order is named.
      {evidence(others), "no rule coverage evidence for built-in-OceanBase-KingbaseES"},
  };
  for (const Case& c : cases) {
    auto reports = loadRuleCoverage(c.document);
    // Fatal because error() is read next, and that needs a failed result.
    ASSERT_FALSE(reports) << c.document;
    EXPECT_TRUE(reports.error().message().starts_with(c.error)) << reports.error().message();
  }
}

// Parameters are dropped and aliases merged, so NUMBER(10) becomes NUMERIC. An empty family means
// that no common type applies, as for arrays and for TIMESTAMP WITH LOCAL TIME ZONE, which must
// not be taken for TIMESTAMPTZ.
TEST(CommonTypes, FamiliesOfDeclarations) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TIMESTAMP(6) WITH TIME ZONE", "TIMESTAMPTZ"},
      {"TIME WITH TIME ZONE", "TIMETZ"},
      {"TIMESTAMP WITHOUT TIME ZONE", "TIMESTAMP"},
      {"TIMESTAMP WITH LOCAL TIME ZONE", ""},
      {"INT[]", ""},
      {"DOUBLE", "DOUBLE PRECISION"},
      {"NUMBER(10)", "NUMERIC"},
      {"BPCHAR", "CHAR"},
  };
  for (const auto& [declaration, family] : cases) EXPECT_EQ(commonRuleTypeName(declaration, ""), family) << declaration;
  // The second argument is the type's schema. PG_CATALOG is accepted in any case like an empty
  // schema, while a type of the same name in sys is not the common one.
  EXPECT_EQ(commonRuleTypeName("BIGINT", "sys"), "");
  EXPECT_EQ(commonRuleTypeName("BIGINT", "PG_CATALOG"), "BIGINT");
}

TEST(CommonTypes, CatalogOnlyFamiliesGetNoPolicy) {
  // A copy, because the shared set is constant. Clearing its mappings and policies leaves nothing
  // that covers BIGINT, so the pending entry has to produce a policy.
  domain::RuleSet set = builtInSet("built-in-KingbaseES-openGauss");
  set.mappings.clear();
  set.commonTypePolicies.clear();
  RuleCoverageEntry catalogOnly{.sourceType = "UUID", .sourceStatus = "catalog-only", .status = "source-unavailable"};
  RuleCoverageEntry pending{.sourceType = "BIGINT", .sourceStatus = "declared", .status = "pending"};
  completeCommonTypeCatalog(set, {catalogOnly, pending});
  ASSERT_EQ(set.commonTypePolicies.size(), 1U);
  EXPECT_EQ(set.commonTypePolicies[0].sourceType, "BIGINT");
  EXPECT_EQ(set.commonTypePolicies[0].targetTypes, std::vector<std::string>{"BIGINT"});
  EXPECT_EQ(set.commonTypePolicies[0].note, "目标类型按实际字段声明和两端兼容模式选定，预览时校验参数及值域。");
}

// A refused trial still returns a result: Available is false, the target type is empty for an
// unknown declaration, and Reason is worded for the person who typed it.
TEST(RuleTrial, RefusalsAndRewordedReasons) {
  const domain::RuleSet& ocean = builtInSet("built-in-OceanBase-KingbaseES");
  const RuleTrialResult unknown = TrialRuleType("NO SUCH TYPE;", ocean);
  EXPECT_FALSE(unknown.Available);
  EXPECT_EQ(unknown.Reason, "请填写该来源库支持的类型声明。");
  EXPECT_EQ(unknown.TargetType, "");
  EXPECT_EQ(TrialRuleType("DECIMAL(70,2)", ocean).Reason, "来源类型的精度超出范围（精度需为 1 至 65）。");
  const RuleTrialResult zerofill = TrialRuleType(" INT ZEROFILL ", ocean);
  EXPECT_EQ(zerofill.SourceType, "INT ZEROFILL");
  EXPECT_FALSE(zerofill.Available);
  EXPECT_TRUE(zerofill.Reason.starts_with("该类型")) << zerofill.Reason;
  EXPECT_NE(zerofill.Reason.find("包含零填充显示属性"), std::string::npos) << zerofill.Reason;
  // In MySQL syntax ZEROFILL implies UNSIGNED, so the trial writes it out for OceanBase, after any
  // display width. For openGauss the declaration is left alone.
  EXPECT_EQ(trialSourceDeclaration("INT ZEROFILL", domain::Engine::oceanBase), "INT UNSIGNED ZEROFILL");
  EXPECT_EQ(trialSourceDeclaration("INT(5) ZEROFILL", domain::Engine::oceanBase), "INT(5) UNSIGNED ZEROFILL");
  EXPECT_EQ(trialSourceDeclaration("INT ZEROFILL", domain::Engine::openGauss), "INT ZEROFILL");
  // Trials run on a column with the placeholder name 试算字段, which must not show in the reason. The
  // name followed by the declaration in brackets becomes "该类型", the name alone becomes "该字段", and
  // other texts pass unchanged.
  EXPECT_EQ(trialFailureReason("字段 试算字段（INT）不行", "INT"), "该类型不行");
  EXPECT_EQ(trialFailureReason("字段 试算字段 的 X 会缩小", "INT"), "该字段的 X 会缩小");
  EXPECT_EQ(trialFailureReason("试算字段 的 X", "INT"), "该字段的 X");
  EXPECT_EQ(trialFailureReason("别的", "INT"), "别的");
}

// Match tells which rule decided: "general" for a mapping on the bare type name, "special" for one
// on the exact declaration, "builtin" when no mapping applied and the default was used.
TEST(RuleTrial, ModesAndMatches) {
  domain::RuleSet user;
  user.sourceEngine = domain::Engine::oceanBase;
  user.targetEngine = domain::Engine::openGauss;  // no arrow: the engine table gives MySQL and A
  user.mappings.push_back({.id = "d", .sourceType = "DECIMAL", .targetType = "NUMERIC", .parameters = "inherit"});
  const RuleTrialResult decimal = TrialRuleType("DECIMAL(10,2)", user);
  ASSERT_TRUE(decimal.Available) << decimal.Reason;
  EXPECT_EQ(decimal.Match, "general");
  ASSERT_TRUE(decimal.Mapping.has_value());
  EXPECT_EQ(decimal.Mapping->id, "d");
  ASSERT_TRUE(decimal.SourceShape && decimal.TargetShape);
  // The inherited (10,2) leaves 10 - 2 = 8 integer digits and 2 decimals on the target.
  EXPECT_EQ(decimal.TargetShape->integerDigits, 8);
  EXPECT_EQ(decimal.TargetShape->fractionalDigits, 2);
  // The A mode of the target shows in the character unit of the default.
  EXPECT_EQ(TrialRuleType("VARCHAR(10)", user).TargetType, "VARCHAR(10 CHAR)");

  const RuleTrialResult sample = TrialRuleType("VARCHAR(96)", builtInSet("built-in-OceanBase-openGauss"));
  EXPECT_EQ(sample.Match, "special");
  EXPECT_EQ(sample.Mapping->id, "built-in-OceanBase-openGauss-10");
  // One character shorter than the sample, so the exact mapping no longer matches and the default
  // applies without a mapping.
  const RuleTrialResult other = TrialRuleType("VARCHAR(95)", builtInSet("built-in-OceanBase-openGauss"));
  EXPECT_EQ(other.Match, "builtin");
  EXPECT_FALSE(other.Mapping.has_value());
}

TEST(LearningBaseline, NumericRangesAndModeLabels) {
  auto field = [](std::string_view type, std::string_view engine) {
    types::TargetSettings c;
    c.TargetEngine = domain::engineFromName(engine);
    return types::classifyTarget(type, c);
  };
  // DECIMAL(10,2) reaches 99999999.99, which is within INTEGER's range, so it is the two decimals
  // that do not fit.
  EXPECT_FALSE(learningNumericRangeFits(field("DECIMAL(10,2)", "OceanBase"), field("INTEGER", "KingbaseES")));
  EXPECT_FALSE(learningNumericRangeFits(field("INT", "OceanBase"), field("SMALLINT", "KingbaseES")));
  // INT UNSIGNED ends at 4294967295, well inside BIGINT. BIGINT UNSIGNED on the next line ends at
  // 18446744073709551615, above BIGINT's 9223372036854775807.
  EXPECT_TRUE(learningNumericRangeFits(field("INT UNSIGNED", "OceanBase"), field("BIGINT", "KingbaseES")));
  EXPECT_FALSE(learningNumericRangeFits(field("BIGINT UNSIGNED", "OceanBase"), field("BIGINT", "KingbaseES")));
  // Nine digits reach 999999999, below INTEGER's 2147483647, and there are no decimals to lose.
  EXPECT_TRUE(learningNumericRangeFits(field("DECIMAL(9,0)", "OceanBase"), field("INTEGER", "KingbaseES")));
  // TEXT has no numeric range to compare, so the check passes; true therefore does not mean that
  // the conversion is suitable.
  EXPECT_TRUE(learningNumericRangeFits(field("TEXT", "OceanBase"), field("SMALLINT", "KingbaseES")));
  // Mode labels carry surrounding spaces and words such as 兼容, 语义 or 模式, which are removed; a bare
  // mode stays as it is.
  for (auto [label, mode] : std::vector<std::pair<std::string, std::string>>{
           {" MySQL 兼容 ", "MySQL"}, {"MySQL 语义", "MySQL"}, {"B 模式", "B"}, {"A", "A"}}) {
    EXPECT_EQ(learningCompatibilityMode(label), mode) << label;
  }
}

// Leaves the id and the catalog schema empty; tests that need them, or a status other than
// verified, set them on the result.
RuleCoverageEntry verified(std::string sourceType, std::string targetType) {
  return {.sourceType = std::move(sourceType),
          .sourceStatus = "declared",
          .status = "verified",
          .targetType = std::move(targetType)};
}

// Compares the whole source type, so "BINARY" finds a mapping for the bare family and not one for
// BINARY(16).
bool recommends(const std::vector<domain::RuleMapping>& list, std::string_view sourceType) {
  return std::any_of(list.begin(), list.end(),
                     [&](const domain::RuleMapping& m) { return m.sourceType == sourceType; });
}

TEST(CoverageRecommendations, NeedVerifiedAgreeingEvidence) {
  const domain::RuleSet& set = builtInSet("built-in-OceanBase-KingbaseES");
  // One verified BLOB shape suffices; BINARY needs two distinct shapes.
  const auto one = coverageRecommendations({verified("BLOB", "bytea"), verified("BINARY(16)", "bytea")}, set);
  EXPECT_TRUE(recommends(one, "BLOB"));
  EXPECT_FALSE(recommends(one, "BINARY"));
  const auto two = coverageRecommendations(
      {verified("BLOB", "bytea"), verified("BINARY(16)", "bytea"), verified("BINARY(8)", "bytea")}, set);
  EXPECT_TRUE(recommends(two, "BINARY"));
  // A pending entry the candidate would catch rejects it.
  RuleCoverageEntry pending = verified("BLOB", "");
  // The entry has the same source type as the verified one, so a BLOB mapping would also apply to
  // a case that nobody has confirmed.
  pending.status = "pending";
  EXPECT_FALSE(recommends(coverageRecommendations({verified("BLOB", "bytea"), pending}, set), "BLOB"));
  // A verified target that differs from the built-in conversion rejects it too.
  EXPECT_FALSE(recommends(coverageRecommendations({verified("BLOB", "text")}, set), "BLOB"));
  // The set's own bare TINYINT mapping is a candidate; broad floats never are.
  const auto own = coverageRecommendations({verified("TINYINT", "smallint"), verified("FLOAT", "real")}, set);
  // Fatal because own[0] is read next, which needs a non-empty list.
  ASSERT_TRUE(recommends(own, "TINYINT"));
  // A candidate taken from the set keeps its own mapping id and gets no newly made one.
  EXPECT_EQ(own[0].id, "built-in-OceanBase-KingbaseES-0");
  EXPECT_FALSE(recommends(own, "FLOAT"));
}

// The set's own NUMERIC mapping has no condition, but the evidence covers declarations with a
// precision only. The recommendation therefore adds 精度>=1, which keeps a bare NUMERIC out, and
// says so at the end of its note.
TEST(CoverageRecommendations, InheritDecimalGetsItsPrecisionCondition) {
  const domain::RuleSet& set = builtInSet("built-in-KingbaseES-openGauss");
  const auto list = coverageRecommendations(
      {verified("NUMERIC(10,2)", "numeric(10,2)"), verified("NUMERIC(20,4)", "numeric(20,4)")}, set);
  ASSERT_TRUE(recommends(list, "NUMERIC"));
  EXPECT_EQ(list[0].condition, "精度>=1");
  EXPECT_TRUE(list[0].note.ends_with(" 适用于显式声明精度的源类型。")) << list[0].note;
}

// A verified entry that a mapping of the set already handles returns that mapping. Otherwise a
// fixed one is made for the exact declaration, with an id of "coverage-" and the entry id.
// Disagreeing targets, catalogued types and unverified entries give none.
TEST(CoverageEvidence, AddMappings) {
  const domain::RuleSet& set = builtInSet("built-in-OceanBase-KingbaseES");
  RuleCoverageEntry bigint = verified("BIGINT", "bigint");
  const auto fromSet = coverageAddMapping(bigint, set);
  ASSERT_TRUE(fromSet.has_value());
  EXPECT_EQ(fromSet->id, "built-in-OceanBase-KingbaseES-4") << "the matched built-in mapping";
  RuleCoverageEntry varchar = verified("VARCHAR(20)", "varchar(20)");
  // Set by hand because verified() leaves it empty and the new mapping's id is built from it.
  varchar.id = "0123456789abcdef0123456789abcdef";
  const auto made = coverageAddMapping(varchar, set);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->id, "coverage-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(made->sourceType, "VARCHAR(20)");
  EXPECT_EQ(made->parameters, "fixed");
  EXPECT_EQ(made->note, "按该源类型声明的实测结果填写。");
  EXPECT_FALSE(coverageAddMapping(verified("BIGINT", "integer"), set)) << "the evidence disagrees";
  // Copied while bigint is still verified, so the catalog schema alone causes this refusal; the
  // status is changed only afterwards.
  RuleCoverageEntry catalogued = bigint;
  catalogued.catalogSchema = "pg_catalog";
  EXPECT_FALSE(coverageAddMapping(catalogued, set));
  bigint.status = "pending";
  EXPECT_FALSE(coverageAddMapping(bigint, set));
}

// The three entries take three paths: verified BLOB becomes a mapping, pending YEAR becomes a
// policy, and TEXT adds nothing because a sample mapping already covers it.
TEST(CommonTypes, RecommendationsFillUncoveredFamilies) {
  domain::RuleSet set = builtInSet("built-in-OceanBase-KingbaseES");
  set.commonTypePolicies.clear();
  // Counted beforehand because completing the catalog appends to this same list.
  const std::size_t samples = set.mappings.size();
  RuleCoverageEntry year = verified("YEAR", "");
  year.status = "pending";
  completeCommonTypeCatalog(set, {verified("BLOB", "bytea"), year, verified("TEXT", "text")});
  ASSERT_EQ(set.mappings.size(), samples + 1);
  // The new id is the set id, "-reference-" and the family in lower case.
  EXPECT_EQ(set.mappings.back().id, "built-in-OceanBase-KingbaseES-reference-blob");
  ASSERT_EQ(set.commonTypePolicies.size(), 1U) << "BLOB is now covered, TEXT by its sample";
  EXPECT_EQ(set.commonTypePolicies[0].sourceType, "YEAR");
  // YEAR gets a note of its own, unlike BIGINT above, whose note is the general one about choosing
  // the target by declaration and mode.
  EXPECT_EQ(set.commonTypePolicies[0].note, "目标库没有能保留零年及完整 YEAR 值域的等价声明。");
}

// Examples are grouped by type family, and declarations with the same outcome are shown once. The
// condition 长度<=10 makes the generator try a length on either side of the limit, 10 and 11.
TEST(RuleExamples, OneExamplePerBehaviour) {
  domain::RuleSet user;
  user.sourceEngine = domain::Engine::oceanBase;
  user.targetEngine = domain::Engine::kingbaseES;
  user.mode = "MySQL → mysql";
  user.mappings.push_back(
      {.id = "v", .sourceType = "VARCHAR", .condition = "长度<=10", .targetType = "VARCHAR", .parameters = "inherit"});
  user.mappings.push_back(
      {.id = "t", .sourceType = "INT", .targetType = "BIGINT", .parameters = "fixed", .table = "x"});
  auto groups = RuleExamples(user);
  ASSERT_TRUE(groups) << groups.error().message();
  const RuleExampleGroup* varchar = nullptr;
  for (const RuleExampleGroup& g : *groups) {
    if (g.sourceType == "VARCHAR") varchar = &g;
  }
  // Fatal because the group is dereferenced below; the pointer stays null when no group is called
  // VARCHAR.
  ASSERT_NE(varchar, nullptr);
  std::vector<std::string> tried;
  for (const RuleTrialResult& r : varchar->examples) tried.push_back(r.SourceType);
  // The sample VARCHAR(96) falls to the default and so do VARCHAR(256) and
  // the failing probe VARCHAR(11): one example. The satisfying probe
  // VARCHAR(10) takes the mapping: a second.
  EXPECT_EQ(tried, (std::vector<std::string>{"VARCHAR(96)", "VARCHAR(10)"}));
  EXPECT_EQ(varchar->examples[1].Match, "general");
  // Length, display width and sign do not affect the family, so INT(11) UNSIGNED is INTEGER. The
  // name follows the engine, DECIMAL on OceanBase but NUMERIC on KingbaseES, and an array keeps
  // its brackets after the length is dropped.
  EXPECT_EQ(ruleExampleFamily("INT(11) UNSIGNED", domain::Engine::oceanBase), "INTEGER");
  EXPECT_EQ(ruleExampleFamily("DECIMAL(10,2)", domain::Engine::oceanBase), "DECIMAL");
  EXPECT_EQ(ruleExampleFamily("DECIMAL(10,2)", domain::Engine::kingbaseES), "NUMERIC");
  EXPECT_EQ(ruleExampleFamily("VARCHAR(20)[]", domain::Engine::kingbaseES), "VARCHAR[]");
}

}  // namespace
}  // namespace velk::rules
