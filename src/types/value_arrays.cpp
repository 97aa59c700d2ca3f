// PostgreSQL-family array values. One reader walks the server's array text
// once, converting each element by its element type and building the key
// and the converted text together. Nesting is at most six levels deep, so
// the reader's descent per level stays shallow.
#include "types/value_arrays.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"
#include "base/unicode.h"
#include "types/field_compatibility.h"
#include "types/field_kinds.h"
#include "types/kingbase_types.h"
#include "types/value.h"
#include "types/value_binary.h"
#include "types/value_internal.h"
#include "types/value_intervals.h"
#include "types/value_kingbase.h"
#include "types/value_ranges.h"
#include "types/value_times.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {

// Writes a text in quotes for an array key. Quotes and backslashes inside are escaped, so an
// element cannot imitate the quotes, commas or braces around it, and different elements cannot
// produce the same key.
void appendQuotedKeyText(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = utf8SequenceAt(text, i, cp);
    if (len == 0) {  // not reached: element texts are valid UTF-8
      cp = 0xFFFD;
      len = 1;
    }
    const std::string_view raw = text.substr(i, len);
    i += len;
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
      case ' ': out.push_back(' '); continue;
      default: break;
    }
    // The remaining ASCII control characters get two hex digits: 0x1F becomes \x1f.
    if (cp < 0x20 || cp == 0x7F) {
      out.append("\\x");
      out.push_back(hex[cp >> 4]);
      out.push_back(hex[cp & 15]);
      continue;
    }
    if (cp >= 0x21 && cp < 0x7F) {
      out.append(raw);
      continue;
    }
    // Letters, marks, numbers, punctuation and symbols as they are, by the
    // categories of the pinned ICU.
    const std::uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(cp)));
    // u_charType returns a category number, and U_MASK turns it into the single bit these group
    // masks are built from.
    if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) {
      out.append(raw);
      continue;
    }
    const int digits = cp < 0x10000 ? 4 : 8;
    out.append(cp < 0x10000 ? "\\u" : "\\U");
    for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(cp >> (4 * k)) & 15]);
  }
  out.push_back('"');
}

