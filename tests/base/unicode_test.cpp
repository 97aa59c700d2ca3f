#include "base/unicode.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(Unicode, TrimSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u3000中文\u3000", "中文"},
      {"\u00a0x\u00a0", "x"},
      {"\u2028\u2029\u205f\u1680\u0085y\u200a\u202f", "y"},
      {"\u200bz\u200b", "\u200bz\u200b"},  // zero width space is not White_Space
      {"\xff a \xff", "\xff a \xff"},
      {" \xe3\x80", "\xe3\x80"},  // a cut-off U+3000 is no space
      {"\u3000\u3000", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimSpace(in), out) << in;
}

TEST(Unicode, SplitSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitSpace(""), V{});
  EXPECT_EQ(splitSpace(" \u3000 "), V{});
  EXPECT_EQ(splitSpace("a"), V{"a"});
  EXPECT_EQ(splitSpace("  NOT\u00a0 NULL\tDEFAULT\u3000'x' "), (V{"NOT", "NULL", "DEFAULT", "'x'"}));
  EXPECT_EQ(splitSpace("a\xff b"), (V{"a\xff", "b"}));
}

TEST(Unicode, SimpleCaseMapping) {
  EXPECT_EQ(toUpperSimple("abc xyz_09"), "ABC XYZ_09");
  EXPECT_EQ(toUpperSimple("straße ǆ é ω"), "STRAßE Ǆ É Ω");  // simple mapping: ß stays one letter
  EXPECT_EQ(toLowerSimple("ÀÉΣ ABC"), "àéσ abc");
  EXPECT_EQ(toLowerSimple("İ"), "i");  // simple lower of U+0130 is U+0069
  EXPECT_EQ(toUpperSimple("ı"), "I");
  EXPECT_EQ(toUpperSimple("a\xffz"), "A\xffZ");
}

TEST(Unicode, ValidUTF8) {
  for (const char* ok : {"", "abc", "é中😀", "\x7f", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(validUTF8(ok)) << ok;
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(validUTF8(bad)) << bad;
  }
}

TEST(Unicode, EqualFoldASCII) {
  EXPECT_TRUE(equalFoldASCII("ConnectionId", "connectionID"));
  EXPECT_TRUE(equalFoldASCII("", ""));
  EXPECT_FALSE(equalFoldASCII("a", "ab"));
  EXPECT_FALSE(equalFoldASCII("É", "é"));  // ASCII only
  EXPECT_FALSE(equalFoldASCII("[", "{"));  // '[' + 32 is '{': only letters fold
  EXPECT_FALSE(equalFoldASCII("@", "`"));
}

TEST(Unicode, EqualFoldSimple) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"ConnectionId", "connectionID", true},
      {"", "", true},
      {"\u017Fchema", "schema", true},  // long s folds to s
      {"\u212Aind", "KIND", true},      // Kelvin sign folds to k
      {"ÉΣ", "éς", true},
      {"\u0130d", "id", false},  // dotted capital I has no simple fold to i
      {"a", "ab", false},
      {"[", "{", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xc3", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFoldSimple(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalFoldSimple(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace velk
