// General mappings that the coverage evidence proves harmless.
#pragma once

#include <string_view>
#include <vector>

#include "domain/records.h"
#include "rules/coverage_reports.h"
#include "types/target_settings.h"

namespace velk::rules {

// A bare type name that a general mapping or an add-mapping may carry.
bool plainMappingName(std::string_view name);
bool coverageBroadFloat(domain::Engine sourceEngine, const domain::RuleMapping& mapping);
std::vector<domain::RuleMapping> coverageRecommendations(const std::vector<RuleCoverageEntry>& entries,
                                                         const domain::RuleSet& set);
// The plan settings under which target types of a set are compared.
types::TargetSettings coverageContext(const domain::RuleSet& set);

}  // namespace velk::rules
