/*
 * Checks calendar arithmetic and the text forms of dates, clock times and second fractions, mostly
 * with tables whose rows hold an input and its expected result. Dates are validated, turned into a
 * day count and back, and read from the start of a text. Fractions go from digits to nanoseconds
 * and out again as text. The append functions add to the end of a string, so several results can
 * be joined and compared at once.
 */
#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace velk {
namespace {

TEST(CivilTime, ValidDatesFollowTheGregorianLeapRule) {
  struct Case {
    std::int64_t year;
    int month, day;
    bool valid;
  };
  // Year 0 and the negative years follow the same rule: 0 and -400 divide by 400 and are leap
  // years, -4 divides by 4, and -100 is a century that does not divide by 400.
  const Case cases[] = {
      {2024, 2, 29, true},   {2023, 2, 29, false}, {2023, 2, 28, true},  {1900, 2, 29, false}, {2000, 2, 29, true},
      {2100, 2, 29, false},  {0, 2, 29, true},     {-1, 2, 29, false},   {-4, 2, 29, true},    {-100, 2, 29, false},
      {-400, 2, 29, true},   {2024, 1, 31, true},  {2024, 4, 31, false}, {2024, 4, 30, true},  {2024, 12, 31, true},
      {2024, 12, 32, false}, {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 6, -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validDate(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
}

TEST(CivilTime, DaysSinceTheEpochAndBack) {
  struct Case {
    std::int64_t year;
    int month, day;
    std::int64_t days;
  };
  // Year 0 sits directly between -1 and 1 and is a leap year: from 0000-01-01 at -719528, 59 days
  // (31 + 28) lead to 0000-02-29 at -719469. In 1900, February 28 and March 1 are one day apart.
  const Case cases[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},  {1900, 2, 28, -25509},   {1900, 3, 1, -25508},
      {2000, 2, 29, 11016},  {2000, 3, 1, 11017}, {2024, 2, 29, 19782},    {1, 1, 1, -719162},
      {0, 12, 31, -719163},  {0, 3, 1, -719468},  {0, 2, 29, -719469},     {0, 1, 1, -719528},
      {-1, 12, 31, -719529}, {-1, 1, 1, -719893}, {9999, 12, 31, 2932896}, {10000, 1, 1, 2932897},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    const CivilDate back = civilFromDays(c.days);
    EXPECT_EQ(back.year, c.year) << c.days;
    EXPECT_EQ(back.month, c.month) << c.days;
    EXPECT_EQ(back.day, c.day) << c.days;
  }
}

TEST(CivilTime, ReadsFourDigitDates) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t year;
    int month, day;
  };
  // "2024-1-01x" has the ten characters of a full date, so it is refused for where its digits
  // stand, not for its length.
  const Case cases[] = {
      {"2024-02-29", true, 2024, 2, 29},
      {"2000-02-29 10:00:00", true, 2000, 2, 29},  // what follows is the caller's
      {"0000-01-01", true, 0, 1, 1},
      {"1900-02-29", false},
      {"2024-04-31", false},
      {"2024-00-10", false},
      {"2024-13-01", false},
      {"2024-1-01x", false},
      {"202a-01-01", false},
      {"2024/01/01", false},
      {"2024-01-0", false},
      {"12024-01-01", false},
  };
  for (const Case& c : cases) {
    CivilDate d;
    ASSERT_EQ(readDate(c.text, d), c.ok) << c.text;
    // What a refused text leaves in d is not checked, so no caller should count on it.
    if (!c.ok) continue;
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
  }
  EXPECT_EQ(twoDigits("07:"), 7);
  EXPECT_EQ(twoDigits("7"), -1);
  EXPECT_EQ(twoDigits("a1"), -1);
  int v = -1;
  // Reads nine digits from index 1. Nine digits still fit a 32-bit int.
  EXPECT_TRUE(digitsAt("T123456789", 1, 9, v));
  EXPECT_EQ(v, 123456789);
  // Two digits from index 1 would run past the end of the text, which is refused.
  EXPECT_FALSE(digitsAt("12", 1, 2, v));
}

TEST(CivilTime, FractionsKeepNineDigitsAndDropTrailingZeros) {
  struct Case {
    const char* digits;
    std::uint32_t nanos;
    int written;
    const char* text;
  };
  // The digits count from the decimal point: "5000009" has seven, so it stands for 5000009 * 100 =
  // 500000900 nanoseconds, and writing drops the two zeros again.
  const Case cases[] = {
      {"0", 0, 0, ""},
      {"000000000", 0, 0, ""},
      {"1", 100000000, 1, ".1"},
      {"12", 120000000, 2, ".12"},
      {"000000001", 1, 9, ".000000001"},
      {"999999999", 999999999, 9, ".999999999"},
      {"1234567890", 123456789, 9, ".123456789"},  // a tenth digit is dropped, not rounded
      {"5000009", 500000900, 7, ".5000009"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nanosOfDigits(c.digits), c.nanos) << c.digits;
    EXPECT_EQ(fractionDigits(c.nanos), c.written) << c.digits;
    // The "x" already there must survive, and a zero fraction must add nothing to it, not even a
    // point.
    std::string out = "x";
    appendFraction(out, c.nanos);
    EXPECT_EQ(out, std::string("x") + c.text) << c.digits;
  }
}

TEST(CivilTime, WritesDatesClocksAndPaddedNumbers) {
  struct Case {
    std::int64_t value;
    int width;
    const char* text;
  };
  // The width counts digits without the sign and never shortens a longer number. The smallest
  // 64-bit value has no positive counterpart in its type, so it cannot simply be negated before
  // writing.
  const Case padded[] = {
      {5, 2, "05"},        {0, 4, "0000"},   {2024, 4, "2024"},
      {12345, 4, "12345"}, {-5, 4, "-0005"}, {std::numeric_limits<std::int64_t>::min(), 4, "-9223372036854775808"},
  };
  for (const Case& c : padded) {
    std::string out;
    appendPadded(out, c.value, c.width);
    EXPECT_EQ(out, c.text) << c.value;
  }
  std::string out;
  appendDate(out, 2024, 1, 2);
  out.push_back(' ');
  appendDate(out, 12024, 12, 31);
  out.push_back(' ');
  appendDate(out, -44, 3, 15);
  out.push_back(' ');
  appendClock(out, 3, 4, 5);
  out.push_back(' ');
  // Hours are not wrapped at 24, and two digits are a minimum.
  appendClock(out, 838, 59, 59);
  EXPECT_EQ(out, "2024-01-02 12024-12-31 -0044-03-15 03:04:05 838:59:59");
}

}  // namespace
}  // namespace velk
