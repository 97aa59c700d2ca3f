// The coverage reports of the built-in rule sets and the mapping a user may
// add to reproduce one verified result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/error.h"
#include "base/record.h"
#include "domain/records.h"
#include "rules/rule_coverage_evidence.h"

namespace velk::rules {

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
  domain::Engine sourceEngine = domain::Engine::other;
  domain::Engine targetEngine = domain::Engine::other;
  std::vector<RuleCoverageEntry> entries;
  std::vector<domain::RuleMapping> recommendations;
  std::vector<std::string> commonTypes;
};
BOOST_DESCRIBE_STRUCT(RuleCoverage, (),
                      (evidenceVersion, sourceEngine, targetEngine, entries, recommendations, commonTypes))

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

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::RuleCoverageEntry> {
  static constexpr MemberRule rules[] = {
      {"catalogSchema", Omit::whenEmpty}, {"catalogName", Omit::whenEmpty}, {"targetType", Omit::whenEmpty},
      {"reason", Omit::whenEmpty},        {"addMapping", Omit::whenNone},
  };
};
