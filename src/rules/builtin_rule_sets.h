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
  domain::Engine engine;
  std::string version;
  std::string mode;
  std::vector<std::string> samples;
};

// The three engines, in the order that orders the built-in sets.
const std::vector<builtInEngine>& builtInEngines();
// The row of that engine, or null.
const builtInEngine* builtInEngineFor(domain::Engine engine);

// "built-in-<source>-<target>" with the engines' names.
std::string builtInRuleSetID(domain::Engine source, domain::Engine target);

// The six built-in sets in their fixed order, a fresh deep copy each call.
std::vector<domain::RuleSet> BuiltInRuleSets();

}  // namespace velk::rules
