// The column type model: type texts cut into parts, normalised per engine,
// and classified into the value kind that selects every cell's conversion.
// Everything here is pure and keeps no state; tables are built once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "domain/engine.h"
#include "types/plan_config.h"

namespace velk::domain {  // domain/records.h
struct Column;
struct OceanChoiceType;
struct PGTypeDependency;
}  // namespace velk::domain

namespace velk::types {

struct oceanCollectionType;  // types/ocean_types.h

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

// The kind's own text ("unsupported", "pg-protected-empty", ..., "float",
// ...; "" for `none`).
std::string_view kindText(ValueKind kind);
// The kind of a kind text; nullopt for a text that names no kind.
std::optional<ValueKind> kindFromText(std::string_view text);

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

// Engine-blind cut of a type text into parts.
typeParts parseType(std::string_view text);
// The canonical name of an already upper-cased type name (aliases and the
// catalog-qualified spellings); other names come back unchanged.
std::string canonicalTypeName(std::string_view name);
// parseType plus the normalisation of the engine the type belongs to.
typeParts effectiveParts(std::string_view text, domain::Engine engine);
// effectiveParts for the target engine plus the target-mode rules.
typeParts targetTypeParts(std::string_view text, const PlanConfig& config);
// "(" parameters [" " unit] ")", or "" without parameters.
std::string typeParametersSQL(std::string_view parameters, std::string_view lengthUnit);
// The declaration text of parts: NAME(params UNIT) SUFFIX[]...; validates nothing.
std::string formatTypeParts(const typeParts& parts);

// Classifies parts as they are (no normalisation).
fieldType classifyParts(const typeParts& parts, domain::Engine engine);
// The field of a source or stored column type.
fieldType classify(std::string_view text, domain::Engine engine);
// The field of a column type as it will exist on the target.
fieldType classifyTarget(std::string_view text, const PlanConfig& config);
// The fields of one table's columns on one engine and mode, by column name
// (a later column of the same name replaces an earlier one).
std::map<std::string, fieldType, std::less<>> dataColumns(const std::vector<domain::Column>& columns,
                                                          domain::Engine engine, std::string_view mode);

// Whether values of the source field may be written to the target field.
bool compatibleFields(const fieldType& source, const fieldType& target);

// The catalog-reference kind ("regclass", ...) of parts without parameters,
// suffix and unit and with at most 6 dimensions; else "".
std::string_view pgCatalogReferenceType(const typeParts& parts);

}  // namespace velk::types
