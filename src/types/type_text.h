// Text helpers of the type model: white space and simple case mapping by
// Unicode rules, independent of the process locale, with ASCII fast paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::types::typetext {

// Trims Unicode white space from both ends.
std::string_view trim(std::string_view text);
// Fields split at runs of Unicode white space, joined with one blank, upper-cased.
std::string normalize(std::string_view text);
// The fields between runs of Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text);
// Simple Unicode case mapping, code point by code point.
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// Lower-cased after trimming; the usual way mode texts and type texts are compared.
std::string trimmedLower(std::string_view text);

inline bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
inline bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isASCIIDigit(c)) return false;
  return true;
}
// Takes a leading "+" or "-" off `s`; true for "-".
inline bool takeSign(std::string_view& s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}
// An optional sign and decimal digits. Out of range saturates at the largest
// value of the sign and still reports overflow.
enum class IntegerRead { ok, invalid, overflow };
IntegerRead readInteger(std::string_view s, long long& out);

}  // namespace velk::types::typetext
