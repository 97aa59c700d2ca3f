// Intervals, compared through one canonical text so that the same interval
// printed by two servers keys alike, and the one-byte "char" type with its
// arrays, which the row reader delivers as integers.
#include "types/value_intervals.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "types/type_parts.h"
#include "types/value.h"
#include "types/value_arrays.h"
#include "types/value_internal.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// A decimal integer with an optional sign, within [low, high].
bool readInteger(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Leading zeros count towards the 19 digits, so a longer run is refused even when its value is
  // small.
  if (digits.empty() || digits.size() > 19) return false;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (!asciiDigit(c)) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  }
  // 19 digits fit 64 unsigned bits; the bounds below are far inside.
  const auto value = static_cast<__int128>(magnitude) * (negative ? -1 : 1);
  // The comparison is made in 128 bits, where a negated 19-digit number cannot overflow. The
  // output is written only on success.
  if (value < low || value > high) return false;
  out = static_cast<std::int64_t>(value);
  return true;
}

// Zero and positive numbers get an explicit plus, while to_chars writes the minus itself.
void appendSigned(std::string& out, std::int64_t value) {
  if (value >= 0) out.push_back('+');
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

// The canonical text: "%+d mons %+d days %s%02d:%02d:%02d.%06d".
void appendInterval(std::string& out, std::int64_t months, std::int64_t days, std::int64_t micros) {
  appendSigned(out, months);
  out.append(" mons ");
  appendSigned(out, days);
  out.append(" days ");
  // One sign stands for the whole clock, and zero takes the plus. The parts after it come from the
  // unsigned magnitude, which also holds for the smallest 64-bit value.
  out.push_back(micros < 0 ? '-' : '+');
  const std::uint64_t magnitude =
      micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t seconds = magnitude / 1000000;
  // Hours are not carried into days: 90000000000 microseconds are written as +25:00:00.000000.
  appendPadded(out, static_cast<std::int64_t>(seconds / 3600), 2);
  out.push_back(':');
  appendTwoDigits(out, static_cast<int>(seconds / 60 % 60));
  out.push_back(':');
  appendTwoDigits(out, static_cast<int>(seconds % 60));
  out.push_back('.');
  appendPadded(out, static_cast<std::int64_t>(magnitude % 1000000), 6);
}

// A "char" value from a text: empty (0) or one ASCII byte.
std::optional<std::int64_t> charOfText(std::string_view text) {
  if (text.empty()) return 0;
  // The letter A gives 65. Bytes from 0x80 up are refused as text, so values below zero can come
  // only from a number cell.
  if (text.size() != 1 || static_cast<unsigned char>(text[0]) >= 0x80) return std::nullopt;
  return static_cast<unsigned char>(text[0]);
}

// Describes the integer elements that "char" arrays are written with, whichever form they were
// read from.
fieldType charIntegerField(Engine engine) {
  fieldType f;
  f.engine = engine;
  f.kind = ValueKind::integer;
  f.size = 8;
  f.parts.name = "INTEGER";
  return f;
}

}  // namespace

// Text and number cells meet in one key: the text A and the number 65 both give char:65. Null,
// boolean and container cells leave the value unset and are refused.
convertedValue charCellValue(const cellView& cell) {
  std::optional<std::int64_t> value;
  if (cell.kind == cellView::Kind::string) {
    value = charOfText(cell.text);
  } else if (cell.kind == cellView::Kind::number) {
    std::int64_t v = 0;
    if (readInteger(cell.text, -128, 127, v)) value = v;
  }
  if (!value) return refused();
  char buffer[8];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, *value);
  return accepted(std::string("char:").append(buffer, r.ptr), pgCharArgument{*value});
}

}  // namespace valuecodec

using namespace valuecodec;

// Reads an optional sign, one to ten hour digits, then minutes and seconds of two digits each, and
// an optional fraction. The whole word must be used up, and anything else gives nullopt.
std::optional<std::int64_t> intervalClockMicros(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t hourStart = i;
  std::uint64_t hours = 0;
  while (i < text.size() && asciiDigit(text[i]) && i - hourStart < 10) hours = hours * 10 + (text[i++] - '0');
  // The length is tested before the colons are looked at, so both indexes stay inside the text. An
  // eleventh hour digit stands where the colon should be and is refused here.
  if (i == hourStart || i + 6 > text.size() || text[i] != ':' || text[i + 3] != ':') return std::nullopt;
  const int minutes = twoDigits(text.substr(i + 1));
  const int seconds = twoDigits(text.substr(i + 4));
  if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return std::nullopt;
  i += 6;
  std::uint64_t fraction = 0;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    const std::string_view digits = text.substr(i + 1);
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    for (char c : digits) {
      if (!asciiDigit(c)) return std::nullopt;
      fraction = fraction * 10 + static_cast<unsigned>(c - '0');
    }
    // The fraction is scaled to microseconds: .5 is read as 5 and multiplied by ten five times,
    // giving 500000.
    for (std::size_t k = digits.size(); k < 6; ++k) fraction *= 10;
  }
  if (hours > 2562047788u) return std::nullopt;
  // At most 2562047788 hours: the total fits 64 unsigned bits.
  const std::uint64_t total =
      ((hours * 60 + static_cast<unsigned>(minutes)) * 60 + static_cast<unsigned>(seconds)) * 1000000 + fraction;
  constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
  // A negative clock may reach one microsecond further, as the signed 64-bit range does.
  if (total > maxPositive + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(total);
  // Negating in unsigned arithmetic avoids signed overflow when the total is exactly 2 to the
  // power 63.
  return static_cast<std::int64_t>(0 - total);
}

