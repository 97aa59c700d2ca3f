// Bit strings, binary and spatial values, and the kinds kept as native text.
#pragma once

#include <string_view>

#include "domain/engine.h"
#include "types/value.h"

namespace velk::types {

convertedValue bitValue(std::string_view text, const fieldType& field);
convertedValue oceanSpatialValue(std::string_view text, std::string_view typeName);
// One of the fourteen interval type names (upper case, without precision).
bool pgIntervalTypeName(std::string_view name);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// Kinds whose conversions live in their topic's file.
void binaryInto(std::string_view text, const fieldType& field, convertedValue& out);
convertedValue nativeTextFieldValue(std::string_view text, const fieldType& field);

// One of the interval type names ("INTERVAL", "INTERVAL DAY TO SECOND", ...).
bool intervalTypeName(std::string_view name);
// The null-element catalog types: arrays of them carry only NULLs.
bool nullElementCatalogType(std::string_view name, domain::Engine engine);

}  // namespace velk::types::valuecodec
