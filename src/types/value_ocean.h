// OceanBase choices, collections and bitmaps.
#pragma once

#include <string_view>

#include "types/ocean_collection_types.h"
#include "types/value.h"

namespace velk::types {

// Declares three converters that take a value's text and return a convertedValue; the bitmap one
// needs no description of the type.
convertedValue oceanChoiceValue(std::string_view text, const fieldType& field);
convertedValue oceanCollectionValue(std::string_view text, const oceanCollectionType& type, bool textEscapes);
convertedValue oceanBitmapValue(std::string_view text);

}  // namespace velk::types
