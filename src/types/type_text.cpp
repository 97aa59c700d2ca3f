/*
 * Reduces type texts, mode texts and numbers to one comparable form, handing Unicode white space
 * and case mapping to the base helpers, and reads signed decimal integers itself with saturation.
 */
#include "types/type_text.h"

#include "base/unicode.h"

namespace velk::types::typetext {

std::string_view trim(std::string_view text) { return trimSpace(text); }

std::vector<std::string_view> splitFields(std::string_view text) { return splitSpace(text); }

std::string normalize(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  // A blank goes in only between fields, so leading and trailing white space disappears.
  for (std::string_view field : splitSpace(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(field);
  }
  return toUpperSimple(joined);
}

std::string upper(std::string_view text) { return toUpperSimple(text); }

std::string lower(std::string_view text) { return toLowerSimple(text); }

std::string trimmedLower(std::string_view text) { return toLowerSimple(trimSpace(text)); }

IntegerRead readInteger(std::string_view s, long long& out) {
  out = 0;
  const bool negative = takeSign(s);
  if (!allDigits(s)) return IntegerRead::invalid;
  constexpr long long maxValue = 9223372036854775807LL;
  unsigned long long value = 0;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(maxValue) + 1 : maxValue;
  for (char c : s) {
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so value never wraps. For a positive number ending in 807, the
    // prefix 922337203685477580 takes a 7, but with an 8 the bound drops to 922337203685477579 and
    // the read saturates.
    if (value > (limit - digit) / 10) {
      out = negative ? -maxValue - 1 : maxValue;
      return IntegerRead::overflow;
    }
    value = value * 10 + digit;
  }
  // Negating in unsigned arithmetic also works for 9223372036854775808, which has no positive long
  // long.
  out = negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
  return IntegerRead::ok;
}

}  // namespace velk::types::typetext