// Reads number and unit pairs followed by an optional clock, and writes them again as canonical
// text. For 1 year 2 mons 3 days 04:05:06 the months come to 14, the days to 3, and the clock
// becomes microseconds.
convertedValue pgIntervalValue(std::string_view text) {
  const std::vector<std::string_view> words = splitSpace(text);
  // Three pairs and a clock make seven words, the most an interval can have.
  if (words.empty() || words.size() > 7) return refused();
  std::int64_t months = 0, days = 0, micros = 0;
  bool years = false, monthsSeen = false, daysSeen = false;
  std::size_t i = 0;
  while (i < words.size()) {
    // A word left without a partner can only be the clock. When the words end with a complete
    // pair, the loop finishes and the clock stays zero.
    if (i + 1 == words.size()) {
      auto clock = intervalClockMicros(words[i]);
      if (!clock) return refused();
      micros = *clock;
      break;
    }
    std::int64_t number = 0;
    if (!readInteger(words[i], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                     number))
      return refused();
    const std::string_view unit = words[i + 1];
    if (unit == "year" || unit == "years") {
      // Each unit may appear once, but the order of the units is not checked.
      if (years) return refused();
      years = true;
      months += 12 * number;
    } else if (unit == "mon" || unit == "mons" || unit == "month" || unit == "months") {
      if (monthsSeen) return refused();
      monthsSeen = true;
      months += number;
    } else if (unit == "day" || unit == "days") {
      if (daysSeen) return refused();
      daysSeen = true;
      days = number;
    } else {
      return refused();
    }
    i += 2;
  }
  // Years and months each fit 32 bits, yet twelve times the years plus the months may not, so the
  // sum is checked again.
  if (months < std::numeric_limits<std::int32_t>::min() || months > std::numeric_limits<std::int32_t>::max())
    return refused();
  // Key and argument share this text, so 1 year and 12 mons key alike. Days are never folded into
  // months, nor hours into days.
  std::string canonical;
  appendInterval(canonical, months, days, micros);
  std::string key = prefixed("interval:", canonical);
  return accepted(std::move(key), std::move(canonical));
}

std::optional<std::string> pgIntervalTypeSQL(const typeParts& parts) {
  if (!parts.suffix.empty() || !parts.lengthUnit.empty() || parts.dimensions > 6) return std::nullopt;
  if (!parts.parameters.empty()) {
    const std::string& p = parts.parameters;
    // The precision must be a single digit from 0 to 6, and only plain INTERVAL or a name ending
    // in SECOND may carry one: INTERVAL DAY TO SECOND takes 3, INTERVAL YEAR does not.
    const bool precision = p.size() == 1 && p[0] >= '0' && p[0] <= '6';
    if (!precision || !(parts.name == "INTERVAL" || parts.name.ends_with("SECOND"))) return std::nullopt;
  }
  return formatTypeParts(parts);
}

convertedValue pgCatalogCharValue(const json::Value& value) { return charCellValue(cellOf(value)); }

// Both accepted forms end as an array text with integer elements. Behind the prefix the elements
// are integers already, so source and target are the same field.
convertedValue pgCatalogCharArrayValue(std::string_view text, const fieldType& field) {
  constexpr std::string_view wirePrefix = "pg-char-array:";
  const fieldType integerElement = charIntegerField(field.engine);
  convertedArray array;
  if (text.starts_with(wirePrefix)) {
    array = pgArrayWireValue(text.substr(wirePrefix.size()), integerElement, integerElement);
  } else {
    // Without the prefix the elements are "char" texts, so the source field says so and the array
    // reader converts each to its integer.
    fieldType charElement;
    charElement.engine = field.engine;
    charElement.kind = ValueKind::pgChar;
    charElement.parts.name = "PG_CATALOG.\"CHAR\"";
    array = pgArrayWireValue(text, charElement, integerElement);
  }
  if (!array.ok) return refused();
  return accepted(std::move(array.key), pgCharArrayArgument{std::move(array.text)});
}

}  // namespace velk::types
