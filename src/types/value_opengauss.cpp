// openGauss RAW values, whose wire form is the base64 of their hexadecimal
// text, and sparse vectors in the server's binary send forms.
#include "types/value_opengauss.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/unicode.h"
#include "types/opengauss_types.h"
#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Checks openGauss wire texts and turns them into a key and an argument. RAW text passes through
// base64 and then hex decoding, and the same decoder serves the conversion to plain base64. Sparse
// values arrive as prefixed hex; the array check walks a header and its elements and hands each
// non-null element to the single-vector check, so both forms obey the same vector rules. Nothing
// is kept between calls, and bad input ends in a refusal, an empty optional or false.
constexpr std::uint32_t kSparseElementType = 8307;
constexpr std::uint32_t kMaxSparseDimension = 1000000000;
constexpr std::uint32_t kMaxSparseEntries = 16000;

// Big-endian: bytes 00 00 01 02 give 258. Bounds are not checked, so callers first make sure that
// four bytes exist at `at`.
std::uint32_t word(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

// Both layers must decode: "NDE=" becomes the text "41", then the single byte 0x41.
std::optional<std::string> decodeOpenGaussRawWire(std::string_view text) {
  std::optional<std::string> hex = base64Decode(text);
  if (!hex) return std::nullopt;
  return hexDecode(*hex);
}

convertedValue openGaussRawValue(std::string_view text, const fieldType& field) {
  std::optional<std::string> bytes = decodeOpenGaussRawWire(text);
  if (!bytes) return refused();
  // The limit counts decoded bytes, not hex digits, and a negative size means no limit.
  if (field.size >= 0 && static_cast<std::int64_t>(bytes->size()) > field.size) return refused();
  return accepted(prefixed("x:", base64Encode(*bytes)), hexEncodeUpper(*bytes));
}

std::optional<std::string> convertOpenGaussRawWire(const json::Value& value, const fieldType& source) {
  if (!value.isString()) return std::nullopt;
  if (source.engine == Engine::openGauss && source.parts.name == "RAW") {
    std::optional<std::string> bytes = decodeOpenGaussRawWire(value.asString());
    if (!bytes) return std::nullopt;
    return base64Encode(*bytes);
  }
  std::optional<std::string> bytes = base64Decode(value.asString());
  if (!bytes) return std::nullopt;
  return base64Encode(hexEncode(*bytes));
}

// The layout is three words (dimension, entry count, zero), then all indexes, then all values, in
// words of four bytes.
bool validSparseVectorBinary(std::string_view bytes, std::int64_t typmod) {
  if (bytes.size() < 12) return false;
  const std::uint32_t dimension = word(bytes, 0), entries = word(bytes, 4);
  if (dimension < 1 || dimension > kMaxSparseDimension) return false;
  if (typmod != 0 && dimension != typmod) return false;
  if (entries > dimension || entries > kMaxSparseEntries || word(bytes, 8) != 0) return false;
  // The exact size, such as 28 bytes for two entries, keeps every read in the loop below within
  // bounds.
  if (bytes.size() != 12 + 8 * std::size_t{entries}) return false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t index = word(bytes, 12 + 4 * std::size_t{i});
    // Indexes count from zero and must strictly rise, which rules out duplicates.
    if (index >= dimension || (i > 0 && index <= word(bytes, 12 + 4 * std::size_t{i - 1}))) return false;
    const std::uint32_t bits = word(bytes, 12 + 4 * std::size_t{entries} + 4 * std::size_t{i});
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // The comparison with zero also catches negative zero.
    if (v == 0 || !std::isfinite(v)) return false;
  }
  return true;
}

bool validSparseArrayBinary(std::string_view bytes, std::int64_t typmod) {
  if (bytes.size() < 12) return false;
  const std::uint32_t dimensions = word(bytes, 0), nullFlag = word(bytes, 4);
  if (dimensions > 6 || nullFlag > 1 || word(bytes, 8) != kSparseElementType) return false;
  // An empty array is the bare header with its null flag clear.
  if (dimensions == 0) return bytes.size() == 12 && nullFlag == 0;
  const std::size_t header = 12 + 8 * std::size_t{dimensions};
  if (bytes.size() < header) return false;
  // Each element needs at least a four-byte length, so this caps the element count before the
  // walk. With room for 10, sizes 3 and 4 fail at the second step, as 3 exceeds 10 / 4 = 2.
  const std::uint64_t room = (bytes.size() - header) / 4;
  std::uint64_t elements = 1;
  for (std::uint32_t d = 0; d < dimensions; ++d) {
    const auto size = static_cast<std::int32_t>(word(bytes, 12 + 8 * std::size_t{d}));
    const auto lower = static_cast<std::int32_t>(word(bytes, 16 + 8 * std::size_t{d}));
    // The sum is taken in 64 bits because size plus lower bound can pass the 32-bit range.
    if (size < 1 || std::int64_t{size} + lower > 2147483647) return false;
    // Checked before every step: the product of up to six sizes could pass
    // 64 bits.
    if (elements > room / static_cast<std::uint64_t>(size)) return false;
    elements *= static_cast<std::uint64_t>(size);
  }
  std::size_t at = header;
  for (std::uint64_t e = 0; e < elements; ++e) {
    // `at` never passes the end, so the subtraction cannot wrap.
    if (bytes.size() - at < 4) return false;
    const auto length = static_cast<std::int32_t>(word(bytes, at));
    at += 4;
    // A null element is its length word alone, with no bytes to skip.
    if (length == -1) {
      if (nullFlag != 1) return false;
      continue;
    }
    if (length < 12 || static_cast<std::size_t>(length) > bytes.size() - at) return false;
    if (!validSparseVectorBinary(bytes.substr(at, static_cast<std::size_t>(length)), typmod)) return false;
    at += static_cast<std::size_t>(length);
  }
  // Bytes left after the last element make the array invalid.
  return at == bytes.size();
}

convertedValue openGaussSparseValue(std::string_view text, const fieldType& field) {
  constexpr std::string_view prefix = "og-sparse:";
  if (!text.starts_with(prefix)) return refused();
  const std::optional<std::int64_t> typmod = openGaussSparseType(field.parts);
  if (!typmod) return refused();
  const std::string_view digits = text.substr(prefix.size());
  std::optional<std::string> bytes = hexDecode(digits);
  if (!bytes) return refused();
  const bool array = field.parts.dimensions > 0;
  if (array ? !validSparseArrayBinary(*bytes, *typmod) : !validSparseVectorBinary(*bytes, *typmod)) return refused();
  // Lower case gives both spellings of the hex one key. Digits 8 to 15 hold the second word, so
  // its lowest byte is at digits 14 and 15.
  std::string key = toLowerASCII(digits);
  // The null flag's lowest byte: whether the server marks an array without
  // nulls as having them does not change the value.
  if (array) key.replace(14, 2, "00");
  return accepted(std::move(key), openGaussSparseArgument{std::move(*bytes)});
}

}  // namespace velk::types