namespace {

// Six is also PostgreSQL's own limit on array dimensions. This constant bounds the recursion of
// readArray, the next one the number of bounds in the prefix.
constexpr int kMaxDepth = 6;
constexpr int kMaxBounds = 6;

struct arrayBound {
  std::int64_t lower = 0;
  std::int64_t length = 0;
};

// Reads a bound and leaves out unchanged on failure. At most ten digits are accepted, so the
// 64-bit sum cannot overflow before the range test. Longer texts are refused even if the extra
// digits are leading zeros.
bool readInt32(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (!asciiDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < -2147483648LL || v > 2147483647LL) return false;
  out = v;
  return true;
}

// Elements are always written in quotes, so the text NULL stays apart from the bare NULL of a
// missing element, and delimiters, braces and blanks need no escaping.
void appendQuotedPiece(std::string& out, std::string_view piece) {
  out.push_back('"');
  for (char c : piece) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

bool openGaussRawOrBlob(const fieldType& f) {
  return f.engine == Engine::openGauss && (f.parts.name == "RAW" || f.parts.name == "BLOB");
}

// A negative size means no limit. A fixed-length field needs exactly its size, since bytes are not
// padded here.
bool bytesFit(std::size_t count, const fieldType& f) {
  if (f.size < 0) return true;
  const auto n = static_cast<std::int64_t>(count);
  return n <= f.size && (!f.fixed || n == f.size);
}

// Walks the text once with the position at_, from read through readBounds, readArray and
// readElement. Each step starts where the previous one stopped, and any false ends the whole read.
// White space is not skipped, so the second element of {a, b} begins with a blank. Source and
// target are held by reference and must outlive the reader.
class arrayReader {
 public:
  arrayReader(std::string_view text, const fieldType& source, const fieldType& target)
      : text_(text), source_(source), target_(target), delimiter_(source.parts.name == "BOX" ? ';' : ',') {}

  bool read(convertedArray& out) {
    std::vector<arrayBound> bounds;
    if (!readBounds(bounds)) return false;
    // Copies the bounds prefix including "=", or nothing without one, so the converted text keeps
    // its lower bounds.
    out.text.assign(text_.substr(0, at_));
    // The body is collected apart because the key begins with the dimensions, which are known only
    // after the whole array has been read.
    std::string body;
    std::vector<std::int64_t> counts;
    if (!readArray(1, body, out.text, counts)) return false;
    if (at_ != text_.size()) return false;
    // Declared lengths must match what was read: [1:3]={a,b} declares 3 but has 2 elements and is
    // refused.
    if (!bounds.empty()) {
      if (bounds.size() != counts.size()) return false;
      for (std::size_t d = 0; d < bounds.size(); ++d)
        if (bounds[d].length != counts[d]) return false;
    }
    out.key.assign("array:");
    for (std::size_t d = 0; d < counts.size(); ++d) {
      // Missing bounds count as starting at 1, so {a,b} and [1:2]={a,b} share a key. For text
      // elements it is array:1:2;{"s:a","s:b"}, while [0:1]={a,b} begins with array:0:2; and
      // differs.
      out.key.append(std::to_string(bounds.empty() ? 1 : bounds[d].lower));
      out.key.push_back(':');
      out.key.append(std::to_string(counts[d]));
      out.key.push_back(';');
    }
    out.key.append(body);
    out.ok = true;
    return true;
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }

  bool readBounds(std::vector<arrayBound>& bounds) {
    while (more() && peek() == '[') {
      if (static_cast<int>(bounds.size()) == kMaxBounds) return false;
      const std::size_t close = text_.find(']', at_);
      if (close == std::string_view::npos) return false;
      const std::string_view inside = text_.substr(at_ + 1, close - at_ - 1);
      const std::size_t colon = inside.find(':');
      if (colon == std::string_view::npos) return false;
      std::int64_t lower = 0, upper = 0;
      if (!readInt32(inside.substr(0, colon), lower) || !readInt32(inside.substr(colon + 1), upper) || upper < lower)
        return false;
      // The length of a full 32-bit range is 2^32, which is why bounds are kept in 64 bits.
      bounds.push_back({lower, upper - lower + 1});
      at_ = close + 1;
    }
    if (bounds.empty()) return true;
    if (!more() || peek() != '=') return false;
    ++at_;
    return true;
  }

  // Reads one brace level and calls itself for nested ones, appending to key and converted on the
  // way. On success counts holds this level's item count followed by those of the levels below:
  // {{a,b},{c,d},{e,f}} gives 3, 2. On failure both strings are left half written.
  bool readArray(int depth, std::string& key, std::string& converted, std::vector<std::int64_t>& counts) {
    if (depth > kMaxDepth || !more() || peek() != '{') return false;
    ++at_;
    key.push_back('{');
    converted.push_back('{');
    if (more() && peek() == '}') {
      ++at_;
      key.push_back('}');
      converted.push_back('}');
      counts.assign(1, 0);
      return true;
    }
    if (!more()) return false;
    // The first item decides whether this level holds arrays or elements. Mixtures such as {a,{b}}
    // are refused in the loop.
    const bool nested = peek() == '{';
    std::int64_t items = 0;
    std::vector<std::int64_t> inner, first;
    while (true) {
      if (!more()) return false;
      if ((peek() == '{') != nested) return false;
      if (nested) {
        inner.clear();
        if (!readArray(depth + 1, key, converted, inner)) return false;
        // An empty array is allowed only at the outermost level, so {{},{}} is refused. inner has
        // an entry here because a successful readArray always fills counts.
        if (inner[0] == 0) return false;
        // The first sub-array sets the shape and the others must equal it at every depth, which
        // refuses ragged input such as {{a,b},{c}}.
        if (items == 0) first = inner;
        else if (inner != first) return false;
      } else if (!readElement(key, converted)) {
        return false;
      }
      ++items;
      if (!more()) return false;
      if (peek() == delimiter_) {
        ++at_;
        // The key uses a comma whatever the delimiter, while the converted text keeps the one it
        // was read with.
        key.push_back(',');
        converted.push_back(delimiter_);
        continue;
      }
      if (peek() != '}') return false;
      ++at_;
      key.push_back('}');
      converted.push_back('}');
      break;
    }
    counts.assign(1, items);
    counts.insert(counts.end(), first.begin(), first.end());
    return true;
  }

  // Unescapes one element into element_, converts it and appends both forms. The caller must have
  // checked that a character is left, since peek does not.
  bool readElement(std::string& key, std::string& converted) {
    element_.clear();
    bool isNull = false;
    if (peek() == '"') {
      ++at_;
      while (true) {
        if (!more()) return false;
        const char c = text_[at_++];
        if (c == '"') break;
        if (c == '\\') {
          if (!more()) return false;
          element_.push_back(text_[at_++]);
        } else {
          element_.push_back(c);
        }
      }
      // Only a delimiter or closing brace may follow the closing quote, so "a"b is refused.
      if (!more() || (peek() != '}' && peek() != delimiter_)) return false;
    } else {
      bool escaped = false;
      while (true) {
        if (!more()) return false;
        const char c = peek();
        if (c == delimiter_ || c == '}') break;
        ++at_;
        if (c == '\\') {
          if (!more()) return false;
          element_.push_back(text_[at_++]);
          escaped = true;
        } else if (c == '{' || c == '"') {
          return false;
        } else {
          element_.push_back(c);
        }
      }
      // An empty string has to be quoted. This refuses {a,,b} and the trailing comma in {a,}.
      if (element_.empty()) return false;
      // Only an unquoted NULL without a backslash means null, in any ASCII case. Both "NULL" in
      // quotes and \NULL are the four-letter text.
      isNull = !escaped && equalFoldASCII(element_, "NULL");
    }
    if (isNull) {
      key.append("NULL");
      converted.append("NULL");
      return true;
    }
    convertedArray piece = pgArrayElement(element_, source_, target_);
    if (!piece.ok) return false;
    appendQuotedKeyText(key, piece.key);
    appendQuotedPiece(converted, piece.text);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  const fieldType& source_;
  const fieldType& target_;
  char delimiter_;
  std::string element_;
};

// Reclassifies the type with no dimensions, because the array's own kind says nothing about how to
// convert an element.
fieldType elementField(const fieldType& array) {
  typeParts parts = array.parts;
  parts.dimensions = 0;
  return classifyParts(parts, array.engine);
}

convertedArray refusedArray() { return {}; }

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

// Decodes both bytea notations: hex after \x, otherwise the escape form, in which a doubled
// backslash is one backslash and a backslash with three octal digits is one byte. \101 gives 64 +
// 1 = 65, the letter A.
std::optional<std::string> pgArrayBytea(std::string_view text) {
  if (text.starts_with("\\x")) return hexDecode(text.substr(2));
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      bytes.push_back(text[i++]);
      continue;
    }
    // Tested before the length check below, because a doubled backslash at the end of the text has
    // only two characters.
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      i += 2;
      continue;
    }
    if (i + 3 >= text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
      if (text[k] < '0' || text[k] > '7') return std::nullopt;
      value = value * 8 + (text[k] - '0');
    }
    // Three octal digits reach 511, but a byte ends at 255, so \400 is refused.
    if (value > 0377) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
    i += 4;
  }
  return bytes;
}

