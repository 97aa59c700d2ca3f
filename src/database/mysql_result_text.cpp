/*
 * Renders fetched column values as text. columnForm sorts a column's protocol type into a form,
 * and the integer, time and double writers each take a value with its column metadata. They write
 * into the caller's buffer without a terminator and return a view of it, so the text lasts only
 * until that buffer is reused or freed. No state is kept between calls.
 */
#include "database/mysql_result_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velk::database {

namespace {

// The fraction digits of a column without a declared number of them.
constexpr unsigned kNotFixedDecimals = 31;

// ZEROFILL columns are padded with zeros to their display width, as the
// connector and the text protocol write them.
std::string_view zeroFilled(char* text, std::size_t len, const MYSQL_FIELD& field) {
  const std::size_t width = std::min<std::size_t>(field.length, kNumberTextSize - 1);
  // Text already at or over the width is returned whole, never cut; 42 in a width of 5 becomes
  // 00042.
  if ((field.flags & ZEROFILL_FLAG) == 0 || len >= width) return std::string_view(text, len);
  // The source and target ranges can overlap, hence memmove; the digits must move before the zeros
  // overwrite their old place.
  std::memmove(text + (width - len), text, len);
  std::memset(text, '0', width - len);
  return std::string_view(text, width);
}

// Unsigned decimal digits, at least `width` of them.
char* paddedDigits(char* d, unsigned long v, int width) {
  // The width is a minimum: 7 at width 2 gives 07, while 838 hours still gives 838. Returns the
  // position after the last digit, so calls can be chained.
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  for (auto n = end - buf; n < width; ++n) *d++ = '0';
  return std::copy(buf, end, d);
}

}  // namespace

ColumnForm columnForm(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return ColumnForm::integer;
    case MYSQL_TYPE_FLOAT: return ColumnForm::float32;
    case MYSQL_TYPE_DOUBLE:
      // DOUBLE(M,D) keeps the connector's text: it writes the fraction
      // digits from at most 17 significant ones, a rounding of its own.
      return field.decimals >= kNotFixedDecimals ? ColumnForm::float64 : ColumnForm::text;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return ColumnForm::date;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return ColumnForm::time;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return ColumnForm::dateTime;
    default: return ColumnForm::text;
  }
}

std::string_view integerText(char* text, const NumberSlot& v, const MYSQL_FIELD& field) {
  const bool isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
  // The column's signedness picks the member to read; the longest 64-bit value takes 20
  // characters, within the 24 allowed.
  auto end = isUnsigned ? std::to_chars(text, text + 24, v.uint64).ptr : std::to_chars(text, text + 24, v.int64).ptr;
  return zeroFilled(text, static_cast<std::size_t>(end - text), field);
}

std::string_view timeText(char* text, const MYSQL_TIME& t, ColumnForm form, const MYSQL_FIELD& field) {
  char* d = text;
  if (form == ColumnForm::date || form == ColumnForm::dateTime) {
    d = paddedDigits(d, t.year, 4);
    *d++ = '-';
    d = paddedDigits(d, t.month, 2);
    *d++ = '-';
    d = paddedDigits(d, t.day, 2);
    if (form == ColumnForm::date) return std::string_view(text, static_cast<std::size_t>(d - text));
    *d++ = ' ';
  } else if (t.neg) {
    *d++ = '-';
  }
  d = paddedDigits(d, t.hour, 2);
  *d++ = ':';
  d = paddedDigits(d, t.minute, 2);
  *d++ = ':';
  d = paddedDigits(d, t.second, 2);
  unsigned digits = field.decimals;
  // Without a declared precision, a non-zero fraction gets all six digits and a zero one gets
  // none.
  if (digits == AUTO_SEC_PART_DIGITS) digits = t.second_part != 0 ? SEC_PART_DIGITS : 0;
  if (digits > 0 && digits <= SEC_PART_DIGITS) {
    unsigned long fraction = t.second_part;
    // Microseconds are cut, not rounded, to the declared digits: 120000 at 3 digits becomes 120,
    // written as .120.
    for (unsigned i = digits; i < SEC_PART_DIGITS; ++i) fraction /= 10;
    *d++ = '.';
    d = paddedDigits(d, fraction, static_cast<int>(digits));
  }
  return std::string_view(text, static_cast<std::size_t>(d - text));
}

std::string_view doubleText(char* text, double v, const MYSQL_FIELD& field) {
  // Digits and exponent of the shortest form: "d.ddde+XX".
  char sci[40];
  auto sciEnd = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  const char* e = std::find(sci, sciEnd, 'e');
  char digits[20];
  int len = 0;
  for (const char* p = sci; p < e; ++p) {
    if (*p != '.') digits[len++] = *p;
  }
  int exponent = 0;
  // from_chars rejects a leading plus sign, so it is skipped; a minus is left for it to parse.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), sciEnd, exponent);
  // Counts the digits before the decimal point: 1234.5 has digits 12345, exponent 3 and decpt 4.
  int decpt = exponent + 1;
  char* d = text;
  if (std::signbit(v)) *d++ = '-';
  // Plain notation reaches down to 1e-15 and up to 15 integer digits, or further when digits
  // remain after the point. So 1e14 is written out, while 1e15 keeps its exponent.
  if (decpt >= -14 && (decpt <= 15 || len > decpt)) {
    if (decpt <= 0) {
      *d++ = '0';
      *d++ = '.';
      for (int i = decpt; i < 0; ++i) *d++ = '0';
    }
    for (int i = 1; i <= len; ++i) {
      *d++ = digits[i - 1];
      if (i == decpt && i < len) *d++ = '.';
    }
    // Restores the trailing zeros that the shortest form drops: 1200 has digits 12 and decpt 4, so
    // two zeros follow.
    for (int i = len; i < decpt; ++i) *d++ = '0';
  } else {
    *d++ = digits[0];
    if (len > 1) {
      *d++ = '.';
      for (int i = 1; i < len; ++i) *d++ = digits[i];
    }
    *d++ = 'e';
    // Back to the scientific exponent, since one digit already stands before the point.
    --decpt;
    if (decpt < 0) {
      *d++ = '-';
      decpt = -decpt;
    }
    d = std::to_chars(d, d + 4, decpt).ptr;
  }
  return zeroFilled(text, static_cast<std::size_t>(d - text), field);
}

}  // namespace velk::database
