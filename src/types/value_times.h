// Times of day and timestamps, with and without zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace velk::types {

// Times of day, timestamps, with and without zone.
convertedValue timeValue(std::string_view text, const fieldType& field);

// A point in time: seconds since 1970-01-01T00:00:00 UTC plus nanoseconds,
// and the offset of the zone it was written in.
struct instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;  // seconds east of UTC
};
// A PostgreSQL-family timestamp with zone ("2024-01-02 08:00:00+08"). A text
// without a zone is read as UTC only when allowNoZone is set.
std::optional<instant> parsePGInstant(std::string_view text, bool allowNoZone);
// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped.
void appendCanonicalInstant(std::string& out, const instant& at);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// Timestamps with and without zone, into `out`.
void timestampInto(std::string_view text, const fieldType& field, convertedValue& out);

}  // namespace velk::types::valuecodec
