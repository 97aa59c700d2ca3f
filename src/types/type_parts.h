// Type texts cut into parts and normalised per engine. Pure; tables are
// built once.
#pragma once

#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "domain/engine.h"
#include "types/target_settings.h"

namespace velk::types {

// One parsed column type. Equal types have equal parts: every comparison of
// types is the equality of all five members.
struct typeParts {
  std::string name;        // upper-case, without parameters, suffix and "[]"
  std::string parameters;  // between the first parentheses, white space removed
  std::string suffix;      // words after ")" or a known trailing suffix
  std::string lengthUnit;  // "CHAR", "BYTE" or empty
  int dimensions = 0;      // trailing "[]" pairs

  bool operator==(const typeParts&) const = default;
};
BOOST_DESCRIBE_STRUCT(typeParts, (), (name, parameters, suffix, lengthUnit, dimensions))

// Engine-blind cut of a type text into parts.
typeParts parseType(std::string_view text);
// The canonical name of an already upper-cased type name (aliases and the
// catalog-qualified spellings); other names come back unchanged.
std::string canonicalTypeName(std::string_view name);
// parseType plus the normalisation of the engine the type belongs to.
typeParts effectiveParts(std::string_view text, domain::Engine engine);
// effectiveParts for the target engine plus the target-mode rules.
typeParts targetTypeParts(std::string_view text, const TargetSettings& config);
// "(" parameters [" " unit] ")", or "" without parameters.
std::string typeParametersSQL(std::string_view parameters, std::string_view lengthUnit);
// The declaration text of parts: NAME(params UNIT) SUFFIX[]...; validates nothing.
std::string formatTypeParts(const typeParts& parts);

}  // namespace velk::types
