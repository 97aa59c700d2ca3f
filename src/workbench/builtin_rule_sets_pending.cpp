// Stand-in until the rule library exists: no built-in rule sets yet, so the
// workspace view lists only the stored ones. The rule work replaces this file.
#include "workbench/builtin_rule_sets.h"

namespace velk::workbench {

std::vector<domain::RuleSet> BuiltInRuleSets() { return {}; }

}  // namespace velk::workbench
