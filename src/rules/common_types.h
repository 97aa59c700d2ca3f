// The common type families: the source types every built-in rule set is
// expected to say something about.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/records.h"
#include "rules/coverage_reports.h"

namespace velk::rules {

// The common rule type family of a source declaration, or "".
std::string commonRuleTypeName(std::string_view declaration, std::string_view catalogSchema);

std::map<std::string, std::vector<RuleCoverageEntry>> commonTypesByFamily(
    const std::vector<RuleCoverageEntry>& entries);
std::vector<std::string> commonTypeNames(const std::map<std::string, std::vector<RuleCoverageEntry>>& families);
void completeCommonTypeCatalog(domain::RuleSet& set, const std::vector<RuleCoverageEntry>& entries);
std::vector<std::string> commonTypeTargets(const std::vector<RuleCoverageEntry>& entries, const domain::RuleSet& set);
std::string commonTypePolicyNote(std::string_view family, const domain::RuleSet& set, bool found);

}  // namespace velk::rules
