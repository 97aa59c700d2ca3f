// SQL texts for a target engine: quoted identifiers and literals, and column
// types and defaults in forms taken only from fixed lists. Whatever these
// refuse is left to manual handling by the caller; nothing read from a
// catalog, a package or a rule set reaches SQL unchecked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/engine.h"
#include "domain/records.h"
#include "rules/rule_settings.h"
#include "types/field_type.h"

namespace velk::rules {

using domain::quoteIdentifier;

// Not blank after trimming white space, and no NUL character.
bool validIdentifier(std::string_view name);

// The quoted TargetSchema, ".", and the quoted name, for TargetEngine.
std::string qualify(std::string_view name, const RuleSettings& config);

// A string literal the engine reads back byte for byte. Texts with a
// backslash are written as hexadecimal bytes on OceanBase (whose backslash
// escapes depend on the session's SQL mode) and as escape strings elsewhere.
std::string quoteLiteral(std::string_view text, domain::Engine engine);

// The SQL form of a column type for the engine, or nullopt when the type has
// no accepted form there.
std::optional<std::string> safeTypeSQL(std::string_view typeText, domain::Engine engine);

// The SQL form of a column default for the engine: "" for an absent default
// (no DEFAULT clause), nullopt when the default has no accepted form.
std::optional<std::string> safeDefault(const std::optional<std::string>& defaultValue, domain::Engine engine,
                                       const domain::Column& column);

}  // namespace velk::rules
