// Byte strings, bit strings, OceanBase geometries and the values carried as
// the server's own text.
#include "types/value_binary.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "types/kingbase_types.h"
#include "types/opengauss_types.h"
#include "types/pg_type_names.h"
#include "types/type_text.h"
#include "types/value.h"
#include "types/value_internal.h"
#include "types/value_intervals.h"
#include "types/value_kingbase.h"
#include "types/value_opengauss.h"
#include "types/value_ranges.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Binary digits without leading zeros ("0" for zero).
void appendBinary(std::string& out, std::uint64_t value) {
  // Zero has no set bit for the search below to stop at, so it is written here as a single digit.
  if (value == 0) {
    out.push_back('0');
    return;
  }
  // The highest set bit decides the length: for 5 the search stops at bit 2 and the loop writes
  // 101.
  int top = 63;
  while (((value >> top) & 1) == 0) --top;
  for (int b = top; b >= 0; --b) out.push_back(((value >> b) & 1) ? '1' : '0');
}

// A hexadecimal number with an optional sign; a nonzero negative is refused.
bool hexToBinary(std::string_view text, std::string& out) {
  const bool negative = typetext::takeSign(text);
  if (text.empty()) return false;
  bool leading = true;
  for (char c : text) {
    const int v = hexDigitValue(c);
    if (v < 0) return false;
    // Each digit gives four bits, high bit first, and zeros are skipped until the first one, so 0A
    // becomes 1010 and 1F becomes 11111.
    for (int b = 3; b >= 0; --b) {
      const bool one = (v >> b) & 1;
      if (leading && !one) continue;
      leading = false;
      out.push_back(one ? '1' : '0');
    }
  }
  // No set bit was met, so the number is zero and a minus sign does no harm: -0 gives 0.
  if (leading) {
    out.push_back('0');
    return true;
  }
  return !negative;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

bool intervalTypeName(std::string_view name) { return among(intervalNames, name); }

// The last two names count for both engines, the others for one engine each. Names are compared
// exactly, with the quotes as part of the text.
bool nullElementCatalogType(std::string_view name, Engine engine) {
  if (engine == Engine::openGauss && name == "\"TDIGESTDATA\"") return true;
  if (engine == Engine::kingbaseES &&
      (name == "PG_CATALOG.VARRAY" || name == "PG_CATALOG.NESTEDTABLE" || name == "PG_CATALOG.ASSOCIATIVE_ARRAY"))
    return true;
  return (engine == Engine::openGauss || engine == Engine::kingbaseES) &&
         (name == "BYTEAWITHOUTORDERCOL" || name == "BYTEAWITHOUTORDERWITHEQUALCOL");
}

// Fills a value that may be reused from cell to cell. After a refusal only the ok flag counts,
// since key and argument may still hold what an earlier cell left there.
void binaryInto(std::string_view text, const fieldType& field, convertedValue& out) {
  out.ok = false;
  // KingbaseES BINARY/VARBINARY and openGauss RAW have text forms of their own.
  if (field.engine == Engine::kingbaseES && kingbaseBinaryField(field)) {
    out = kingbaseBinaryValue(text, field);
    return;
  }
  if (field.engine == Engine::openGauss && field.parts.name == "RAW") {
    out = openGaussRawValue(text, field);
    return;
  }
  std::optional<std::string> bytes = base64Decode(text);
  if (!bytes) return;
  const auto count = static_cast<std::int64_t>(bytes->size());
  // A negative size means no limit. A fixed field must also match exactly, as nothing is padded
  // here: with size 4, three bytes pass this test and fail the next.
  if (field.size >= 0 && count > field.size) return;
  if (field.fixed && count != field.size) return;
  // The decoding is strict, so the text is already the one encoding of the bytes.
  // The key keeps its storage from cell to cell.
  out.key.assign("x:").append(text);
  // Moving the bytes is possible here because the count was taken earlier and the key is built
  // from the text.
  if (field.kingbaseNative) out.argument = kingbaseBlobArgument{std::move(*bytes)};
  else out.argument = Bytes{std::move(*bytes)};
  out.ok = true;
}

// The order of the tests matters: an engine's own names come first, then intervals and ranges with
// a canonical form, and whatever is left keeps its text unchanged behind the raw: key. OceanBase
// intervals go that last way.
convertedValue nativeTextFieldValue(std::string_view text, const fieldType& field) {
  const std::string& name = field.parts.name;
  if (field.engine == Engine::openGauss && among(openGaussNativeNames, name)) {
    nativeTextValue native = pgNativeTextValue(text, name);
    if (!native.ok) return refused();
    return accepted(std::move(native.key), std::move(native.argument));
  }
  if (field.engine != Engine::oceanBase && among(intervalNames, name)) return pgIntervalValue(text);
  if (name == "NUMRANGE" || name == "TSTZRANGE") return portableRangeValue(text, field);
  std::optional<std::string> decoded;
  // A point or polygon that does not open with a parenthesis must be base64 of a text that does.
  if ((name == "POINT" || name == "POLYGON") && !text.starts_with('(')) {
    decoded = base64Decode(text);
    if (!decoded || !decoded->starts_with('(') || !cleanText(*decoded)) return refused();
    // The view now points into decoded, which is declared outside this block so that it lives
    // until the return.
    text = *decoded;
  }
  return accepted(prefixed("raw:", text), std::string(text));
}

}  // namespace valuecodec

