// Civil dates and times of day in the proleptic Gregorian calendar, and the
// digit reading and writing that date and time texts share. These run once
// per time cell when rows are read, so the small ones stay inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

struct CivilDate {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
};

inline bool leapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Month 1 to 12 and a day that month has in that year.
inline bool validDate(std::int64_t year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] || (month == 2 && day == 29 && leapYear(year));
}

// Days since 1970-01-01, and back.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
CivilDate civilFromDays(std::int64_t days);

inline bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits at s[0], s[1]; -1 when either is not a digit.
inline int twoDigits(std::string_view s) {
  if (s.size() < 2 || !asciiDigit(s[0]) || !asciiDigit(s[1])) return -1;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

// Exactly `count` decimal digits at `pos` (at most nine).
inline bool digitsAt(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!asciiDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// "yyyy-mm-dd" at the start of s, a four-digit year and a valid date; what
// follows is not looked at.
bool readDate(std::string_view s, CivilDate& d);

// Nanoseconds of a fraction's digits (all decimal digits); digits past the
// ninth are dropped.
inline std::uint32_t nanosOfDigits(std::string_view digits) {
  std::uint32_t nanos = 0;
  std::size_t k = 0;
  for (; k < digits.size() && k < 9; ++k) nanos = nanos * 10 + static_cast<std::uint32_t>(digits[k] - '0');
  for (; k < 9; ++k) nanos *= 10;
  return nanos;
}

// The digits appendFraction writes: nine less the trailing zeros, 0 for zero.
inline int fractionDigits(std::uint32_t nanos) {
  if (nanos == 0) return 0;
  int digits = 9;
  for (; nanos % 10 == 0; nanos /= 10) --digits;
  return digits;
}

// 0 to 99 as two digits.
inline void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The decimal value with at least `width` digits, "-" before a negative one.
void appendPadded(std::string& out, std::int64_t value, int width);

// "." and the nanoseconds as up to nine digits without trailing zeros;
// nothing for zero.
void appendFraction(std::string& out, std::uint32_t nanos);

// yyyy-mm-dd; years of more digits as they are, "-" before negative years.
void appendDate(std::string& out, std::int64_t year, int month, int day);

// hh:mm:ss; hours of 100 and more with their digits.
inline void appendClock(std::string& out, int hour, int minute, int second) {
  if (hour >= 0 && hour < 100) {
    appendTwoDigits(out, hour);
  } else {
    appendPadded(out, hour, 2);
  }
  out.push_back(':');
  appendTwoDigits(out, minute);
  out.push_back(':');
  appendTwoDigits(out, second);
}

}  // namespace velk
