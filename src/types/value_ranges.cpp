// NUMRANGE and TSTZRANGE values: brackets kept, each endpoint rewritten in a
// form that is equal exactly when the bound is.
#include "types/value_ranges.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "types/value.h"
#include "types/value_internal.h"
#include "types/value_numbers.h"
#include "types/value_times.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Rewrites range texts into one normal form that serves as both key and argument.
// portableRangeValue splits the text at the first comma and passes each side to appendEndpoint,
// which resolves quotes, settles infinities and then reads a number or an instant according to the
// field's type name. normalizeRangeEndpoint runs the same step on a single bound, so a lone
// endpoint takes the same form as one inside a range. Output is appended as it is read, so a
// failure can leave partial text, which both callers discard.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The body of a double-quoted literal with its escapes resolved.
bool unquote(std::string_view body, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    // A bare quote would have ended the literal early, and raw line breaks must be written as
    // escapes.
    if (c == '"' || c == '\n' || c == '\r') return false;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A lone backslash at the end has nothing to escape.
    if (i + 1 >= body.size()) return false;
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      default: break;
    }
    // Octal escapes take exactly three digits: \101 is 65, the letter A.
    if (e >= '0' && e <= '7') {
      if (i + 2 > body.size()) return false;
      std::uint32_t v = static_cast<std::uint32_t>(e - '0');
      for (int k = 0; k < 2; ++k) {
        const char d = body[i++];
        if (d < '0' || d > '7') return false;
        v = v * 8 + static_cast<std::uint32_t>(d - '0');
      }
      // Three octal digits reach 511, but one byte holds at most 255, written \377.
      if (v > 255) return false;
      out.push_back(static_cast<char>(v));
      continue;
    }
    // The letter fixes the number of hex digits; a width of 0 marks an unknown escape, which is
    // refused.
    const int width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (width == 0 || i + static_cast<std::size_t>(width) > body.size()) return false;
    std::uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
      const int d = hexDigitValue(body[i++]);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      // Surrogates and values past the last code point have no UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      appendUTF8(out, v);
    }
  }
  return true;
}

// Appends the normalised endpoint; false when it is refused.
bool appendEndpoint(std::string& out, std::string_view text, const fieldType& field) {
  // A missing bound is unbounded on that side and stays empty.
  if (text.empty()) return true;
  std::string unquoted;
  if (text.front() == '"') {
    // The length test keeps a single quote from counting as both the opening and the closing one.
    if (text.size() < 2 || text.back() != '"' || !unquote(text.substr(1, text.size() - 2), unquoted)) return false;
    // The view now points into `unquoted`, which must therefore outlive this block.
    text = unquoted;
  }
  // An infinite bound is final here: no number or instant reading follows.
  if (equalFoldASCII(text, "infinity")) {
    out.append("infinity");
    return true;
  }
  if (equalFoldASCII(text, "-infinity")) {
    out.append("-infinity");
    return true;
  }
  if (field.parts.name == "NUMRANGE") {
    if (equalFoldASCII(text, "nan")) {
      out.append("NaN");
      return true;
    }
    // The bound is read with a fresh decimal field, so the size set on the range field plays no
    // part.
    fieldType unbounded;
    unbounded.kind = ValueKind::decimal;
    convertedValue number = numericValue(text, unbounded);
    if (!number.ok) return false;
    out.append(std::get<std::string>(number.argument));
    return true;
  }
  if (field.parts.name == "TSTZRANGE") {
    // KingbaseES may leave out the zone, and the bound is then read as UTC.
    auto at = parsePGInstant(text, field.engine == Engine::kingbaseES);
    if (!at) return false;
    out.push_back('"');
    appendCanonicalInstant(out, *at);
    out.push_back('"');
    return true;
  }
  return false;
}

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

// An empty text succeeds with an empty string; nullopt is kept for a refused endpoint.
std::optional<std::string> normalizeRangeEndpoint(std::string_view text, const fieldType& field) {
  std::string out;
  if (!appendEndpoint(out, text, field)) return std::nullopt;
  return out;
}

convertedValue portableRangeValue(std::string_view text, const fieldType& field) {
  // This must come before the bracket test, which would refuse the word.
  if (text == "empty") return accepted("range:empty", std::string("empty"));
  // The shortest range is "(,)", unbounded on both sides.
  if (text.size() < 3 || (text.front() != '[' && text.front() != '(') || (text.back() != ']' && text.back() != ')')) {
    return refused();
  }
  const std::string_view inner = text.substr(1, text.size() - 2);
  const auto comma = inner.find(',');
  if (comma == std::string_view::npos) return refused();
  convertedValue result;
  std::string& key = result.key;
  key.reserve(text.size() + 16);
  key.append("range:");
  key.push_back(text.front());
  if (!appendEndpoint(key, inner.substr(0, comma), field)) return refused();
  key.push_back(',');
  if (!appendEndpoint(key, inner.substr(comma + 1), field)) return refused();
  key.push_back(text.back());
  // Drops the six characters of "range:", so the key "range:(,)" yields the argument "(,)".
  result.argument = key.substr(6);
  result.ok = true;
  return result;
}

}  // namespace velk::types