using namespace valuecodec;

bool pgIntervalTypeName(std::string_view name) { return intervalTypeName(name); }

// Brings every accepted spelling to a string of binary digits, checks that against the field's
// length, then picks the argument type by engine. The padded flag marks spellings that stand for a
// number, whose missing leading zeros may be filled in.
convertedValue bitValue(std::string_view text, const fieldType& field) {
  std::string digits;
  bool padded = true;
  if (text.starts_with("bit:")) {
    digits.assign(text.substr(4));
    padded = false;
  } else if (text.starts_with("b64:")) {
    std::optional<std::string> bytes = base64Decode(text.substr(4));
    // More than eight bytes would not fit the 64-bit value they are gathered in.
    if (!bytes || bytes->size() > 8) return refused();
    std::uint64_t value = 0;
    // The first byte is the most significant: bytes 01 02 give 258, written as 100000010.
    for (unsigned char c : *bytes) value = (value << 8) | c;
    appendBinary(digits, value);
  } else if (text.starts_with("bit-value:")) {
    digits.assign(text.substr(10));
  } else if (field.engine == Engine::kingbaseES && (text.starts_with("0x") || text.starts_with("0X"))) {
    if (!hexToBinary(text.substr(2), digits)) return refused();
  } else if (field.engine == Engine::oceanBase) {
    // This test follows the prefixed forms, so OceanBase takes those and refuses bare digits.
    return refused();
  } else {
    digits.assign(text);
    padded = false;
  }
  // A number lost its leading zeros above, so the value 5 in a fixed field of size 8 becomes
  // 00000101. The text bit:101 is not filled up and is refused there for its length.
  if (padded && field.fixed && field.size <= 64 && field.size > static_cast<std::int64_t>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(field.size) - digits.size(), '0');
  }
  for (char c : digits)
    if (c != '0' && c != '1') return refused();
  const auto count = static_cast<std::int64_t>(digits.size());
  if (field.size >= 0 && count > field.size) return refused();
  if (field.fixed && count != field.size) return refused();

  convertedValue result;
  // The key keeps leading zeros, so 0101 and 101 key differently. It must be built before the
  // digits are moved into the argument.
  result.key = prefixed("bit:", digits);
  if (field.engine == Engine::oceanBase) {
    std::string_view significant = digits;
    if (significant.empty()) return refused();
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    // The limit applies after leading zeros are dropped, so a longer string passes if its value
    // fits 64 bits.
    if (significant.size() > 64) return refused();
    std::uint64_t value = 0;
    for (char c : significant) value = (value << 1) | static_cast<std::uint64_t>(c - '0');
    result.argument = value;
  } else if (field.engine == Engine::kingbaseES && field.fixed && field.parts.name != "PG_CATALOG.\"BIT\"") {
    result.argument = kingbaseBitLiteral{std::move(digits)};
  } else {
    result.argument = std::move(digits);
  }
  result.ok = true;
  return result;
}

convertedValue oceanSpatialValue(std::string_view text, std::string_view typeName) {
  static constexpr std::array<std::string_view, 8> kGeometryTypes = {
      "", "POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION",
  };
  std::optional<std::string> bytes = base64Decode(text);
  // Four bytes of SRID, one of byte order and four of type are read below, so at least nine must
  // be present.
  if (!bytes || bytes->size() <= 8) return refused();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  const std::uint32_t srid =
      std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  std::uint32_t type;
  // The SRID is read as little-endian in any case; this byte sets the order for the type alone, 1
  // for little-endian and 0 for big-endian.
  if (p[4] == 1) {
    type = std::uint32_t{p[5]} | std::uint32_t{p[6]} << 8 | std::uint32_t{p[7]} << 16 | std::uint32_t{p[8]} << 24;
  } else if (p[4] == 0) {
    type = std::uint32_t{p[5]} << 24 | std::uint32_t{p[6]} << 16 | std::uint32_t{p[7]} << 8 | std::uint32_t{p[8]};
  } else {
    return refused();
  }
  // The range check also guards the table lookup below, whose slot 0 is a filler because type
  // codes start at 1.
  if (type < 1 || type > 7) return refused();
  if (typeName != "GEOMETRY" && typeName != kGeometryTypes[type]) return refused();
  convertedValue result;
  result.key = prefixed("geometry:", text);
  // The argument carries the SRID apart, so its four bytes are cut off and the geometry starts at
  // the byte order mark.
  result.argument = oceanSpatialArgument{bytes->substr(4), srid};
  result.ok = true;
  return result;
}

}  // namespace velk::types
