// UTF-8 and Unicode helpers: pure functions with ASCII fast paths.
// Unicode properties come from ICU so that one Unicode version makes every
// key. Bytes that are not valid UTF-8 are kept as they are and are never
// white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The length of the valid UTF-8 sequence that starts at s[i] (1 to 4), or 0
// when none does: overlong forms, surrogates and code points past U+10FFFF
// are invalid. `cp` receives the code point.
inline std::size_t utf8SequenceAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t n = s.size() - i;
  const unsigned c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // past U+10FFFF
    cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

bool validUTF8(std::string_view s);

// Is the code point White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)?
bool isSpace(char32_t c);

// Without leading and trailing White_Space.
std::string_view trimSpace(std::string_view s);
// Fields separated by runs of White_Space; none for a blank text.
std::vector<std::string_view> splitSpace(std::string_view s);

// Simple (one to one, locale independent) case mappings.
std::string toUpperSimple(std::string_view s);
std::string toLowerSimple(std::string_view s);

// Equal when ASCII letters are folded; other bytes must match exactly.
bool equalFoldASCII(std::string_view a, std::string_view b);

// Only the ASCII letters changed; every other byte kept as it is.
std::string toUpperASCII(std::string_view s);
std::string toLowerASCII(std::string_view s);

// Equal under simple Unicode case folding, code point by code point, as JSON
// member names are matched: "\u017F" (long s) matches "s" and "\u212A" (Kelvin
// sign) matches "k". Bytes that are not valid UTF-8 must match exactly.
bool equalFoldSimple(std::string_view a, std::string_view b);

}  // namespace velk
