// Which mapping of a user's rule set applies to one source column, what
// target declaration it gives, and when two mappings contradict each other.
// Pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "domain/records.h"
#include "types/field_type.h"

namespace velk::rules {

// How a mapping matched: a bare type name, the exact declaration, or a
// mapping that names its table or column.
enum class matchRank : int { none = 0, general = 1, special = 2, field = 3 };

// "general", "special", "field"; "" for none.
std::string_view rankName(matchRank rank);

// The parts a declaration is compared by: canonical name, no "WITHOUT TIME
// ZONE" suffix, NUMERIC(p) as NUMERIC(p,0).
types::typeParts mappingParts(std::string_view declaration);

// Whether the mapping's condition holds for the source parts.
bool conditionMatches(const types::typeParts& source, const domain::RuleMapping& mapping);

struct ruleMatch {
  std::string target;                            // "" when nothing matched
  const domain::RuleMapping* mapping = nullptr;  // into the rule set's list
  matchRank rank = matchRank::none;
};

// The winning mapping of the rule set for one column (nothing without a rule
// set or a match); two mappings of the winning rank with different targets
// fail with "<column> 的 <declaration> 命中多个冲突规则".
Result<ruleMatch> matchedRuleMapping(std::string_view declaration, std::string_view table, std::string_view column,
                                     const domain::RuleSet* rules);

// The target a user rule gives the column: only for a rule set that is not
// built in, when a mapping matched without conflict.
std::optional<std::string> mappedType(const domain::RuleSet* rules, std::string_view declaration,
                                      std::string_view table, std::string_view column);

}  // namespace velk::rules
