// One source declaration tried against a rule set.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "domain/records.h"
#include "rules/rule_trial_result.h"

namespace velk::rules {

// The source and target modes of a rule set's "source → target" mode text,
// trimmed; both empty without an arrow.
std::pair<std::string, std::string> ruleModes(std::string_view mode);

RuleTrialResult TrialRuleType(std::string_view declaration, const domain::RuleSet& rules);
std::string trialSourceDeclaration(std::string_view declaration, domain::Engine sourceEngine);
std::string trialFailureReason(std::string_view message, std::string_view declaration);

}  // namespace velk::rules
