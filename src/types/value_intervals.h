// Intervals and one-byte "char" values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {

// "+14 mons +3 days +04:05:06.500000" keys and arguments.
convertedValue pgIntervalValue(std::string_view text);
// One clock word ("-04:05:06.5") in microseconds.
std::optional<std::int64_t> intervalClockMicros(std::string_view text);
// The spelling of an interval type for a target, or nullopt when refused.
std::optional<std::string> pgIntervalTypeSQL(const typeParts& parts);
// A "char" value: a number -128..127, or a text of at most one ASCII byte.
convertedValue pgCatalogCharValue(const json::Value& value);
// A "char" array: the reader's "pg-char-array:" int4[] text or a "char"[] text.
convertedValue pgCatalogCharArrayValue(std::string_view text, const fieldType& field);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// "char" values from a cell.
convertedValue charCellValue(const cellView& cell);

}  // namespace velk::types::valuecodec
