// Numbers: the canonical decimal form shared by integer and decimal fields,
// integer bounds, the plain decimal argument, and binary floats at 32 and 64
// bits with their shortest text.
#include "types/value_numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "types/type_text.h"
#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {
namespace valuecodec {

namespace {
// Splits number texts into significant digits and a power of ten, then builds from them a
// canonical key, equal for equal values, and an argument. Integer and decimal fields pass through
// readDecimal into a decimalView, which points into the caller's text and must not outlive it;
// numericInto checks the field's bounds on that view before it writes a key or argument. Floats
// take their own path: readFloat parses at the given width, and appendFloatText writes the
// shortest text that reads back the same.
constexpr std::size_t kMaxNumberBytes = 10240;
constexpr std::int64_t kMaxExponent = 100000;
// Guards against short texts that are long when written out: "1e100000" counts 1 digit + 100001
// integer places and still passes, while a few thousand digits with that exponent can exceed it.
constexpr std::size_t kMaxPlainDecimal = 120000;
}  // namespace

// On false, `out` may be partly filled and must not be used.
bool readDecimal(std::string_view text, decimalView& out) {
  if (text.empty() || text.size() > kMaxNumberBytes) return false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  out.negative = false;
  if (text[0] == '+' || text[0] == '-') {
    out.negative = text[0] == '-';
    ++i;
  }
  std::size_t start = i;
  while (i < n && asciiDigit(text[i])) ++i;
  out.integerDigits = text.substr(start, i - start);
  out.fractionDigits = {};
  if (i < n && text[i] == '.') {
    ++i;
    start = i;
    while (i < n && asciiDigit(text[i])) ++i;
    out.fractionDigits = text.substr(start, i - start);
  }
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (out.integerDigits.empty() && out.fractionDigits.empty()) return false;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    if (i == n || !asciiDigit(text[i])) return false;
    for (; i < n && asciiDigit(text[i]); ++i) {
      // Saturate just past the limit; the text is at most 10240 bytes.
      if (exponent <= kMaxExponent) exponent = exponent * 10 + (text[i] - '0');
    }
    // Tests the exponent as written, before the digits shift it, so even "0e100001" is refused.
    if (exponent > kMaxExponent) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != n) return false;

  const std::string_view a = out.integerDigits, b = out.fractionDigits;
  const std::size_t total = a.size() + b.size();
  // Treats both digit runs as one string without the point, whose place goes into the exponent
  // instead.
  auto at = [&](std::size_t k) { return k < a.size() ? a[k] : b[k - a.size()]; };
  std::size_t lead = 0;
  while (lead < total && at(lead) == '0') ++lead;
  std::size_t trail = 0;
  // For zero there is no significant digit to stop the backward scan, so it is skipped and trail
  // stays 0.
  if (lead < total) {
    while (at(total - 1 - trail) == '0') ++trail;
  }
  out.lead = lead;
  out.trail = trail;
  if (lead == total) {
    // Drops sign and exponent, so "-0.00e5" and "0" give the same key.
    out.negative = false;
    out.exponent = 0;
  } else {
    // Each stripped trailing zero raises the exponent and each fraction digit lowers it. "0.02500"
    // has 2 trailing zeros and 5 fraction digits: 0 + 2 - 5 = -3, so 25e-3.
    out.exponent = exponent + static_cast<std::int64_t>(trail) - static_cast<std::int64_t>(b.size());
  }
  return true;
}

void decimalView::appendDigits(std::string& out) const {
  const std::size_t begin = lead;
  const std::size_t end = integerDigits.size() + fractionDigits.size() - trail;
  const std::size_t a = integerDigits.size();
  // The significant range may end inside the integer digits: "1200" has end 2, so only "12" is
  // taken.
  if (begin < a) out.append(integerDigits.substr(begin, std::min(end, a) - begin));
  if (end > a) {
    // For zero, begin equals end and nothing is appended, which leaves decimalParts with empty
    // digits.
    const std::size_t from = std::max(begin, a) - a;
    out.append(fractionDigits.substr(from, end - a - from));
  }
}

