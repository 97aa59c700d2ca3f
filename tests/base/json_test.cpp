/*
 * Checks the JSON writer, the reader and the Value between them. Most reader cases are round
 * trips: parse builds a Value, and encode writes it in the one form the writer knows, with no
 * white space and fixed escapes. The accepted and the refused texts also run through rewrite,
 * which builds no Value and has to agree with parse on output and error message. Numbers are kept
 * as text, so a round trip does not change their digits.
 */
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::json {
namespace {

// Values sit in large vectors and maps (rows): moves must stay cheap and noexcept.
static_assert(std::is_nothrow_move_constructible_v<Value>);
// Inserting or erasing inside a vector shifts its elements by move assignment.
static_assert(std::is_nothrow_move_assignable_v<Value>);

struct StringCase {
  std::string in;
  std::string out;
};

TEST(JsonWriter, StringEscapes) {
  // Besides what JSON demands, the writer escapes <, > and & and the separators U+2028 and U+2029.
  // DEL and other valid UTF-8 go out as they are. A sequence that breaks off costs one replacement
  // for each of its bytes, and the byte that broke it is kept: E4 B8 x gives two replacements and
  // then x.
  const std::vector<StringCase> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"é中😀", "\"é中😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"/", R"("/")"},
      // One replacement per byte that starts no valid sequence.
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xe4\xb8x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\x80中", R"("\ufffd中")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.in);
    EXPECT_EQ(out, c.out) << "input bytes of length " << c.in.size();
  }
}

TEST(JsonWriter, Doubles) {
  // Plain digits are used from 1e-6 up to, but not including, 1e21, and an exponent outside that
  // range. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
  // ...992 before it is written.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-9, "1.25e-9"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    EXPECT_TRUE(appendDouble(out, d));
    EXPECT_EQ(out, text);
    EXPECT_EQ(encode(Value(d)), text);
  }
}

TEST(JsonWriter, NonFiniteDoublesAreNotJson) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    // The result reports the problem, while the null that is written keeps the surrounding text
    // valid JSON. A Value made from such a number is null from the start.
    EXPECT_FALSE(appendDouble(out, d));
    EXPECT_EQ(out, "null");
    EXPECT_TRUE(Value(d).isNull());
  }
}

