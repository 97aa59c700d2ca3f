// The built-in type-mapping rule sets that the workspace view lists first.
#pragma once

#include <vector>

#include "domain/records.h"

namespace velk::workbench {

// Fresh copies, in their fixed order; never fails.
std::vector<domain::RuleSet> BuiltInRuleSets();

}  // namespace velk::workbench