void decimalView::appendCanonical(std::string& out) const {
  if (zero()) {
    out.push_back('0');
    return;
  }
  if (negative) out.push_back('-');
  appendDigits(out);
  out.push_back('e');
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, exponent);
  out.append(buffer, r.ptr);
}

// Value plus "n:"-less key into `result`, with `prefix` in front of the key.
void numericInto(std::string_view text, const fieldType& field, std::string_view prefix, convertedValue& result) {
  result.ok = false;
  decimalView number;
  if (!readDecimal(text, number)) return;
  // A negative zero passes an unsigned field, because readDecimal has already cleared its sign.
  if (number.negative && field.isUnsigned) return;
  const bool integer = field.kind == ValueKind::integer;
  if (number.zero()) {
    result.key.assign(prefix).push_back('0');
    if (integer) result.argument = std::int64_t{0};
    else textArgument(result.argument).push_back('0');
    result.ok = true;
    return;
  }
  const auto digits = static_cast<std::int64_t>(number.digitCount());
  const std::int64_t e = number.exponent;
  // Places before and after the point come from D and E alone: 1500 is 15e2, giving 4 and 0; 0.025
  // is 25e-3, giving 0 and 3.
  const std::int64_t integerCount = std::max<std::int64_t>(0, digits + e);
  const std::int64_t fractionCount = std::max<std::int64_t>(0, -e);

  if (integer) {
    // Judges the value, not its spelling: "1.50e1" is 15e0 and passes, "1.5" is 15e-1 and does
    // not.
    if (fractionCount > 0) return;
    // 2^128 has 39 digits and 2^64 has 20, so longer numbers cannot fit; leaving here also keeps
    // the zero-appending loops short.
    if (integerCount > (field.size == 128 ? 39 : 20)) return;
    const std::size_t a = number.integerDigits.size();
    const std::size_t end = a + number.fractionDigits.size() - number.trail;
    auto digitAt = [&](std::size_t k) { return k < a ? number.integerDigits[k] : number.fractionDigits[k - a]; };
    unsigned __int128 magnitude = 0;
    if (integerCount <= 19) {
      // Below 10^19: fits 64 bits without a check.
      std::uint64_t small = 0;
      for (std::size_t k = number.lead; k < end; ++k) small = small * 10 + static_cast<unsigned>(digitAt(k) - '0');
      for (std::int64_t k = 0; k < e; ++k) small *= 10;
      magnitude = small;
    } else {
      // At most 39 digits: an overflow of 128 bits is past every limit.
      bool overflow = false;
      constexpr unsigned __int128 maxMagnitude = ~static_cast<unsigned __int128>(0);
      auto push = [&](unsigned digit) {
        // The limit is rearranged so that the test itself cannot overflow; the flag stays set
        // whatever digits follow.
        if (magnitude > (maxMagnitude - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
      };
      for (std::size_t k = number.lead; k < end; ++k) push(static_cast<unsigned>(digitAt(k) - '0'));
      for (std::int64_t k = 0; k < e; ++k) push(0);
      if (overflow) return;
    }
    const std::int64_t bits = field.isUnsigned ? field.size : field.size - 1;
    if (bits < 0) return;
    // A shift by 128 would be undefined, and the overflow check has already bounded the magnitude
    // there.
    if (bits < 128) {
      const unsigned __int128 limit = static_cast<unsigned __int128>(1) << bits;
      // The negative side reaches one further: at size 8 the limit is 128, so -128 passes and 128
      // does not.
      if (number.negative ? magnitude > limit : magnitude >= limit) return;
    }
    result.key.assign(prefix);
    number.appendCanonical(result.key);
    constexpr auto int64Max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (!number.negative && magnitude <= int64Max) {
      result.argument = static_cast<std::int64_t>(magnitude);
    } else if (number.negative && magnitude <= int64Max + 1) {
      // Negated in 128 bits, since the magnitude 2^63 has no positive 64-bit form.
      result.argument = static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
    } else {
      std::string& plain = textArgument(result.argument);
      if (number.negative) plain.push_back('-');
      number.appendDigits(plain);
      // Integers have no fraction places by now, so e is not negative and the cast holds.
      plain.append(static_cast<std::size_t>(e), '0');
    }
    result.ok = true;
    return;
  }

  // A negative size means no declared precision, and then only the plain length limits the value.
  if (field.size >= 0) {
    const std::int64_t precision = field.size, scale = field.scale;
    if (precision == 0 || scale < 0 || scale > precision) return;
    // With precision 5 and scale 2, 1234.5 fails on its 4 integer digits against 3; 1.500 counts
    // one fraction digit.
    if (integerCount > precision - scale || fractionCount > scale) return;
  }
  // Comes before the reserve calls, so a huge exponent is refused without claiming memory for it.
  if (static_cast<std::uint64_t>(digits + integerCount + fractionCount) > kMaxPlainDecimal) return;
  result.key.reserve(prefix.size() + static_cast<std::size_t>(digits) + 8);
  result.key.assign(prefix);
  number.appendCanonical(result.key);
  std::string& plain = textArgument(result.argument);
  plain.reserve(static_cast<std::size_t>(digits + integerCount + fractionCount + 3));
  if (number.negative) plain.push_back('-');
  if (e >= 0) {
    number.appendDigits(plain);
    plain.append(static_cast<std::size_t>(e), '0');
  } else if (fractionCount < digits) {
    // The mark includes a sign already written: -12.5 is 125 with 2 integer places, so the point
    // goes in at 1 + 2 = 3.
    const std::size_t mark = plain.size() + static_cast<std::size_t>(integerCount);
    number.appendDigits(plain);
    plain.insert(mark, 1, '.');
  } else {
    plain.append("0.");
    // Zeros fill the gap between point and digits: 0.025 has 3 places for 2 digits, so one zero.
    plain.append(static_cast<std::size_t>(fractionCount - digits), '0');
    number.appendDigits(plain);
  }
  result.ok = true;
}

namespace {

// Whether a number text that did not fit a float is below one in magnitude
// (an underflow, which rounds to zero) rather than above the range. The two
// lie hundreds of binary orders apart, so the position of the first
// significant digit and the written exponent decide it.
bool belowOne(std::string_view body, bool hex) {
  auto digit = [&](char c) { return hex ? hexDigitValue(c) >= 0 : asciiDigit(c); };
  std::size_t i = 0;
  while (i < body.size() && body[i] == '0') ++i;
  std::int64_t position = 0;  // digits before the point from the first significant one
  while (i < body.size() && digit(body[i])) {
    ++position;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    if (position == 0) {
      while (i < body.size() && body[i] == '0') {
        // Zeros after the point move the position below nothing: "0.001" ends at -2, as 0.1 x
        // 10^-2.
        --position;
        ++i;
      }
    }
    while (i < body.size() && digit(body[i])) ++i;
  }
  // Added to the position, it tells the side of one: "1e-400" gives 1 - 400 = -399, below; "1e400"
  // gives 401, above.
  std::int64_t exponent = 0;
  if (i < body.size()) {
    ++i;  // "e" or "p"
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size() && asciiDigit(body[i]); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A hexadecimal digit is four bits and the exponent counts bits.
  return (hex ? 4 * position : position) + exponent <= 0;
}

}  // namespace

// Reads a binary float of the width; false when it does not read or is out
// of range. Underflow gives a zero of the sign, as rounding to nearest does.
bool readFloat(std::string_view text, int width, double& out) {
  std::string_view body = text;
  const bool negative = typetext::takeSign(body);
  if (body.empty()) return false;
  // More than two characters are required so that one is left to look at once the prefix is gone;
  // from_chars takes no "0x" itself.
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) body.remove_prefix(2);
  // from_chars would also take "inf" and "nan", which no field carries.
  if (!(body[0] == '.' || (hex ? hexDigitValue(body[0]) >= 0 : asciiDigit(body[0])))) return false;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  const char* first = body.data();
  const char* last = first + body.size();
  std::from_chars_result r;
  double value = 0;
  if (width == 32) {
    float f = 0;
    // Parsed straight to 32 bits: going through double and narrowing would round twice and could
    // land on a neighbouring float.
    r = std::from_chars(first, last, f, format);
    value = f;
  } else {
    r = std::from_chars(first, last, value, format);
  }
  // Works for out-of-range numbers too, as from_chars then still points past the whole matched
  // pattern.
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!belowOne(body, hex)) return false;
    // from_chars leaves the value untouched when out of range, so the zero is set here and takes
    // its sign below.
    value = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace valuecodec

using namespace valuecodec;

// Copies the digits, so the result does not depend on the text as a decimalView does.
std::optional<decimalNumber> decimalParts(std::string_view text) {
  decimalView view;
  if (!readDecimal(text, view)) return std::nullopt;
  decimalNumber number;
  view.appendDigits(number.digits);
  number.exponent = view.exponent;
  number.negative = view.negative;
  return number;
}

std::optional<decimalNumber> decimalParts(const json::Value& value) {
  auto text = scalarText(value);
  if (!text) return std::nullopt;
  return decimalParts(*text);
}

convertedValue numericValue(const json::Value& value, const fieldType& field) {
  convertedValue result;
  if (auto text = scalarText(value)) numericInto(*text, field, {}, result);
  return result;
}

convertedValue numericValue(std::string_view text, const fieldType& field) {
  convertedValue result;
  numericInto(text, field, {}, result);
  return result;
}

boost::multiprecision::cpp_int integerMagnitudeLimit(const fieldType& field) {
  const std::int64_t bits = field.isUnsigned ? field.size : field.size - 1;
  if (bits < 0) return 0;
  boost::multiprecision::cpp_int limit = 1;
  // The shift is capped at 2^20 bits, so an enormous size cannot demand an enormous number.
  limit <<= static_cast<unsigned>(std::min<std::int64_t>(bits, 1 << 20));
  return limit;
}

void appendFloatText(std::string& out, double value, int width) {
  // Catches both zeros, so a negative zero loses its sign in the text.
  if (value == 0) {
    out.push_back('0');
    return;
  }
  char buffer[64];
  // Narrowed first at width 32: the float nearest 0.1, printed as a double, would show
  // 0.10000000149011612.
  std::to_chars_result r =
      width == 32
          ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
          : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view s(buffer, static_cast<std::size_t>(r.ptr - buffer));
  if (s.empty() || !(asciiDigit(s[0]) || s[0] == '-')) {
    out.append(s);  // not finite: no field keeps such a value
    return;
  }
  bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  const auto e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  char digits[24];
  std::size_t count = 0;
  for (char c : mantissa)
    if (c != '.') digits[count++] = c;
  if (negative) out.push_back('-');
  // Exponents -4 to 5 are written plain: 0.0001 and 100000 stay so, while 1000000 becomes "1e+06".
  if (exponent < -4 || exponent >= 6) {
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, magnitude);
    out.append(eb, er.ptr);
    return;
  }
  if (exponent < 0) {
    out.append("0.");
    // 2.5e-04 gets 4 - 1 = 3 zeros after the point, giving "0.00025".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  const auto integerCount = static_cast<std::size_t>(exponent) + 1;
  // Digits that end before the point are padded: 2.5e+02 has 2 digits for 3 places, "250";
  // 1.25e+01 is split as "12.5".
  if (count <= integerCount) {
    out.append(digits, count);
    out.append(integerCount - count, '0');
  } else {
    out.append(digits, integerCount);
    out.push_back('.');
    out.append(digits + integerCount, count - integerCount);
  }
}

std::string floatText(double value, int width) {
  std::string out;
  appendFloatText(out, value, width);
  return out;
}

}  // namespace velk::types
