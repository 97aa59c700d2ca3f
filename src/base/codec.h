// Hashes, hexadecimal and base64 codings, secure random bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);
// HMAC-SHA-256 (RFC 2104) of `bytes` under `key`.
Sha256Digest hmacSha256(std::string_view key, std::string_view bytes);
// A digest as a byte string, for protocols that chain digests.
inline std::string digestBytes(const Sha256Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Incremental SHA-256 for data that arrives in pieces (files, streams).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  Sha256Digest finish();
  // Starts a new digest on the same context: cheaper than a new object.
  void reset();
  std::string finishHex();

 private:
  void* ctx_;
};

// Hexadecimal digit values by byte, -1 for any other byte: a table, since
// row reading decodes binary cells digit by digit.
inline constexpr std::array<signed char, 256> kHexDigitValues = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<signed char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<signed char>(c - 'A' + 10);
  return t;
}();

// 0..15 for a hexadecimal digit of either case, else -1.
inline int hexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

std::string hexEncode(std::string_view bytes);  // lower case
std::string hexEncodeUpper(std::string_view bytes);
std::string hexEncode(const Sha256Digest& digest);
// Either case accepted; nullopt for an odd length or a non-hex character.
std::optional<std::string> hexDecode(std::string_view text);
// The same into the caller's buffer, whose capacity is kept between calls
// (for per-cell decoding on hot paths); false as hexDecode's nullopt.
bool hexDecodeInto(std::string_view text, std::string& out);

// Percent-decoding of a URL component; with `plusIsSpace` (query texts) a
// "+" stands for a blank. Nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Standard alphabet with padding.
std::string base64Encode(std::string_view bytes);
// The same appended to `out` (for hot paths that write into one buffer).
void appendBase64(std::string& out, std::string_view bytes);
// Strict: standard alphabet, padding required, no white space, and the
// unused bits of the last character must be zero (one text per value).
std::optional<std::string> base64Decode(std::string_view text);

// Bytes from the system's secure random source. A failure of the source
// ends the process: nothing sensible can go on without it.
std::string randomBytes(std::size_t n);

// Comparison whose time depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace velk
