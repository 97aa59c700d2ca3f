// The collection type grammar of OceanBase (MAP, ARRAY, VECTOR,
// SPARSEVECTOR), which openGauss dense vectors share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// The collection type of a type text, or null when it is none.
std::shared_ptr<const oceanCollectionType> parseOceanCollection(std::string_view typeText);

}  // namespace velk::types