// The source type decides how the element is read, the target type how it is written, and the
// bytes must fit both. The key is built from the bytes, so notations do not matter: \x0aff has the
// key x:Cv8= and becomes 0AFF for an openGauss RAW target.
convertedArray pgArrayBinaryElement(std::string_view element, const fieldType& source, const fieldType& target) {
  std::optional<std::string> bytes;
  if (kingbaseBinaryField(source)) bytes = parseKingbaseBinary(element);
  else if (openGaussRawOrBlob(source)) bytes = hexDecode(element);
  else bytes = pgArrayBytea(element);
  if (!bytes || !bytesFit(bytes->size(), source) || !bytesFit(bytes->size(), target)) return refusedArray();
  convertedArray out;
  out.key = prefixed("x:", base64Encode(*bytes));
  if (kingbaseBinaryField(target)) out.text = kingbaseBinaryText(*bytes);
  else if (openGaussRawOrBlob(target)) out.text = hexEncodeUpper(*bytes);
  else out.text = "\\x" + hexEncode(*bytes);
  out.ok = true;
  return out;
}

// Converts one unescaped, non-null element. The special cases come first. All other types take
// their key from convertCell with the source type and keep their text, without consulting the
// target.
convertedArray pgArrayElement(std::string_view element, const fieldType& source, const fieldType& target) {
  convertedArray out;
  const std::string& name = source.parts.name;
  if (source.kind == ValueKind::pgChar) {
    auto byte = charCellValue(cellView{cellView::Kind::string, false, element});
    if (!byte.ok) return refusedArray();
    const std::int64_t value = std::get<pgCharArgument>(byte.argument).value;
    // The byte travels as an integer, so the target type must accept that number and also supplies
    // the key. A byte of 65 is written as the text 65.
    convertedValue integer = valueFor(json::Value(value), target);
    if (!integer.ok) return refusedArray();
    out.key = std::move(integer.key);
    out.text = std::to_string(value);
    out.ok = true;
    return out;
  }
  // These types are keyed by their exact text, so two documents that differ only in white space
  // have different keys.
  if (name == "JSON" || name == "PG_CATALOG.JSON" || name == "SYS.JSON") {
    out.key.assign(element);
    out.text.assign(element);
    out.ok = true;
    return out;
  }
  if (source.kind == ValueKind::binary) return pgArrayBinaryElement(element, source, target);
  std::string replaced;
  if (source.kind == ValueKind::timestampZone) {
    auto at = parsePGInstant(element, source.engine == Engine::kingbaseES);
    if (!at) return refusedArray();
    appendCanonicalInstant(replaced, *at);
    // element now views replaced, which is declared outside this branch so that it is still alive
    // when convertCell and the final assign read it.
    element = replaced;
  } else if (name == "NUMRANGE" || name == "TSTZRANGE" || intervalTypeName(name)) {
    convertedValue v = intervalTypeName(name) ? pgIntervalValue(element) : portableRangeValue(element, source);
    if (!v.ok) return refusedArray();
    out.key = std::move(v.key);
    out.text = std::get<std::string>(v.argument);
    out.ok = true;
    return out;
  }
  convertedValue v;
  convertCell(cellView{cellView::Kind::string, false, element}, source, v);
  if (!v.ok) return refusedArray();
  out.key = std::move(v.key);
  out.text.assign(element);
  out.ok = true;
  return out;
}