TEST(JsonWriter, Integers) {
  EXPECT_EQ(encode(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(encode(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(encode(Value(0)), "0");
  EXPECT_EQ(encode(Value(-7)), "-7");
}

TEST(JsonWriter, ValuesKeepOrderDuplicatesAndNumberText) {
  Value v(Object{});
  // Value::number stores the text itself, which keeps the last zero of 1.50 and the 30 digits
  // below. add appends without looking for the same name, so both "z" members stay, in their
  // order.
  v.add("z", Value::number("1.50"));
  v.add("a", Value(Array{Value(true), Value(), Value("<")}));
  v.add("z", Value::number("123456789012345678901234567890"));
  v.add("o", Value(Object{}));
  EXPECT_EQ(encode(v), R"({"z":1.50,"a":[true,null,"\u003c"],"z":123456789012345678901234567890,"o":{}})");
}

// Input text and its re-encoding.
struct ReadCase {
  std::string in;
  std::string out;
};

TEST(JsonReader, ReadsOneValueExactly) {
  const std::vector<ReadCase> cases = {
      {"1.50", "1.50"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {"1e400", "1e400"},
      {"-12.5e-3", "-12.5e-3"},
      {" \t\r\n{\"a\" : [1, 2.0, \"x\"]} \n\t ", R"({"a":[1,2.0,"x"]})"},
      {R"({"a":1,"A":2,"a":3})", R"({"a":1,"A":2,"a":3})"},
      {R"("\u003c\u00e9\ud83d\ude00\/\n")", R"("\u003cé😀/\n")"},
      // Invalid bytes read as U+FFFD, one per byte, then written raw.
      {"\"\xff"
       "a\xe4\xb8\"",
       "\"\xEF\xBF\xBD"
       "a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {R"({"k\u0000":null})", R"({"k\u0000":null})"},
      {"[[],{},\"\",true,false,null]", "[[],{},\"\",true,false,null]"},
      // A surrogate escape that is not half of a pair reads as U+FFFD.
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("a\uDC00b")",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {R"("\ud83d\u0041")",
       "\"\xEF\xBF\xBD"
       "A\""},
      {R"("\ud800\ud83d\ude00\udc00")", "\"\xEF\xBF\xBD😀\xEF\xBF\xBD\""},
      {R"({"\ud800":"\\ud800","\\":"\"\ud83d"})", "{\"\xEF\xBF\xBD\":\"\\\\ud800\",\"\\\\\":\"\\\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(encode(*v), c.out) << c.in;
    // The tree-less copy writes what the tree does.
    std::string copied = "[";
    // The "[" put in beforehand shows that rewrite appends to its output and does not clear it.
    ASSERT_TRUE(rewrite(c.in, copied)) << c.in;
    EXPECT_EQ(copied, "[" + c.out) << c.in;
  }
  std::string nested;
  ASSERT_TRUE(rewrite(R"({"a":[{"b":[]},{}],"c":{"d":[1,[2,{"e":"\u003c"}]],"f":null}})", nested));
  EXPECT_EQ(nested, R"({"a":[{"b":[]},{}],"c":{"d":[1,[2,{"e":"\u003c"}]],"f":null}})");
}

TEST(JsonReader, RefusesAnythingButOneValue) {
  const std::vector<std::string> bad = {
      "",   " \n ",  "{} {}", "1 2",     "[1]x",     "[1,]",      "{\"a\":1,}",  "01",
      "1.", ".5",    "+1",    "NaN",     "Infinity", "'a'",       "{a:1}",       "/*c*/1",
      "[1", "\"abc", "tru",   "\"\\x\"", "\"\t\"",   "\"\\ud800", "\"\\uDZ00\"", "1e99999999999999999999",
  };
  for (const auto& text : bad) {
    auto v = parse(text);
    ASSERT_FALSE(v.has_value()) << "accepted: " << text;
    EXPECT_TRUE(isError(v.error(), errInvalidJSON)) << text;
    EXPECT_FALSE(v.error().message().empty());
    std::string copied;
    auto rewritten = rewrite(text, copied);
    ASSERT_FALSE(rewritten.has_value()) << "copied: " << text;
    // Both readers must give the same message, so a caller can change from one to the other
    // without its users noticing.
    EXPECT_EQ(rewritten.error().message(), v.error().message()) << text;
  }
}

TEST(JsonReader, SizeLimit) {
  // The limit is inclusive: exactly 12 bytes pass a limit of 12 and fail one of 11.
  const std::string text = R"({"a":"0123"})";  // 12 bytes
  EXPECT_TRUE(parse(text, ReadOptions{.maxBytes = 12}).has_value());
  auto over = parse(text, ReadOptions{.maxBytes = 11});
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(isError(over.error(), errJSONTooLarge));
  // The error matches both conditions, so a caller that only asks for invalid JSON also catches a
  // text that is too large.
  EXPECT_TRUE(isError(over.error(), errInvalidJSON));
}

TEST(JsonReader, DeepNestingIsRefusedWithoutCrash) {
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    // 100000 levels are ten times the default limit. The reader has to stop there and not follow
    // them all down the stack.
    for (int i = 0; i < 100000; ++i) deep += open;
    auto v = parse(deep);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(isError(v.error(), errInvalidJSON));
  }
}

TEST(JsonReader, NestingUpToTheLimitIsRead) {
  // This is the default limit: 10000 levels are read and written back, and one more pair of
  // brackets is refused.
  const int depth = 10000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  auto v = parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(encode(*v), text);
  EXPECT_FALSE(parse("[" + text + "]").has_value());
  // Only arrays and objects count as levels. The number inside adds none, so three brackets fit a
  // limit of 3.
  EXPECT_TRUE(parse("[[[1]]]", ReadOptions{.maxDepth = 3}).has_value());
  EXPECT_FALSE(parse("[[[[1]]]]", ReadOptions{.maxDepth = 3}).has_value());
}

TEST(JsonValue, FindMatchesCaseInsensitivelyLastWins) {
  auto v = parse(R"({"Name":"first","other":1,"NAME":"last"})");
  ASSERT_TRUE(v.has_value());
  ASSERT_NE(v->find("name"), nullptr);
  // Both "Name" and "NAME" match, and the later one is returned. The Value still holds both.
  EXPECT_EQ(v->find("name")->asString(), "last");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("\u212Aind"), nullptr);
  // The escape belongs to C++, so the JSON text holds the Kelvin sign itself and not a JSON
  // escape.
  auto kind = parse("{\"\u212Aind\":\"k\"}");
  ASSERT_TRUE(kind.has_value());
  ASSERT_NE(kind->find("KIND"), nullptr) << "the Kelvin sign folds to k";
  // Asking something other than an object for a member gives null, not an error.
  EXPECT_EQ(Value(Array{}).find("name"), nullptr);
}

TEST(JsonValue, NumberConversions) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  // Only plain integer text converts: 1.0 and 1e2 are whole numbers but are refused for their
  // form. 9223372036854775808 is 2^63, one past the signed range, so only toUint64 takes it;
  // 18446744073709551616 is 2^64 and fits neither.
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"-5", -5, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ULL},
      {"9223372036854775808", std::nullopt, 9223372036854775808ULL},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Value v = Value::number(c.text);
    EXPECT_EQ(v.toInt64(), c.i64) << c.text;
    EXPECT_EQ(v.toUint64(), c.u64) << c.text;
  }
  EXPECT_EQ(Value::number("1.5e3").toDouble(), 1500.0);
  // A string is not converted, even if its text is a number.
  EXPECT_EQ(Value("1").toInt64(), std::nullopt);
}

TEST(JsonValue, NumberGrammar) {
  for (const char* ok : {"0", "-0", "1.5", "1e5", "1E-5", "-12.34e+56", "123456789012345678901234567890"}) {
    EXPECT_TRUE(isNumberText(ok)) << ok;
  }
  // The whole text has to be the number. "1 " fails here, although parse allows white space around
  // a value.
  for (const char* bad : {"", "-", "01", "1.", ".1", "+1", "1e", "1e+", "0x10", "1 ", "NaN", "--1"}) {
    EXPECT_FALSE(isNumberText(bad)) << bad;
  }
}

}  // namespace
}  // namespace velk::json
