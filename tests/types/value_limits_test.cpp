// The codec's helpers called on their own, the bounds that keep the work per
// value small, and inputs too large for a case table.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "types/value.h"
#include "types/value_numbers.h"
#include "types/value_ranges.h"
#include "types/value_times.h"

namespace velk::types {
namespace {

using domain::Engine;

// Builds a field by hand without classify, so flags and scale keep their defaults. A size of -1
// leaves a decimal without a declared precision.
fieldType field(ValueKind kind, std::int64_t size = -1, Engine engine = Engine::openGauss, std::string name = {}) {
  fieldType f;
  f.kind = kind;
  f.size = size;
  f.engine = std::move(engine);
  f.parts.name = std::move(name);
  return f;
}

TEST(ValueLimits, DecimalBoundsApplyBeforeAnyArithmetic) {
  const fieldType unbounded = field(ValueKind::decimal);

  convertedValue tiny = valueFor(json::Value("1e-99999"), unbounded);
  ASSERT_TRUE(tiny.ok);
  EXPECT_EQ(tiny.key, "n:1e-99999");
  // 99999 fraction digits in all: 99998 zeros and the 1.
  EXPECT_EQ(std::get<std::string>(tiny.argument), "0." + std::string(99998, '0') + "1");

  // The plain text would pass 120000 characters.
  const std::string wide = std::string(10100, '7') + "e100000";
  EXPECT_FALSE(valueFor(json::Value(wide), unbounded).ok);
  // len(D) + integer digits + fraction digits may reach 120000 exactly.
  const std::string edge = std::string(10000, '7') + "e100000";
  // 10000 digits plus 110000 integer digits make exactly 120000. One more digit counts in both
  // terms, so the next text comes to 120002 and is refused.
  EXPECT_TRUE(valueFor(json::Value(edge), unbounded).ok);
  const std::string past = std::string(10001, '7') + "e100000";
  EXPECT_FALSE(valueFor(json::Value(past), unbounded).ok);

  // 10240 bytes at most, whatever the digits say.
  EXPECT_TRUE(valueFor(json::Value(std::string(10240, '1')), unbounded).ok);
  EXPECT_FALSE(valueFor(json::Value(std::string(10241, '1')), unbounded).ok);
  // At 10002 bytes this passes the length limit, so it is the exponent that must be refused,
  // although it fits no built-in integer.
  EXPECT_FALSE(valueFor(json::Value("1e" + std::string(10000, '9')), unbounded).ok);
  // Leading zeros in the exponent do not count against its bound: this is 1e-5 written in 9004
  // bytes.
  EXPECT_TRUE(valueFor(json::Value("1e-" + std::string(9000, '0') + "5"), unbounded).ok);
}

TEST(ValueLimits, NumericValueAndDecimalPartsStandAlone) {
  convertedValue n = numericValue(json::Value("-0.0250"), field(ValueKind::decimal));
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.key, "-25e-3");  // no "n:" outside valueFor
  EXPECT_EQ(std::get<std::string>(n.argument), "-0.025");

