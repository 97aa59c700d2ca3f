// OceanBase ENUM/SET definitions and the collection type grammar (MAP,
// ARRAY, VECTOR, SPARSEVECTOR), which openGauss dense vectors share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::domain {
struct OceanChoiceType;
}

namespace velk::types {

// A parsed collection type or one of its parts.
struct oceanCollectionType {
  // "MAP", "ARRAY", "VECTOR", "SPARSEVECTOR", "VARCHAR" or a scalar element
  // name ("INT", "BIGINT", "TINYINT", "SMALLINT", "FLOAT", "DOUBLE").
  std::string name;
  std::int64_t size = -1;  // VECTOR dimensions (-1: openGauss without one), VARCHAR limit
  bool isUnsigned = false;
  std::shared_ptr<const oceanCollectionType> key;      // MAP only
  std::shared_ptr<const oceanCollectionType> element;  // ARRAY element, MAP value

  // The SQL spelling, e.g. "MAP(INT,ARRAY(VARCHAR(10)))".
  std::string declaration() const;
  // Whether floats appear anywhere inside (their texts must stay exact).
  bool needsExactFloat() const;
};

// "ENUM" or "SET" when the upper-cased text before its first "(" is exactly
// that; else "".
std::string_view oceanChoiceKind(std::string_view typeText);
// Whether a member list can be used for a column of that choice kind.
bool validOceanChoice(std::string_view kind, const domain::OceanChoiceType* choices);
// The type SQL with hexadecimal members: ENUM(X'61', X'62') CHARACTER SET
// utf8mb4 COLLATE utf8mb4_bin. nullopt for an invalid definition.
std::optional<std::string> oceanChoiceSQL(std::string_view kind, const domain::OceanChoiceType* choices);

// The collection type of a type text, or null when it is none.
std::shared_ptr<const oceanCollectionType> parseOceanCollection(std::string_view typeText);

}  // namespace velk::types
