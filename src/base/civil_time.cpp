/*
 * Converts between civil dates and day numbers counted from 1970-01-01, and reads and writes date
 * texts with the header's digit helpers. Both conversions start the year in March, so one linear
 * formula covers the month lengths.
 */
#include "base/civil_time.h"

#include <charconv>

namespace velk {

// Eras of 400 years (146097 days) counted from 0000-03-01, so that the leap
// day ends each era's year.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February become months 10 and 11 of the year before: 1970-01-01 gives year 1969,
  // era 4, yoe 369, doy 306, and in the end day 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Leap days come out before the division: the era's last day gives (146096 - 100 + 4 - 1) / 365
  // = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = yoe + era * 400 + (d.month <= 2);
  return d;
}

// On false, d may already hold some of the fields read.
bool readDate(std::string_view s, CivilDate& d) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  int year = 0;
  if (!digitsAt(s, 0, 4, year)) return false;
  d.year = year;
  d.month = twoDigits(s.substr(5));
  d.day = twoDigits(s.substr(8));
  return d.month >= 0 && d.day >= 0 && validDate(d.year, d.month, d.day);
}

// The sign does not count towards the width: -5 at width 4 gives "-0005".
void appendPadded(std::string& out, std::int64_t value, int width) {
  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    out.push_back('-');
    magnitude = 0 - magnitude;
  }
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  for (auto n = end - buffer; n < width; ++n) out.push_back('0');
  out.append(buffer, end);
}

// Needs nanos below 1000000000. 120000000 has two significant digits, so ".12" is appended.
void appendFraction(std::string& out, std::uint32_t nanos) {
  const int digits = fractionDigits(nanos);
  if (digits == 0) return;
  char buffer[9];
  for (int k = 8; k >= 0; --k) {
    buffer[k] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  out.push_back('.');
  out.append(buffer, static_cast<std::size_t>(digits));
}

void appendDate(std::string& out, std::int64_t year, int month, int day) {
  appendPadded(out, year, 4);
  out.push_back('-');
  appendTwoDigits(out, month);
  out.push_back('-');
  appendTwoDigits(out, day);
}

}  // namespace velk