  struct Case {
    const char* text;
    const char* digits;
    std::int64_t exponent;
    bool negative;
  };
  // Zeros at both ends leave the digits and the exponent makes up for them. "+00120.0100E+3"
  // starts as 1200100 with exponent 3 - 4 = -1; dropping two trailing zeros gives 12001 and
  // exponent 1. Zero has one form only: no digits, exponent 0, not negative.
  for (const Case& c :
       {Case{"1.50", "15", -1, false}, Case{"-0.025", "25", -3, true}, Case{"100", "1", 2, false},
        Case{"-0", "", 0, false}, Case{"0.000e-7", "", 0, false}, Case{"+00120.0100E+3", "12001", 1, false}}) {
    auto parts = decimalParts(std::string_view(c.text));
    ASSERT_TRUE(parts.has_value()) << c.text;
    EXPECT_EQ(parts->digits, c.digits) << c.text;
    EXPECT_EQ(parts->exponent, c.exponent) << c.text;
    EXPECT_EQ(parts->negative, c.negative) << c.text;
  }
  EXPECT_FALSE(decimalParts(json::Value(true)).has_value());
  // The exponent bound is inclusive at 100000 in both directions.
  EXPECT_FALSE(decimalParts(std::string_view("1e100001")).has_value());
  EXPECT_TRUE(decimalParts(std::string_view("1e100000")).has_value());
  EXPECT_TRUE(decimalParts(std::string_view("1e-100000")).has_value());
}

// The size is in bits: the limit is 2^(size - 1) for signed and 2^size for unsigned fields. In
// eight signed bits 128 is the magnitude of -128 but one past the largest positive value. At 128
// bits the limit needs a big integer.
TEST(ValueLimits, IntegerMagnitudeLimit) {
  fieldType f = field(ValueKind::integer, 8);
  EXPECT_EQ(integerMagnitudeLimit(f), 128);
  f.isUnsigned = true;
  EXPECT_EQ(integerMagnitudeLimit(f), 256);
  f.size = 128;
  EXPECT_EQ(integerMagnitudeLimit(f), boost::multiprecision::cpp_int(1) << 128);
}

// The text is the shortest that reads back to the same value at the given width, so 0.1f widened
// to double gives "0.1" at 32 bits but all its digits at 64. The cases also fix where exponents
// begin: 0.0001 and 123456 stay plain, while 0.00001 and 1e6 do not.
TEST(ValueLimits, FloatTextAtEachWidth) {
  struct Case {
    double value;
    int width;
    const char* text;
  };
  for (const Case& c :
       {Case{1e6, 64, "1e+06"}, Case{1.5e-7, 64, "1.5e-07"}, Case{2.5e100, 64, "2.5e+100"}, Case{123456, 64, "123456"},
        Case{0.0001, 64, "0.0001"}, Case{1.5, 64, "1.5"}, Case{-0.00001, 64, "-1e-05"}, Case{0.1, 64, "0.1"},
        Case{0.1, 32, "0.1"}, Case{static_cast<double>(0.1f), 32, "0.1"},
        Case{static_cast<double>(0.1f), 64, "0.10000000149011612"}, Case{100000, 64, "100000"},
        Case{120.5, 64, "120.5"}, Case{0, 64, "0"}}) {
    EXPECT_EQ(floatText(c.value, c.width), c.text) << c.value << " at " << c.width;
  }
}

TEST(ValueLimits, FloatTextsPastTheRangeOverflowOrRoundToZero) {
  const fieldType dbl = field(ValueKind::floatingPoint, 64, Engine::openGauss, "DOUBLE PRECISION");
  // 16^300 / 2^8 is far above the range although the exponent is negative.
  EXPECT_FALSE(valueFor(json::Value("0x1" + std::string(300, '0') + "p-8"), dbl).ok);
  // 10^400 times 10^-10 is 10^390, still above the largest double of about 1.8e308.
  EXPECT_FALSE(valueFor(json::Value("1" + std::string(400, '0') + "e-10"), dbl).ok);
  // Far below the smallest subnormal: rounds to zero, however long the text.
  const convertedValue tiny = valueFor(json::Value("0." + std::string(20000, '0') + "1"), dbl);
  ASSERT_TRUE(tiny.ok);
  EXPECT_EQ(tiny.key, "f:0");
  // The value is 16^-301 times 2^8, or 2^-1196, below the smallest subnormal 2^-1074. The positive
  // exponent alone must not lead to an overflow refusal.
  const convertedValue tinyHex = valueFor(json::Value("0x0." + std::string(300, '0') + "1p+8"), dbl);
  ASSERT_TRUE(tinyHex.ok);
  EXPECT_EQ(tinyHex.key, "f:0");
}

TEST(ValueLimits, WidenedFloatFromTheRowReader) {
  // The row reader widens an OceanBase FLOAT to 64 bits before it becomes JSON.
  const json::Value wire(static_cast<double>(0.1f));
  convertedValue narrow = valueFor(wire, field(ValueKind::floatingPoint, 32, Engine::oceanBase, "FLOAT"));
  ASSERT_TRUE(narrow.ok);
  EXPECT_EQ(narrow.key, "f:0.1");
  EXPECT_EQ(std::get<double>(narrow.argument), static_cast<double>(0.1f));
  convertedValue wide = valueFor(wire, field(ValueKind::floatingPoint, 64, Engine::oceanBase, "DOUBLE"));
  ASSERT_TRUE(wide.ok);
  // The same wire value keys differently because the field's width, not the value, decides how
  // many digits are needed.
  EXPECT_EQ(wide.key, "f:0.10000000149011612");
}

TEST(ValueLimits, DeeplyNestedJSONIsRefusedWithoutCrashing) {
  const fieldType jsonb = field(ValueKind::json, -1, Engine::openGauss, "JSONB");
  // Both texts are balanced and valid JSON, so only their depth can get them refused; a reader
  // recursing without a bound could run out of stack.
  const std::size_t depth = 100000;
  std::string text(depth, '[');
  text.append(depth, ']');
  EXPECT_FALSE(valueFor(json::Value(text), jsonb).ok);

  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects.append("{\"a\":");
  objects.append("1").append(depth, '}');
  EXPECT_FALSE(valueFor(json::Value(objects), jsonb).ok);

  // Nesting the reader takes is written back whole.
  std::string taken(500, '[');
  taken.append(500, ']');
  convertedValue v = valueFor(json::Value(taken), jsonb);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.key, "j:" + taken);
}

