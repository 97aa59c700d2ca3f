// KingbaseES native values: the "0x" binary text, binary bit arrays,
// compatibility BIT values and schema names.
#include "types/value_kingbase.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/unicode.h"
#include "domain/engine.h"
#include "types/kingbase_types.h"
#include "types/value.h"
#include "types/value_internal.h"
#include "types/value_opengauss.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Turns KingbaseES value texts into a canonical key and an argument, or refuses them. Converters
// decode the text strictly, apply the limits of the field or type, and build the key last. Binary
// values go through parseKingbaseBinary and kingbaseBinaryText, which the wire conversion shares
// so that any two forms meet in raw bytes. The bit array check reads big-endian words through
// word, which tests no bounds, so the caller must first know that four bytes remain.
std::uint32_t word(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Binary digits without leading zeros ("0" for zero).
std::string binaryDigits(std::uint64_t value) {
  std::string out;
  // Zero leaves before the scan: with no bit set, top would fall below 0 and the shift would be
  // undefined. For 5 the scan stops at 2 and gives "101".
  if (value == 0) return "0";
  int top = 63;
  while (((value >> top) & 1) == 0) --top;
  for (int b = top; b >= 0; --b) out.push_back(((value >> b) & 1) ? '1' : '0');
  return out;
}

// Four digits at most keep the value within 9999; signs, blanks and empty text fail, and `out` is
// written only on success.
bool plainCount(std::string_view text, std::int64_t& out) {
  if (text.empty() || text.size() > 4) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (!asciiDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

std::optional<std::string> parseKingbaseBinary(std::string_view text) {
  // Declared outside the branch because `text` is pointed into it, and must stay alive until
  // hexDecode has read the digits.
  std::optional<std::string> decoded;
  if (!text.starts_with("0x")) {
    decoded = base64Decode(text);
    if (!decoded) return std::nullopt;
    text = *decoded;
    if (!text.starts_with("0x")) return std::nullopt;
  }
  return hexDecode(text.substr(2));
}

std::string kingbaseBinaryText(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

convertedValue kingbaseBinaryValue(std::string_view text, const fieldType& field) {
  std::optional<std::string> bytes = parseKingbaseBinary(text);
  if (!bytes) return refused();
  const auto count = static_cast<std::int64_t>(bytes->size());
  // A negative size sets no limit. Otherwise decoded bytes are counted, not digits: with size 4,
  // "0x0102" passes a variable field and fails a fixed one.
  if (field.size >= 0 && (count > field.size || (field.fixed && count != field.size))) return refused();
  return accepted(prefixed("x:", base64Encode(*bytes)), kingbaseBinaryText(*bytes));
}

convertedValue kingbaseCompatibilityBitValue(std::string_view text, const typeParts& parts) {
  if (!text.starts_with("0x")) return refused();
  const std::string_view hex = text.substr(2);
  // Sixteen digits fill exactly 64 bits, so the shifts below lose nothing; an odd count is not
  // whole bytes.
  if (hex.empty() || hex.size() > 16 || hex.size() % 2 != 0) return refused();
  std::uint64_t value = 0;
  for (char c : hex) {
    const int v = hexDigitValue(c);
    if (v < 0) return refused();
    value = value << 4 | static_cast<unsigned>(v);
  }
  std::string digits = binaryDigits(value);
  if (!parts.parameters.empty()) {
    std::int64_t n = 0;
    // With a declared width the digits stay unpadded and must fit it: "0x05" gives "101", which
    // needs a width of 3 or more.
    if (!plainCount(parts.parameters, n) || n > 64 || static_cast<std::int64_t>(digits.size()) > n) return refused();
  } else {
    // Without a width, zeros keep the byte count visible: "0x0005" is 2 bytes, so at least 8 * 1 +
    // 1 = 9 digits remain, "000000101".
    const std::size_t least = 8 * (hex.size() / 2 - 1) + 1;
    if (digits.size() < least) digits.insert(0, least - digits.size(), '0');
  }
  return accepted(prefixed("kingbase:", toLowerASCII(text)), kingbaseBitLiteral{std::move(digits)});
}

convertedValue kingbaseNamespaceValue(std::string_view text) {
  std::string name;
  if (text.starts_with('"')) {
    // A lone quote is both first and last character, so the size test keeps it from passing as a
    // closed pair.
    if (text.size() < 2 || !text.ends_with('"')) return refused();
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') {
        name.push_back(inner[i]);
        continue;
      }
      // A quote inside must be doubled; the pair gives one character and the extra step skips its
      // second half.
      if (i + 1 >= inner.size() || inner[i + 1] != '"') return refused();
      name.push_back('"');
      ++i;
    }
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const bool allowed =
          c == '_' || (c >= 'a' && c <= 'z') || c >= 0x80 || (i > 0 && (c == '$' || asciiDigit(text[i])));
      // Unquoted names are refused rather than folded when they hold upper-case letters, since the
      // text is taken over unchanged.
      if (!allowed) return refused();
    }
    name.assign(text);
  }
  // Counted in bytes after unquoting, so a doubled quote counts once and a multi-byte character by
  // its length.
  if (name.empty() || name.size() > 63) return refused();
  if (name == "pg_temp" || name.starts_with("pg_temp_") || name.starts_with("pg_toast_temp_")) return refused();
  std::string argument = domain::quoteIdentifier(Engine::kingbaseES, name);
  return accepted(prefixed("kingbase:namespace:", name), std::move(argument));
}

bool canonicalizeKingbaseBitArray(std::string& bytes) {
  const std::string_view b = bytes;
  if (b.size() < 12) return false;
  const std::uint32_t dimensions = word(b, 0), hasNulls = word(b, 4);
  if (dimensions > 6 || hasNulls > 1 || word(b, 8) == 0) return false;
  // Three fixed words, then a length and a lower bound per dimension: with two dimensions the
  // elements start at 12 + 16 = 28.
  const std::size_t header = 12 + 8 * std::size_t{dimensions};
  if (b.size() < header) return false;
  std::uint64_t elements = dimensions == 0 ? 0 : 1;
  // Each element takes at least its four-byte length word, which bounds the element count by the
  // bytes present. With room 10 and lengths 3 and 4, the second step sees 3 > 10 / 4 and fails.
  const std::uint64_t room = (b.size() - header) / 4;
  for (std::uint32_t d = 0; d < dimensions; ++d) {
    const std::uint32_t length = word(b, 12 + 8 * std::size_t{d});
    // Checked before every step with an early exit: the product of up to
    // six lengths could pass 64 bits.
    if (length < 1 || length > 2147483647u) return false;
    if (elements > room / length) return false;
    elements *= length;
  }
  for (std::uint32_t d = 0; d < dimensions; ++d) {
    const std::int64_t length = word(b, 12 + 8 * std::size_t{d});
    const auto lower = static_cast<std::int32_t>(word(b, 16 + 8 * std::size_t{d}));
    // The last index must fit 32 signed bits; the sum is taken in 64 bits so that it cannot wrap.
    if (lower + length - 1 > 2147483647) return false;
  }
  std::size_t at = header;
  bool anyNull = false;
  for (std::uint64_t e = 0; e < elements; ++e) {
    if (b.size() - at < 4) return false;
    const auto length = static_cast<std::int32_t>(word(b, at));
    at += 4;
    // A length of -1 marks a null, which has no bytes after it and needs the flag in the header.
    if (length == -1) {
      if (hasNulls == 0) return false;
      anyNull = true;
      continue;
    }
    // The element starts with two words, hence the 8; other negative lengths fail here before the
    // unsigned cast.
    if (length < 8 || static_cast<std::size_t>(length) > b.size() - at) return false;
    const std::uint64_t a = word(b, at), bits = word(b, at + 4);
    // Both words count bits, and their sum must fit the data after them: length 9 leaves 8 bits,
    // so 4 + 5 is refused.
    if (bits > 64 || a + bits > 2147483647u || a + bits > 8 * (static_cast<std::uint64_t>(length) - 8)) return false;
    at += static_cast<std::size_t>(length);
  }
  if (at != b.size()) return false;
  // Byte 7 is the low byte of the big-endian flag, so arrays that differ only in a needless flag
  // get one key.
  if (!anyNull) bytes[7] = 0;
  return true;
}

convertedValue kingbaseBitArrayValue(std::string_view text) {
  constexpr std::string_view prefix = "kb-bit-array:";
  if (!text.starts_with(prefix)) return refused();
  std::optional<std::string> bytes = hexDecode(text.substr(prefix.size()));
  if (!bytes || !canonicalizeKingbaseBitArray(*bytes)) return refused();
  // Built before the move below takes the bytes away.
  std::string key = prefixed(prefix, hexEncode(*bytes));
  return accepted(std::move(key), kingbaseBitArrayArgument{std::move(*bytes)});
}

std::optional<std::string> convertKingbaseBinaryWire(const json::Value& value, const fieldType& source,
                                                     const fieldType& target) {
  if (!value.isString()) return std::nullopt;
  const std::string& text = value.asString();
  std::optional<std::string> bytes;
  if (kingbaseBinaryField(source)) bytes = parseKingbaseBinary(text);
  else if (source.engine == Engine::openGauss && source.parts.name == "RAW") bytes = decodeOpenGaussRawWire(text);
  else bytes = base64Decode(text);
  if (!bytes) return std::nullopt;
  if (kingbaseBinaryField(target)) return kingbaseBinaryText(*bytes);
  // This form wraps hexadecimal text in base64: the byte 1 becomes "MDE=", where the plain form
  // below gives "AQ==".
  if (target.engine == Engine::openGauss && target.parts.name == "RAW") return base64Encode(hexEncode(*bytes));
  return base64Encode(*bytes);
}

}  // namespace velk::types