convertedArray pgArrayWireValue(std::string_view text, const fieldType& sourceElement, const fieldType& targetElement) {
  convertedArray out;
  arrayReader reader(text, sourceElement, targetElement);
  // A failed read may leave partial text in out, so a fresh refused record is returned instead.
  if (!reader.read(out)) return refusedArray();
  return out;
}

convertedArray pgArrayValueFor(std::string_view text, const fieldType& source, const fieldType& target) {
  if (kingbaseCompatibilityBitArray(source) || kingbaseCompatibilityBitArray(target)) {
    if (!compatibleFields(source, target)) return refusedArray();
    convertedValue bits = kingbaseBitArrayValue(text);
    if (!bits.ok) return refusedArray();
    convertedArray out;
    // The text must be copied before the next line moves the key away.
    out.text = bits.key;
    out.key = std::move(bits.key);
    out.ok = true;
    return out;
  }
  fieldType sourceElement = elementField(source);
  const fieldType targetElement = elementField(target);
  const std::string& sn = source.parts.name;
  const std::string& tn = target.parts.name;
  // An associative array gets past this point only when empty.
  if (source.engine == Engine::kingbaseES && sn == "PG_CATALOG.ASSOCIATIVE_ARRAY" && text != "{}")
    return refusedArray();
  const bool ocean = source.engine == Engine::oceanBase || target.engine == Engine::oceanBase;
  if (!ocean &&
      ((sn == "GTSVECTOR" && tn == "GTSVECTOR") ||
       (sn == "LINE" && tn == "LINE" && source.engine == Engine::openGauss && target.engine == Engine::kingbaseES) ||
       (sn == tn && nullElementCatalogType(sn, source.engine) && nullElementCatalogType(tn, target.engine)))) {
    // Makes convertCell refuse every element that is not null, so these types pass only as empty
    // arrays or arrays of NULL.
    sourceElement.kind = ValueKind::unsupported;
    return pgArrayWireValue(text, sourceElement, targetElement);
  }
  if (source.engine == Engine::oceanBase) return refusedArray();
  // Checked before reading, so with an unsupported element type even {} is refused, unlike in the
  // branch above.
  if (sourceElement.kind == ValueKind::unsupported || sourceElement.kind == ValueKind::none) return refusedArray();
  return pgArrayWireValue(text, sourceElement, targetElement);
}

convertedValue pgArrayValue(std::string_view text, const fieldType& field) {
  // Handled before pgArrayValueFor, which would keep only the key of a bit array and lose the
  // argument kingbaseBitArrayValue builds.
  if (kingbaseCompatibilityBitArray(field)) return kingbaseBitArrayValue(text);
  // Source and target are the same field, so the text is normalised within one type rather than
  // translated.
  convertedArray array = pgArrayValueFor(text, field, field);
  if (!array.ok) return refused();
  return accepted(std::move(array.key), std::move(array.text));
}

}  // namespace velk::types
