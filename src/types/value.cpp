// The dispatch over the value kinds and the conversions of the plain scalar
// kinds: booleans, years, floats, texts, UUIDs, dates, enums, protected
// markers and the KingbaseES native scalars.
#include "types/value.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "domain/records.h"
#include "types/catalog_reference_sql.h"
#include "types/ocean_collection_types.h"
#include "types/opengauss_types.h"
#include "types/type_text.h"
#include "types/value_arrays.h"
#include "types/value_binary.h"
#include "types/value_internal.h"
#include "types/value_intervals.h"
#include "types/value_json.h"
#include "types/value_kingbase.h"
#include "types/value_numbers.h"
#include "types/value_ocean.h"
#include "types/value_opengauss.h"
#include "types/value_times.h"

namespace velk::types {
namespace valuecodec {

// True for valid UTF-8 without a zero byte. Converters reached after this check may rely on both.
bool cleanText(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Eight ASCII bytes at a time: no high bit set and no zero byte.
    if (i + 8 <= n) {
      // Copied with memcpy because text.data() + i need not be aligned for a 64-bit read.
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if ((w & highs) == 0) {
        // Subtracting 1 from a zero byte borrows and sets its high bit, while bytes 01 to 7F keep
        // theirs clear unless a zero byte below them borrowed. The result is therefore nonzero
        // exactly when the word holds a zero byte.
        if (((w - ones) & ~w & highs) != 0) return false;
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == 0) return false;
      ++i;
      continue;
    }
    char32_t cp;
    // A word with a non-ASCII byte is walked one character at a time, and the word test is tried
    // again after each character.
    const std::size_t len = utf8SequenceAt(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

constexpr std::string_view kProtectedEmpty = "空密态值";

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Clears only ok. Key and argument may still hold parts of this or an earlier cell, so callers
// must test ok first.
void refuse(convertedValue& out) { out.ok = false; }

// Replaces the whole record, storage included. The Into functions write into the existing buffers
// instead, which is what lets repeated cells avoid allocations.
void take(convertedValue& out, convertedValue&& converted) { out = std::move(converted); }

// Accepts 0 and 1901 to 2155, with an optional sign and leading zeros. The key is printed from the
// number, so "2024", "+2024" and "02024" all give "y:2024". A negative year fails the range test,
// while "-0" counts as 0.
void yearInto(std::string_view text, convertedValue& out) {
  std::string_view digits = text;
  const bool negative = typetext::takeSign(digits);
  if (digits.empty()) return refuse(out);
  long value = 0;
  for (char c : digits) {
    if (!asciiDigit(c)) return refuse(out);
    // Stops accumulating at six digits, so a text of any length cannot overflow. The value then
    // stays at 100000 or more and fails the range test, while the loop still checks that the
    // remaining characters are digits.
    if (value < 100000) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value != 0 && (value < 1901 || value > 2155)) return refuse(out);
  char buffer[16];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.key.assign("y:").append(buffer, r.ptr);
  out.argument = std::int64_t{value};
  out.ok = true;
}

// A plain decimal that is already the float text of its value: at most 15
// significant digits (6 at 32 bits), which every binary float of the width
// tells apart, so they are the shortest digits that read back; a first
// digit from 10^-4 to below 10^6; no trailing fraction zeros. Its value is
// the digits over a power of ten, both exact, so one division rounds it
// right. False leaves the text to the general path.
bool canonicalFloat(std::string_view text, int width, double& value) {
  // 10^22 is the largest power of ten a double holds exactly. The index stays in range because
  // fractions longer than 18 digits are turned away below.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  const std::size_t intStart = i;
  while (i < text.size() && asciiDigit(text[i])) ++i;
  const std::size_t intDigits = i - intStart;
  // Seven or more integer digits and leading zeros as in "007" go to the general path, since their
  // text may differ from the one appendFloatText writes.
  if (intDigits == 0 || intDigits > 6 || (intDigits > 1 && text[intStart] == '0')) return false;
  std::size_t fraction = 0;
  if (i < text.size()) {
    // Rejects "1.50" here, and "1." just below, because neither is the shortest spelling of its
    // value.
    if (text[i] != '.' || text.back() == '0') return false;
    const std::size_t fracStart = ++i;
    while (i < text.size() && asciiDigit(text[i])) ++i;
    if (i != text.size() || i == fracStart) return false;
    fraction = i - fracStart;
    if (fraction > 18) return false;
  }
  std::uint64_t mantissa = 0;
  std::size_t significant = 0;
  for (std::size_t k = intStart; k < text.size(); ++k) {
    if (text[k] == '.') continue;
    // May wrap from 20 digits on, but by then significant is far above 15 and the text is rejected
    // below.
    mantissa = mantissa * 10 + static_cast<unsigned>(text[k] - '0');
    // Leading zeros do not count: "0.0012" has the mantissa 12 and two significant digits.
    if (mantissa != 0) ++significant;
  }
  // Zero takes the general path, which also removes the sign of a negative zero.
  if (mantissa == 0) return false;
  // Trailing integer zeros ("100") are not significant.
  for (std::uint64_t m = mantissa; fraction == 0 && m % 10 == 0; m /= 10) --significant;
  const bool wholeZero = intDigits == 1 && text[intStart] == '0';
  // "0.0001" has 4 fraction digits and 1 significant one, and 4 > 4 is false, so it stays.
  // "0.00001" gives 5 > 4 and leaves.
  if (wholeZero && fraction > significant + 3) return false;  // below 10^-4
  if (significant > (width == 32 ? 6u : 15u)) return false;
  if (width == 32) {
    // Divides in float so that the result is rounded once. Dividing in double and narrowing
    // afterwards would round twice. The checks above leave at most 9 fraction digits here, and
    // that power of ten is exact in a float.
    value = static_cast<double>(static_cast<float>(mantissa) / static_cast<float>(kPowers[fraction]));
  } else {
    value = static_cast<double>(mantissa) / kPowers[fraction];
  }
  if (negative) value = -value;
  return true;
}

// Tries the cheap canonical reading first and falls back to a full parse. Both paths must produce
// the same key for the same number: "1.5" is taken as it stands, while "1.50" is parsed and
// written again by appendFloatText.
void floatInto(std::string_view text, const fieldType& field, convertedValue& out) {
  const int width = field.size == 32 ? 32 : 64;
  double value = 0;
  if (canonicalFloat(text, width, value)) {
    if (field.isUnsigned && value < 0) return refuse(out);
    out.key.assign("f:").append(text);
    out.argument = value;
    out.ok = true;
    return;
  }
  if (!readFloat(text, width, value)) return refuse(out);
  // A NaN differs from itself, and an infinity minus itself is a NaN, which compares unequal to 0.
  if (value != value || value - value != 0) return refuse(out);  // NaN, infinities
  if (field.isUnsigned && value < 0) return refuse(out);
  // Not a no-op: -0.0 equals 0, so the assignment replaces it with +0.0 and "-0" gets the key of
  // "0". The unsigned test above lets -0.0 through, as it is not below 0.
  if (value == 0) value = 0;  // negative zero
  out.key.assign("f:");
  appendFloatText(out.key, value, width);
  out.argument = value;
  out.ok = true;
}

// Takes real booleans and the spellings 1, t, true, 0, f and false in any ASCII case. Anything
// else, such as "yes" or "1.0", is refused rather than treated as false.
void booleanInto(const cellView& cell, convertedValue& out) {
  bool truth;
  if (cell.kind == cellView::Kind::boolean) {
    truth = cell.truth;
  } else if (!cell.scalar()) {
    return refuse(out);
  } else if (equalFoldASCII(cell.text, "1") || equalFoldASCII(cell.text, "t") || equalFoldASCII(cell.text, "true")) {
    truth = true;
  } else if (equalFoldASCII(cell.text, "0") || equalFoldASCII(cell.text, "f") || equalFoldASCII(cell.text, "false")) {
    truth = false;
  } else {
    return refuse(out);
  }
  out.key.assign(truth ? "b:true" : "b:false");
  out.argument = truth;
  out.ok = true;
}

convertedValue kingbaseNativeValue(std::string_view text, const fieldType& field) {
  // convertCell calls this before its own cleanText check, so the check has to be made here.
  if (!cleanText(text)) return refused();
  const std::string& name = field.parts.name;
  if (name == "SYS.BIT") return kingbaseCompatibilityBitValue(text, field.parts);
  if (name == "REGNAMESPACE") return kingbaseNamespaceValue(text);
  if (name == "NAME" || name == "HASH16" || name == "INT2VECTOR") {
    nativeTextValue native = pgNativeTextValue(text, name);
    if (!native.ok) return refused();
    return accepted(std::move(native.key), std::move(native.argument));
  }
  // The remaining names have no normal form here: the key is the exact text, so two spellings of
  // one value count as different.
  return accepted(prefixed("kingbase:", text), std::string(text));
}

// Accepts the marker text alone and binds the bytea hex prefix with no digits after it, which
// PostgreSQL reads as an empty byte string.
convertedValue protectedEmptyValue(const cellView& cell) {
  if (!cell.scalar() || cell.text != kProtectedEmpty) return refused();
  return accepted(std::string(kProtectedEmpty), std::string("\\x"));
}

// Checks the length, then keys and binds the text. A negative size means no limit. The limit
// counts characters unless the length unit is BYTE: "ééé" is 6 bytes, so with size 4 it passes as
// 3 characters but is refused under BYTE.
void textInto(std::string_view text, const fieldType& field, convertedValue& out) {
  // No text has more characters than bytes.
  if (field.size >= 0 && static_cast<std::uint64_t>(text.size()) > static_cast<std::uint64_t>(field.size)) {
    std::size_t length = text.size();
    if (field.parts.lengthUnit != "BYTE") {
      length = 0;
      // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per code
      // point. This relies on the text being valid UTF-8.
      for (char c : text) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(field.size)) return refuse(out);
  }
  std::string_view keyed = text;
  // Trailing blanks of a fixed-length field do not distinguish values, so "ab" and "ab  " share
  // the key "s:ab". The argument keeps the blanks, and they counted towards the length above.
  if (field.fixed) {
    while (!keyed.empty() && keyed.back() == ' ') keyed.remove_suffix(1);
  }
  out.key.assign("s:").append(keyed);
  textArgument(out.argument).assign(text);
  out.ok = true;
}

// The key is lower-cased so that both spellings of a digit compare equal, while the argument keeps
// the text as given. The size test must come first because the hyphen tests index up to position
// 23.
void uuidInto(std::string_view text, convertedValue& out) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return refuse(out);
  out.key.resize(38);
  char* key = out.key.data();
  key[0] = 'u';
  key[1] = ':';
  // Collects all digit results with a bitwise or: a single negative result leaves the sign bit
  // set, so one test after the loop is enough.
  int bad = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    // The hyphens are checked above; every other character is a digit.
    if (i != 8 && i != 13 && i != 18 && i != 23) bad |= hexDigitValue(c);
    key[i + 2] = lowerASCII(c);
  }
  if (bad < 0) return refuse(out);
  textArgument(out.argument).assign(text);
  out.ok = true;
}

// The ten-byte length test keeps longer and shorter spellings out, since the text itself becomes
// the key. Year 0 is refused even if readDate accepts it.
void dateInto(std::string_view text, convertedValue& out) {
  CivilDate d;
  if (text.size() != 10 || !readDate(text, d) || d.year < 1) return refuse(out);
  out.key.assign("d:").append(text);
  textArgument(out.argument).assign(text);
  out.ok = true;
}

}  // namespace

// Sorts a JSON value into the cell kinds convertCell knows. The cell's text is a view, so the
// value must outlive the cell.
cellView cellOf(const json::Value& value) {
  cellView cell;
  switch (value.kind()) {
    case json::Value::Kind::null: break;
    case json::Value::Kind::boolean:
      cell.kind = cellView::Kind::boolean;
      cell.truth = value.asBool();
      break;
    case json::Value::Kind::number:
      cell.kind = cellView::Kind::number;
      cell.text = value.asNumberText();
      break;
    case json::Value::Kind::string:
      cell.kind = cellView::Kind::string;
      cell.text = value.asString();
      break;
    case json::Value::Kind::array:
    case json::Value::Kind::object: cell.kind = cellView::Kind::container; break;
  }
  return cell;
}

// An absent value and a null both give the null cell, so they convert to the same key.
cellView cellOf(const domain::RowValue& value) {
  cellView cell;
  switch (value.kind) {
    case domain::RowValue::Kind::absent:
    case domain::RowValue::Kind::null: break;
    case domain::RowValue::Kind::boolean:
      cell.kind = cellView::Kind::boolean;
      cell.truth = value.boolean;
      break;
    case domain::RowValue::Kind::number:
      cell.kind = cellView::Kind::number;
      cell.text = value.text;
      break;
    case domain::RowValue::Kind::string:
      cell.kind = cellView::Kind::string;
      cell.text = value.text;
      break;
    // Carries no text, so a converter that needs text refuses it. A field of kind json takes its
    // document from a string cell.
    case domain::RowValue::Kind::json: cell.kind = cellView::Kind::container; break;
  }
  return cell;
}

// Dispatches in three stages: null, then the kinds that judge the cell themselves, then the kinds
// that need a clean string. A new kind belongs in the first switch if it accepts number or boolean
// cells, otherwise in the second, where the text has already been checked.
void convertCell(const cellView& cell, const fieldType& field, convertedValue& out) {
  // Comes before any look at the field, so null converts for every kind, even an unsupported one.
  // Whether the column allows null is not decided here.
  if (cell.kind == cellView::Kind::null) {
    out.key.assign("null");
    out.argument = std::monostate{};
    out.ok = true;
    return;
  }
  const ValueKind kind = field.kind;
  if (kind == ValueKind::integer || kind == ValueKind::decimal) {
    if (!cell.scalar()) return refuse(out);
    return numericInto(cell.text, field, "n:", out);
  }

  switch (kind) {
    case ValueKind::year: return cell.scalar() ? yearInto(cell.text, out) : refuse(out);
    case ValueKind::floatingPoint: return cell.scalar() ? floatInto(cell.text, field, out) : refuse(out);
    case ValueKind::boolean: return booleanInto(cell, out);
    case ValueKind::kingbaseNative:
      return cell.scalar() ? take(out, kingbaseNativeValue(cell.text, field)) : refuse(out);
    case ValueKind::pgProtectedEmpty: return take(out, protectedEmptyValue(cell));
    case ValueKind::pgChar: return take(out, charCellValue(cell));
    case ValueKind::pgCharArray:
      // A cell that is not scalar is passed on as an empty text, leaving the decision to the
      // converter.
      return take(out, pgCatalogCharArrayValue(cell.scalar() ? cell.text : std::string_view(), field));
    default: break;
  }

  // From here on a number cell is refused too: the JSON number 5 does not convert for a text
  // field, but the string "5" does.
  if (cell.kind != cellView::Kind::string || !cleanText(cell.text)) return refuse(out);
  const std::string_view text = cell.text;
  switch (kind) {
    case ValueKind::bit: return take(out, bitValue(text, field));
    case ValueKind::date: return dateInto(text, out);
    case ValueKind::json: return jsonInto(text, field, true, out);
    case ValueKind::text: return textInto(text, field, out);
    case ValueKind::uuid: return uuidInto(text, out);
    case ValueKind::binary: return binaryInto(text, field, out);
    case ValueKind::pgEnum: return take(out, pgEnumValue(text, field));
    case ValueKind::nativeText: return take(out, nativeTextFieldValue(text, field));
    case ValueKind::spatial: return take(out, oceanSpatialValue(text, field.parts.name));
    case ValueKind::timestamp:
    case ValueKind::timestampZone: return timestampInto(text, field, out);
    case ValueKind::time:
    case ValueKind::timeZone: return take(out, timeValue(text, field));
    case ValueKind::pgCatalogReference: return take(out, pgCatalogReferenceValue(text, field));
    case ValueKind::array: return take(out, pgArrayValue(text, field));
    case ValueKind::oceanBitmap: return take(out, oceanBitmapValue(text));
    case ValueKind::oceanChoice: return take(out, oceanChoiceValue(text, field));
    case ValueKind::oceanCollection:
      // The pointer test protects the dereferences here and in the next return. A collection that
      // needs exact floats is refused unless the field says they are available.
      if (!field.oceanCollection || (field.oceanCollection->needsExactFloat() && !field.oceanExactFloat))
        return refuse(out);
      return take(out, oceanCollectionValue(text, *field.oceanCollection, field.oceanTextEscapes));
    case ValueKind::pgSparseVector: return take(out, openGaussSparseValue(text, field));
    // Kinds without a case end here. The array reader depends on this when it marks an element
    // type unsupported so that only NULL elements pass.
    default: return refuse(out);
  }
}

}  // namespace valuecodec

using namespace valuecodec;

std::optional<std::string_view> scalarText(const json::Value& value) {
  if (value.isString()) return std::string_view(value.asString());
  if (value.isNumber()) return std::string_view(value.asNumberText());
  return std::nullopt;
}

// Labels are compared byte for byte, so case matters. A field without loaded type information
// refuses every text.
convertedValue pgEnumValue(std::string_view text, const fieldType& field) {
  if (!field.pgType) return refused();
  for (const std::string& label : field.pgType->labels) {
    if (label == text) return accepted(prefixed("enum:", text), std::string(text));
  }
  return refused();
}

convertedValue valueFor(const json::Value& value, const fieldType& field) {
  convertedValue out;
  convertCell(cellOf(value), field, out);
  return out;
}

convertedValue valueFor(const domain::RowValue& value, const fieldType& field) {
  convertedValue out;
  convertCell(cellOf(value), field, out);
  return out;
}

void valueFor(const json::Value& value, const fieldType& field, convertedValue& out) {
  convertCell(cellOf(value), field, out);
}

void valueFor(const domain::RowValue& value, const fieldType& field, convertedValue& out) {
  convertCell(cellOf(value), field, out);
}

}  // namespace velk::types
