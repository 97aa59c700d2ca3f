// The rule knowledge shown on the rules page: the built-in engine table and
// rule sets, the trial of one declaration against a rule set, the common
// type catalogue, the compiled-in coverage evidence with its reports, and
// the recommendations drawn from it. Built once per process, copied out.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/error.h"
#include "base/record.h"
#include "domain/records.h"
#include "rules/rule_trial_result.h"
#include "types/field_type.h"
#include "types/plan_config.h"

namespace velk::rules {

// One row of the built-in engine table.
struct builtInEngine {
  std::string name;
  std::string version;
  std::string mode;
  std::vector<std::string> samples;
};

// The three engines, in the order that orders the built-in sets.
const std::vector<builtInEngine>& builtInEngines();
// The first row of that name, or null.
const builtInEngine* builtInEngineNamed(std::string_view name);

// The six built-in sets in their fixed order, a fresh deep copy each call.
std::vector<domain::RuleSet> BuiltInRuleSets();

// The source and target modes of a rule set's "source → target" mode text,
// trimmed; both empty without an arrow.
std::pair<std::string, std::string> ruleModes(std::string_view mode);

// ---- Rule trial

RuleTrialResult TrialRuleType(std::string_view declaration, const domain::RuleSet& rules);
std::string trialSourceDeclaration(std::string_view declaration, std::string_view sourceEngine);
std::string trialFailureReason(std::string_view message, std::string_view declaration);

// ---- Coverage evidence

struct ruleCoverageTargetEvidence {
  std::string engine;
  std::string status;
  std::string targetType;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(ruleCoverageTargetEvidence, (), (engine, status, targetType, reason))

struct ruleCoverageSourceEvidence {
  std::string sourceEngine;
  std::string sourceType;
  std::string sourceStatus;
  std::string catalogSchema;
  std::string catalogName;
  std::string sourceReason;
  std::vector<ruleCoverageTargetEvidence> targets;
};
BOOST_DESCRIBE_STRUCT(ruleCoverageSourceEvidence, (),
                      (sourceEngine, sourceType, sourceStatus, catalogSchema, catalogName, sourceReason, targets))

struct ruleCoverageData {
  std::string evidenceVersion;
  std::vector<ruleCoverageSourceEvidence> entries;
};
BOOST_DESCRIBE_STRUCT(ruleCoverageData, (), (evidenceVersion, entries))

struct RuleCoverageEntry {
  std::string id;
  std::string sourceType;
  std::string sourceStatus;
  std::string catalogSchema;
  std::string catalogName;
  std::string status;
  std::string targetType;
  std::string reason;
  std::optional<domain::RuleMapping> addMapping;
};
BOOST_DESCRIBE_STRUCT(RuleCoverageEntry, (),
                      (id, sourceType, sourceStatus, catalogSchema, catalogName, status, targetType, reason,
                       addMapping))

struct RuleCoverage {
  std::string evidenceVersion;
  std::string sourceEngine;
  std::string targetEngine;
  std::vector<RuleCoverageEntry> entries;
  std::vector<domain::RuleMapping> recommendations;
  std::vector<std::string> commonTypes;
};
BOOST_DESCRIBE_STRUCT(RuleCoverage, (),
                      (evidenceVersion, sourceEngine, targetEngine, entries, recommendations, commonTypes))

// The compiled-in evidence document.
std::string_view ruleCoverageEvidence();

struct decodedEvidence {
  std::string version;
  std::vector<ruleCoverageSourceEvidence> entries;
  Status error;
};
decodedEvidence decodeRuleCoverageEvidence(std::string_view bytes);

// The reports of the six built-in sets by id.
Result<std::map<std::string, RuleCoverage>> loadRuleCoverage(std::string_view bytes);

struct coverageLookup {
  RuleCoverage report;
  bool found = false;
  Status error;
};
// A copy of the report of a built-in set; found false for any other id.
coverageLookup BuiltInRuleCoverage(std::string_view id);

// The 32-hex-digit id of one report entry.
std::string coverageEntryID(std::string_view setID, std::string_view catalogSchema, std::string_view catalogName,
                            std::string_view sourceType);

std::optional<domain::RuleMapping> coverageAddMapping(const RuleCoverageEntry& entry, const domain::RuleSet& set);

// ---- Recommendations and the common type catalogue

// A bare type name that a general mapping or an add-mapping may carry.
bool plainMappingName(std::string_view name);
bool coverageBroadFloat(std::string_view sourceEngine, const domain::RuleMapping& mapping);
std::vector<domain::RuleMapping> coverageRecommendations(const std::vector<RuleCoverageEntry>& entries,
                                                         const domain::RuleSet& set);
// The plan settings under which target types of a set are compared.
types::PlanConfig coverageContext(const domain::RuleSet& set);

std::map<std::string, std::vector<RuleCoverageEntry>> commonTypesByFamily(
    const std::vector<RuleCoverageEntry>& entries);
std::vector<std::string> commonTypeNames(const std::map<std::string, std::vector<RuleCoverageEntry>>& families);
void completeCommonTypeCatalog(domain::RuleSet& set, const std::vector<RuleCoverageEntry>& entries);
std::vector<std::string> commonTypeTargets(const std::vector<RuleCoverageEntry>& entries,
                                           const domain::RuleSet& set);
std::string commonTypePolicyNote(std::string_view family, const domain::RuleSet& set, bool found);

// ---- Rule examples

struct RuleExampleGroup {
  std::string sourceType;
  std::vector<RuleTrialResult> examples;
};
BOOST_DESCRIBE_STRUCT(RuleExampleGroup, (), (sourceType, examples))

Result<std::vector<RuleExampleGroup>> RuleExamples(const domain::RuleSet& set);
std::vector<std::string> ruleExampleProbes(bool userSet, const domain::RuleMapping& mapping);
std::string ruleExampleFamily(std::string_view declaration, std::string_view sourceEngine);
// The de-duplication key of one tried declaration.
std::string exampleOutcome(std::string_view family, std::string_view declaration, const RuleTrialResult& trial);

// ---- Learning baseline

struct LearningTypePair {
  std::string sourceType;
  std::string targetType;
};
BOOST_DESCRIBE_STRUCT(LearningTypePair, (), (sourceType, targetType))

struct LearningBaselineInput {
  std::string sourceEngine;
  std::string targetEngine;
  std::string sourceMode;
  std::string targetMode;
  std::string sourceVersion;
  std::string targetVersion;
  std::vector<LearningTypePair> pairs;
};
BOOST_DESCRIBE_STRUCT(LearningBaselineInput, (),
                      (sourceEngine, targetEngine, sourceMode, targetMode, sourceVersion, targetVersion, pairs))

struct LearningTypeAssessment : LearningTypePair {
  bool covered = false;
  std::string defaultTarget;
  std::string sourceKey;
  std::string targetKey;
  std::string issue;
};
BOOST_DESCRIBE_STRUCT(LearningTypeAssessment, (LearningTypePair), (covered, defaultTarget, sourceKey, targetKey, issue))

std::vector<LearningTypeAssessment> AssessLearningBaseline(const LearningBaselineInput& input);
std::string learningCompatibilityMode(std::string_view label);
bool learningNumericRangeFits(const types::fieldType& source, const types::fieldType& target);

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::ruleCoverageSourceEvidence> {
  static constexpr MemberRule rules[] = {
      {"catalogSchema", Omit::whenEmpty},
      {"catalogName", Omit::whenEmpty},
      {"sourceReason", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::rules::ruleCoverageTargetEvidence> {
  static constexpr MemberRule rules[] = {
      {"targetType", Omit::whenEmpty},
      {"reason", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::rules::RuleCoverageEntry> {
  static constexpr MemberRule rules[] = {
      {"catalogSchema", Omit::whenEmpty}, {"catalogName", Omit::whenEmpty}, {"targetType", Omit::whenEmpty},
      {"reason", Omit::whenEmpty},        {"addMapping", Omit::whenNone},
  };
};

template <>
struct velk::json::RecordRules<velk::rules::LearningTypeAssessment> {
  static constexpr MemberRule rules[] = {
      {"defaultTarget", Omit::whenEmpty},
      {"issue", Omit::whenEmpty},
  };
};
