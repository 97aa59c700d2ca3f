// OceanBase ENUM and SET values, collection values (ARRAY, MAP, VECTOR,
// SPARSEVECTOR; openGauss dense vectors share the grammar) and roaring
// bitmaps. The collection reader descends once per level of the collection
// type, which its grammar bounds, never per level of the value text.
#include "types/value_ocean.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "domain/records.h"
#include "types/ocean_collection_types.h"
#include "types/value.h"
#include "types/value_internal.h"
#include "types/value_numbers.h"

namespace velk::types {

namespace valuecodec {
namespace {

// Checks ENUM, SET, collection and bitmap texts and gives accepted ones a key and an argument.
// Collections run through collectionReader, which walks type and text together: value chooses a
// reader by type name, while list and mapping call value again for their parts. The readers
// consume one shared view and append canonical text as they go, so a false result leaves both half
// done and the whole conversion is refused. Choice and bitmap texts are checked in place and kept
// as written.
constexpr std::size_t kMaxUnsizedVector = 16000;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A decoded text written as a JSON string, less-than, greater-than and
// ampersand left as they are.
void appendCollectionString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      default: break;
    }
    if (c < 0x20) {
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      // The three UTF-8 bytes of the separator become one escape; the loop's own step skips the
      // third.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Good for one pass over one text, as the view only shrinks; it does not copy the text, which must
// outlive the reader.
class collectionReader {
 public:
  collectionReader(std::string_view text, bool textEscapes) : rest_(text), escapes_(textEscapes) {}

  // One value of the type into `out`.
  bool value(const oceanCollectionType& type, bool allowNull, std::string& out) {
    trim();
    // Null is recognised in upper case only. Letters stuck to it, as in "NULLx", fail when the
    // caller looks for the next separator.
    if (allowNull && rest_.starts_with("NULL")) {
      rest_.remove_prefix(4);
      out.append("NULL");
      return true;
    }
    const std::string& name = type.name;
    // A type without its key or element part is refused instead of followed through a null
    // pointer.
    if (name == "MAP") return type.key && type.element && mapping(*type.key, *type.element, true, out);
    if (name == "ARRAY") return type.element && list(*type.element, -1, out);
    if (name == "VECTOR") {
      std::int64_t length = type.size;
      if (length < 0) {
        // An unsized vector takes its length from the commas still unread: "[1,2,3]" has two, so
        // 3. Passing a length rather than -1 also makes list refuse an empty vector and NULL
        // elements.
        length = static_cast<std::int64_t>(std::count(rest_.begin(), rest_.end(), ',')) + 1;
        if (static_cast<std::size_t>(length) > kMaxUnsizedVector) return false;
      }
      return list(floatType(), length, out);
    }
    // Index to float pairs: keys are unsigned, and NULL is not allowed as a value.
    if (name == "SPARSEVECTOR") return mapping(unsignedIntType(), floatType(), false, out);
    if (name == "VARCHAR") return string(type, out);
    return scalar(type, out);
  }

  bool finished() {
    trim();
    return rest_.empty();
  }

 private:
  static const oceanCollectionType& floatType() {
    static const oceanCollectionType t{"FLOAT", -1, false, nullptr, nullptr};
    return t;
  }
  static const oceanCollectionType& unsignedIntType() {
    static const oceanCollectionType t{"INT", -1, true, nullptr, nullptr};
    return t;
  }

  void trim() {
    while (!rest_.empty() && blank(rest_.front())) rest_.remove_prefix(1);
  }
  bool take(char c) {
    // Blanks are dropped even when the character does not match, which lets callers try one
    // separator after another.
    trim();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // "[" elements "]"; `length` -1 for any length.
  bool list(const oceanCollectionType& element, std::int64_t length, std::string& out) {
    if (!take('[')) return false;
    out.push_back('[');
    if (take(']')) {
      // Empty is refused for vectors and for arrays of arrays: with two levels "[]" fails, but
      // "[[]]" passes, as the inner elements are not arrays.
      if (length >= 0 || element.name == "ARRAY") return false;
      out.push_back(']');
      return true;
    }
    std::int64_t count = 0;
    while (true) {
      // Stops before reading an element too many; the check after the loop catches too few.
      if (length >= 0 && count == length) return false;
      if (count > 0) out.push_back(',');
      if (!value(element, length < 0, out)) return false;
      ++count;
      if (take(']')) break;
      // A comma leads back to reading a value, so "[1,]" fails on the missing element.
      if (!take(',')) return false;
    }
    if (length >= 0 && count != length) return false;
    out.push_back(']');
    return true;
  }

  // "{" key ":" value, ... "}", entries sorted as whole texts.
  bool mapping(const oceanCollectionType& keyType, const oceanCollectionType& valueType, bool nullValues,
               std::string& out) {
    if (!take('{')) return false;
    out.push_back('{');
    if (take('}')) {
      out.push_back('}');
      return true;
    }
    struct entry {
      std::string text;
      std::size_t keySize;
    };
    // Entries are built apart from `out` because their final order is known only after the last
    // one.
    std::vector<entry> entries;
    while (true) {
      entry e;
      if (!value(keyType, false, e.text)) return false;
      // Taken before the colon is added, so it covers the key alone.
      e.keySize = e.text.size();
      if (!take(':')) return false;
      e.text.push_back(':');
      if (!value(valueType, nullValues, e.text)) return false;
      entries.push_back(std::move(e));
      if (take('}')) break;
      if (!take(',')) return false;
    }
    // Order is by bytes, not by number: key 10 comes before key 2. Any input order thus gives the
    // same text.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.text < b.text; });
    // Entries of one key share the prefix "key:", which no other key's entry
    // has (keys hold no ":" outside quotes), so repeats sit side by side.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const std::string_view a(entries[i - 1].text), b(entries[i].text);
      // Compares canonical keys, so "+1" and "1" under a signed key type are a repeat and refuse
      // the map.
      if (a.substr(0, entries[i - 1].keySize) == b.substr(0, entries[i].keySize)) return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append(entries[i].text);
    }
    out.push_back('}');
    return true;
  }

  bool string(const oceanCollectionType& type, std::string& out) {
    trim();
    if (rest_.empty() || rest_.front() != '"') return false;
    std::size_t end = 1;
    bool escaped = false;
    for (; end < rest_.size() && rest_[end] != '"'; ++end) {
      if (rest_[end] == '\\') {
        escaped = true;
        // Steps over the character after a backslash, so an escaped quote does not close the
        // string.
        ++end;
      }
    }
    // A backslash at the very end pushes `end` one past the size, hence the comparison by order
    // and not equality.
    if (end >= rest_.size()) return false;
    if (escaped && !escapes_) return false;
    const std::string_view written = rest_.substr(0, end + 1);
    rest_.remove_prefix(end + 1);
    std::string decoded;
    if (!escaped) {
      // Without a backslash the content is taken as it stands, so a raw line break is accepted
      // here and written out as an escape.
      decoded.assign(written.substr(1, written.size() - 2));
    } else {
      // The quotes are still included, so the JSON parser sees a complete string and decodes or
      // rejects its escapes.
      auto parsed = json::parse(written);
      if (!parsed || !parsed->isString()) return false;
      decoded = std::move(parsed->asString());
    }
    std::size_t characters = 0;
    for (char c : decoded) {
      // A zero character can also arrive through an escape, so the decoded text is tested.
      if (c == '\0') return false;
      // Counts bytes that are not UTF-8 continuations, so "é" is one character in two bytes; this
      // relies on the validity check made before reading starts.
      characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    if (type.size >= 0 && characters > static_cast<std::size_t>(type.size)) return false;
    appendCollectionString(out, decoded);
    return true;
  }

  bool scalar(const oceanCollectionType& type, std::string& out) {
    trim();
    std::size_t end = 0;
    while (end < rest_.size() && std::string_view(",]}: \t\r\n").find(rest_[end]) == std::string_view::npos) ++end;
    const std::string_view token = rest_.substr(0, end);
    rest_.remove_prefix(end);
    // Nothing before a separator, as in "[,1]", is no value.
    if (token.empty()) return false;
    const std::string_view name = type.name == "INT" ? std::string_view("INTEGER") : std::string_view(type.name);
    int bits = 0;
    if (name == "TINYINT") bits = 8;
    else if (name == "SMALLINT") bits = 16;
    else if (name == "MEDIUMINT") bits = 24;
    else if (name == "INTEGER") bits = 32;
    else if (name == "BIGINT") bits = 64;
    if (bits > 0) return integer(token, bits, type.isUnsigned, out);
    // Names that match no integer type are read as floats, at 64 bits unless the name is FLOAT.
    return floating(token, name == "FLOAT" ? 32 : 64, type.isUnsigned, out);
  }

  static bool integer(std::string_view token, int bits, bool isUnsigned, std::string& out) {
    bool negative = false;
    if (token.front() == '+' || token.front() == '-') {
      // An unsigned type takes no sign at all, so "+1" and "-0" are refused too.
      if (isUnsigned) return false;
      negative = token.front() == '-';
      token.remove_prefix(1);
    }
    if (token.empty()) return false;
    unsigned __int128 magnitude = 0;
    for (char c : token) {
      if (!asciiDigit(c)) return false;
      magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, which keeps the product far below 128 bits however long the
      // token is; leading zeros cost nothing.
      if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << (isUnsigned ? bits : bits - 1);
    // The negative side may equal the limit: TINYINT has 128, so -128 passes and 128 fails.
    if (negative ? magnitude > limit : magnitude >= limit) return false;
    if (magnitude == 0) negative = false;
    if (negative) out.push_back('-');
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(magnitude));
    out.append(buffer, r.ptr);
    return true;
  }

  static bool floating(std::string_view token, int width, bool isUnsigned, std::string& out) {
    decimalView grammar;
    // Used as a filter only: readFloat would also take hexadecimal, which this grammar refuses.
    if (!readDecimal(token, grammar)) return false;
    double value = 0;
    if (!readFloat(token, width, value)) return false;
    // Not-a-number differs from itself, and infinity minus itself is not zero.
    if (value != value || value - value != 0) return false;
    if (isUnsigned && value < 0) return false;
    // Looks idle but turns a negative zero into a plain one, which compares equal to 0.
    if (value == 0) value = 0;
    if (width == 32) {
      const float f = static_cast<float>(value);
      // The largest float gets a fixed text; widened, it would come out as 3.4028234663852886e+38.
      if (f == std::numeric_limits<float>::max() || f == -std::numeric_limits<float>::max()) {
        out.append(f < 0 ? "-3.4028234e38" : "3.4028234e38");
        return true;
      }
      value = f;
    }
    // A FLOAT is rounded to 32 bits but written with the digits of its widened value: "0.1"
    // becomes 0.10000000149011612.
    appendFloatText(out, value, 64);
    return true;
  }

  std::string_view rest_;
  bool escapes_;
};

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

convertedValue oceanChoiceValue(std::string_view text, const fieldType& field) {
  if (!field.oceanChoices) return refused();
  const std::vector<std::string>& members = field.oceanChoices->members;
  if (field.parts.name == "ENUM") {
    // Refused even if the type lists an empty member.
    if (text.empty()) return refused();
    for (const std::string& m : members)
      if (m == text) return accepted(prefixed("enum:", text), std::string(text));
    return refused();
  }
  if (field.parts.name != "SET") return refused();
  // An empty member could not be told from a stray comma: with it excluded, "a," fails on its
  // empty last part.
  for (const std::string& m : members)
    if (m.empty()) return refused();
  if (!text.empty()) {
    std::size_t next = 0;  // members before it are used up
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      const std::string_view part = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
      while (next < members.size() && members[next] != part) ++next;
      if (next == members.size()) return refused();
      // Moving past the match enforces declaration order without repeats: for members a, b, c,
      // "a,c" passes while "c,a" and "a,a" fail.
      ++next;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return accepted(prefixed("set:", text), std::string(text));
}

convertedValue oceanCollectionValue(std::string_view text, const oceanCollectionType& type, bool textEscapes) {
  if (!validUTF8(text)) return refused();
  collectionReader reader(text, textEscapes);
  std::string canonical;
  // The top value may not be NULL, and only blanks may follow it.
  if (!reader.value(type, false, canonical) || !reader.finished()) return refused();
  // Copies the canonical text, so it has to come before the move into the argument.
  std::string key = prefixed("ob:", canonical);
  return accepted(std::move(key), std::move(canonical));
}

convertedValue oceanBitmapValue(std::string_view text) {
  if (!text.empty()) {
    std::size_t start = 0;
    bool first = true;
    std::uint64_t previous = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      const std::string_view part = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
      // Leading zeros are refused, so a number has a single spelling; together with the ascending
      // order below, a set of numbers has a single text and can serve as its own key.
      if (part.empty() || part.size() > 20 || (part.size() > 1 && part[0] == '0')) return refused();
      unsigned __int128 v = 0;
      for (char c : part) {
        if (!asciiDigit(c)) return refused();
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      // Twenty digits can pass 2^64 - 1, which is 18446744073709551615, so the sum is held in 128
      // bits until this test.
      if (v > std::numeric_limits<std::uint64_t>::max()) return refused();
      const auto value = static_cast<std::uint64_t>(v);
      // The flag lets a leading 0 through, which would otherwise fail against the initial previous
      // value of 0.
      if (!first && value <= previous) return refused();
      first = false;
      previous = value;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // An empty text skips the loop and is accepted as a bitmap without members.
  return accepted(prefixed("ob-bitmap:", text), oceanBitmapArgument{std::string(text)});
}

}  // namespace velk::types
