/*
 * Validates, trims, splits, maps and compares UTF-8 text. The Unicode-aware loops advance by the
 * length utf8SequenceAt returns; 0 marks a byte that starts no valid sequence, where a loop either
 * stops or treats that one byte as a unit of its own. The ASCII variants work on bytes and decode
 * nothing. trimSpace and splitSpace return views into the caller's buffer, which must outlive
 * them, while the case mappings build new strings.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

namespace velk {

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8SequenceAt(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

namespace {

// The code point ending at s[end-1] when a valid sequence ends there.
std::size_t sequenceBefore(std::string_view s, std::size_t end, char32_t& cp) {
  // Steps back over continuation bytes, looking at four bytes at most, and requires the sequence
  // found to end exactly at end. For 'a' E2 82 AC with end 4, starts 3 and 2 are skipped and start
  // 1 decodes to length 3, equal to len. For 'a' followed by a stray 82, 'a' decodes to length 1
  // against len 2, so the result is 0.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    if (utf8SequenceAt(s, start, cp) == len) return len;
    return 0;
  }
  return 0;
}

// One code point becomes one code point, but its byte length may change, so the reserved size is
// only a first guess.
template <class Map>
std::string mapSimple(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8SequenceAt(s, i, cp);
    if (len == 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const auto m = static_cast<char32_t>(map(static_cast<UChar32>(cp)));
    // An unchanged code point is copied from the source bytes without being encoded again.
    if (m == cp) {
      out.append(s.data() + i, len);
    } else if (m < 0x80) {
      // A longer sequence can shrink to one byte: the upper case of U+0131 is 'I'.
      out.push_back(static_cast<char>(m));
    } else if (m < 0x800) {
      // U+00C9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 9 = 0x89.
      out.push_back(static_cast<char>(0xC0 | (m >> 6)));
      out.push_back(static_cast<char>(0x80 | (m & 0x3F)));
    } else if (m < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (m >> 12)));
      out.push_back(static_cast<char>(0x80 | ((m >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (m & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (m >> 18)));
      out.push_back(static_cast<char>(0x80 | ((m >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((m >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (m & 0x3F)));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8SequenceAt(s, begin, cp);
    if (len == 0 || !isSpace(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    char32_t cp = 0;
    const std::size_t len = sequenceBefore(s, end, cp);
    // The middle test keeps end from passing begin, so the length given to substr cannot wrap
    // around.
    if (len == 0 || end - len < begin || !isSpace(cp)) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> splitSpace(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  // npos means that no field is open, which is why a run of spaces adds no empty field. In " a  b"
  // the fields open at 1 and 4, and the second is pushed after the loop.
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t len = utf8SequenceAt(s, i, cp);
    const bool space = len != 0 && isSpace(cp);
    // Set only after the space test: a malformed byte then belongs to a field and the scan still
    // moves on.
    if (len == 0) len = 1;
    if (space) {
      if (start != std::string_view::npos) fields.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
  return fields;
}

std::string toUpperSimple(std::string_view s) {
  return mapSimple(s, [](UChar32 c) -> UChar32 {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return u_toupper(c);
  });
}

std::string toLowerSimple(std::string_view s) {
  return mapSimple(s, [](UChar32 c) -> UChar32 {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return u_tolower(c);
  });
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Only letters shift, so '[' (0x5B) and '{' (0x7B) stay different although they are 32 apart.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool equalFoldSimple(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  // Each side has its own index because equal characters can differ in length: "k" is one byte,
  // U+212A three.
  while (i < a.size() && j < b.size()) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return false;
      ++i;
      ++j;
      continue;
    }
    char32_t cx = 0;
    char32_t cy = 0;
    const std::size_t lx = utf8SequenceAt(a, i, cx);
    const std::size_t ly = utf8SequenceAt(b, j, cy);
    if (lx == 0 || ly == 0) {
      // Passes only when both bytes are malformed and identical.
      if (lx != ly || x != y) return false;
      ++i;
      ++j;
      continue;
    }
    if (cx != cy && u_foldCase(static_cast<UChar32>(cx), U_FOLD_CASE_DEFAULT) !=
                        u_foldCase(static_cast<UChar32>(cy), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += lx;
    j += ly;
  }
  // Text left over on either side means the strings differ.
  return i == a.size() && j == b.size();
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velk
