// The built-in engine table and the six built-in rule sets. Built once per
// process, handed out as copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/records.h"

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

}  // namespace velk::rules
