// OceanBase ENUM/SET definitions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::domain {
struct OceanChoiceType;
}

namespace velk::types {

// "ENUM" or "SET" when the upper-cased text before its first "(" is exactly
// that; else "".
std::string_view oceanChoiceKind(std::string_view typeText);
// Whether a member list can be used for a column of that choice kind.
bool validOceanChoice(std::string_view kind, const domain::OceanChoiceType* choices);
// The type SQL with hexadecimal members: ENUM(X'61', X'62') CHARACTER SET
// utf8mb4 COLLATE utf8mb4_bin. nullopt for an invalid definition.
std::optional<std::string> oceanChoiceSQL(std::string_view kind, const domain::OceanChoiceType* choices);

}  // namespace velk::types