TEST(ValueLimits, InstantsAndRangeEndpointsStandAlone) {
  // The second argument says whether a text without a zone is accepted, in which case it is read
  // as UTC.
  auto at = parsePGInstant("2024-01-02 08:00:00.5+08", false);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->offset, 8 * 3600);
  std::string text;
  appendCanonicalInstant(text, *at);
  // The eight hours of offset are subtracted, and the fraction is written without padding zeros.
  EXPECT_EQ(text, "2024-01-02T00:00:00.5Z");

  EXPECT_FALSE(parsePGInstant("2024-01-02 08:00:00", false).has_value());
  auto utc = parsePGInstant("2024-01-02 08:00:00", true);
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(utc->seconds, 1704182400);
  // The zone forms are tried longest first and must read the whole rest.
  EXPECT_TRUE(parsePGInstant("1969-12-31T23:59:59-00:00:01", false).has_value());
  // "+08:00" would match the start of this zone, but it leaves ":0" unread, so the whole text is
  // refused.
  EXPECT_FALSE(parsePGInstant("2024-01-02 08:00:00+08:00:0", false).has_value());

  text.clear();
  // Before 1970 the seconds since the epoch are negative, yet the fraction must still count
  // forward from 23:59:59.
  appendCanonicalInstant(text, *parsePGInstant("1969-12-31 23:59:59.000000001Z", false));
  EXPECT_EQ(text, "1969-12-31T23:59:59.000000001Z");

  const fieldType numrange = field(ValueKind::nativeText, -1, Engine::openGauss, "NUMRANGE");
  // Endpoints are normalised by the range's element type: numbers lose trailing zeros here,
  // timestamps move to UTC below. An empty endpoint means unbounded and stays empty, and special
  // words are matched in any letter case.
  EXPECT_EQ(normalizeRangeEndpoint("2.50", numrange), "2.5");
  EXPECT_EQ(normalizeRangeEndpoint("", numrange), "");
  EXPECT_EQ(normalizeRangeEndpoint("INFINITY", numrange), "infinity");
  EXPECT_EQ(normalizeRangeEndpoint("nAn", numrange), "NaN");
  // The quote is opened but never closed.
  EXPECT_FALSE(normalizeRangeEndpoint("\"2", numrange).has_value());
  const fieldType tstzrange = field(ValueKind::nativeText, -1, Engine::openGauss, "TSTZRANGE");
  EXPECT_EQ(normalizeRangeEndpoint("-Infinity", tstzrange), "-infinity");
  EXPECT_EQ(normalizeRangeEndpoint("\"2024-01-01 08:00:00+08\"", tstzrange), "\"2024-01-01T00:00:00Z\"");
  EXPECT_EQ(normalizeRangeEndpoint("\"\\u0032024-01-01 08:00:00+08\"", tstzrange), "\"2024-01-01T00:00:00Z\"");
  EXPECT_EQ(normalizeRangeEndpoint("\"\\062024-01-01 08:00:00+08\"", tstzrange), "\"2024-01-01T00:00:00Z\"");
  // A lone surrogate stands for no character, so it is refused, as is the raw line break inside
  // quotes below.
  EXPECT_FALSE(normalizeRangeEndpoint("\"\\ud800\"", tstzrange).has_value());
  EXPECT_FALSE(normalizeRangeEndpoint("\"a\nb\"", tstzrange).has_value());
}

}  // namespace
}  // namespace velk::types
