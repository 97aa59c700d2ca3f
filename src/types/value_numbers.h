// Numbers: the decimal grammar, integer and decimal fields, float texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

#include "base/json.h"
#include "types/value.h"

namespace velk::types {

// A number as significant digits D and exponent E (value = D x 10^E),
// without leading or trailing zeros in D; zero has no digits, exponent 0 and
// no sign.
struct decimalNumber {
  std::string digits;
  std::int64_t exponent = 0;
  bool negative = false;
};
// Reads the number grammar: sign, digits with an optional point (or a point
// and digits), optional exponent; at most 10240 bytes, exponent within
// +-100000.
std::optional<decimalNumber> decimalParts(std::string_view text);
std::optional<decimalNumber> decimalParts(const json::Value& value);

// Integer and decimal fields. The key is the canonical number without the
// "n:" prefix ("0", "15e-1", "-25e-3").
convertedValue numericValue(const json::Value& value, const fieldType& field);
convertedValue numericValue(std::string_view text, const fieldType& field);

// The exclusive upper bound of an integer field's magnitude: 2^(size-1)
// signed, 2^size unsigned (0 for a size that gives no bits).
boost::multiprecision::cpp_int integerMagnitudeLimit(const fieldType& field);

// The shortest digits that read back to the same value at 32 or 64 bits,
// in exponent form ("1e+06", "1.5e-07") below 1e-4 or from 1e6 on, else plain.
void appendFloatText(std::string& out, double value, int width);
std::string floatText(double value, int width);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// A number read by the grammar of decimalParts, without copying: the
// significant digits are positions [lead, total - trail) of the integer
// digits followed by the fraction digits.
struct decimalView {
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::size_t lead = 0;
  std::size_t trail = 0;
  std::int64_t exponent = 0;  // E of D x 10^E
  bool negative = false;

  bool zero() const { return lead == integerDigits.size() + fractionDigits.size(); }
  std::size_t digitCount() const { return integerDigits.size() + fractionDigits.size() - lead - trail; }
  void appendDigits(std::string& out) const;
  // "0", or the sign, D, "e" and E.
  void appendCanonical(std::string& out) const;
};
bool readDecimal(std::string_view text, decimalView& out);

// numericValue with `prefix` in front of the key ("n:" for valueFor), into `out`.
void numericInto(std::string_view text, const fieldType& field, std::string_view prefix, convertedValue& out);
// A binary float of the width (32 or 64), decimal or hexadecimal, rounded to
// nearest; false when it does not read or overflows the width.
bool readFloat(std::string_view text, int width, double& out);

}  // namespace velk::types::valuecodec
