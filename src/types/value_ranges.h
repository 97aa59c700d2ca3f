// NUMRANGE and TSTZRANGE values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace velk::types {

// NUMRANGE and TSTZRANGE values and their endpoints.
convertedValue portableRangeValue(std::string_view text, const fieldType& field);
std::optional<std::string> normalizeRangeEndpoint(std::string_view text, const fieldType& field);

}  // namespace velk::types
