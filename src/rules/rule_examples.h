// What a rule set makes of a representative collection of its source
// engine's declarations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/error.h"
#include "base/record.h"
#include "domain/records.h"
#include "rules/rule_trial_result.h"

namespace velk::rules {

struct RuleExampleGroup {
  std::string sourceType;
  std::vector<RuleTrialResult> examples;
};
BOOST_DESCRIBE_STRUCT(RuleExampleGroup, (), (sourceType, examples))

Result<std::vector<RuleExampleGroup>> RuleExamples(const domain::RuleSet& set);
std::vector<std::string> ruleExampleProbes(bool userSet, const domain::RuleMapping& mapping);
std::string ruleExampleFamily(std::string_view declaration, domain::Engine sourceEngine);
// The de-duplication key of one tried declaration.
std::string exampleOutcome(std::string_view family, std::string_view declaration, const RuleTrialResult& trial);

}  // namespace velk::rules
