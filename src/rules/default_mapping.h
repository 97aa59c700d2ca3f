// The built-in default mapping: a fixed decision table from a source
// declaration and its value kind to a target declaration, for every ordered
// pair of engines, with the reason texts for what it cannot map and the
// per-engine decimal limits. Pure functions; no rule set is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/field_type.h"
#include "types/target_settings.h"

namespace velk::rules {

struct RuleTrialResult;

// The target declaration, or nullopt when there is no mapping. A passed
// trial record may get its `Basis`.
std::optional<std::string> defaultMapping(std::string_view declaration, domain::Engine sourceEngine,
                                          RuleTrialResult* trial, const types::TargetSettings& config);

// The broken decimal limit of NUMERIC parts on the engine, or "".
std::string decimalTargetLimitIssue(const types::typeParts& parts, domain::Engine engine);

// Why no default mapping exists; follows "字段 <column>（<declaration>）".
// The field is the source declaration classified for its own engine and mode.
std::string missingDefaultMapping(domain::Engine targetEngine, const types::fieldType& source);

}  // namespace velk::rules
