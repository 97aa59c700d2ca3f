// The column type model: the value kinds and one classified column type.
// Everything over it is pure and keeps no state; tables are built once.
#pragma once

#include <cstdint>
#include <memory>

#include "domain/engine.h"
#include "types/type_parts.h"

namespace velk::domain {  // domain/records.h
struct OceanChoiceType;
struct PGTypeDependency;
}  // namespace velk::domain

namespace velk::types {

struct oceanCollectionType;  // types/ocean_collection_types.h

// The value kinds. `none` is the empty kind (geometry names outside
// OceanBase): only nulls pass and it is compatible with itself.
enum class ValueKind : std::uint8_t {
  none,
  unsupported,
  pgProtectedEmpty,
  pgCatalogReference,
  pgSparseVector,
  array,
  oceanCollection,
  pgChar,
  pgCharArray,
  binary,
  integer,
  kingbaseNative,
  text,
  oceanBitmap,
  uuid,
  year,
  date,
  json,
  bit,
  boolean,
  decimal,
  time,
  timeZone,
  timestamp,
  timestampZone,
  floatingPoint,
  spatial,
  nativeText,
  oceanChoice,  // given only by dataColumns
  pgEnum,       // given only by dataColumns
};

// One classified column type.
struct fieldType {
  std::shared_ptr<const domain::PGTypeDependency> pgType;  // set only by dataColumns
  typeParts parts;
  domain::Engine engine = domain::Engine::other;
  ValueKind kind = ValueKind::none;
  std::int64_t size = -1;  // length, precision, bit count or width; -1 when none
  std::int64_t scale = 0;
  bool isUnsigned = false;  // "unsigned" in the record's own terms
  bool fixed = false;
  std::shared_ptr<const domain::OceanChoiceType> oceanChoices;
  std::shared_ptr<const oceanCollectionType> oceanCollection;
  bool oceanTextEscapes = false;
  bool oceanExactFloat = false;
  bool kingbaseNative = false;
};

}  // namespace velk::types
