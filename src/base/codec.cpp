/*
 * Wraps OpenSSL's digests, HMAC and random source, and codes bytes as hexadecimal, base64 and
 * percent-escaped text. The two sides fail differently: an OpenSSL call that reports failure ends
 * the process through fatal, while malformed text comes back as nullopt or false for the caller to
 * handle. A Sha256 object takes any number of update calls and then one finish or finishHex; reset
 * must come before it is fed again.
 */
#include "base/codec.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace velk {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Aborts rather than throws, so callers of the hash and random functions have no error path to
// handle.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// "=" yields -1 like any other foreign character, which is how base64Decode rejects padding in the
// wrong place.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 is not available");
  }
}

// The context is owned by this object alone; copying is deleted, so it is freed once.
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) fatal("SHA-256 failed");
}

// Finalizes the context, so further input needs reset first.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len) != 1 || len != d.size()) {
    fatal("SHA-256 failed");
  }
  return d;
}

std::string Sha256::finishHex() { return hexEncode(finish()); }

void Sha256::reset() {
  // With a null type the context keeps the digest chosen in the constructor and only its running
  // state starts over.
  if (EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), nullptr, nullptr) != 1) fatal("SHA-256 failed");
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest d{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr) != 1) fatal("SHA-256 failed");
  return d;
}

std::string sha256Hex(std::string_view bytes) { return hexEncode(sha256(bytes)); }

Sha256Digest hmacSha256(std::string_view key, std::string_view bytes) {
  Sha256Digest d{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
           bytes.size(), d.data(), &len) == nullptr ||
      len != d.size()) {
    fatal("HMAC-SHA-256 failed");
  }
  return d;
}

namespace {
// The cast to unsigned keeps bytes from 0x80 up from giving a negative table index: 0xAF splits
// into 10 and 15, "af" with the lower-case digits.
std::string hexWith(std::string_view bytes, const char* digits) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0xF];
  }
  return out;
}
}  // namespace

std::string hexEncode(std::string_view bytes) { return hexWith(bytes, kHex); }
std::string hexEncodeUpper(std::string_view bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

std::string hexEncode(const Sha256Digest& digest) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// On false for a bad digit, out is already resized and partly overwritten, so its content must not
// be used. An empty text succeeds with an empty result.
bool hexDecodeInto(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigitValue(text[2 * i]);
    const int lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return true;
}

std::optional<std::string> hexDecode(std::string_view text) {
  std::string out;
  if (!hexDecodeInto(text, out)) return std::nullopt;
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
  // Sized once, then written through a pointer: no per-character checks.
  const std::size_t at = out.size();
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. The
  // pointer is taken after the resize, which may move the buffer.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* d = out.data() + at;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read back as four 6-bit indexes: "Man" is 0x4D616E and gives
    // "TWFu".
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *d++ = kBase64[v >> 18];
    *d++ = kBase64[(v >> 12) & 63];
    *d++ = kBase64[(v >> 6) & 63];
    *d++ = kBase64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills 8 of the 12 bits of two characters and the rest stay zero: "M" gives "TQ==".
    const unsigned v = p[i] << 16;
    *d++ = kBase64[v >> 18];
    *d++ = kBase64[(v >> 12) & 63];
    *d++ = '=';
    *d++ = '=';
  } else if (rest == 2) {
    // Two bytes fill 16 of the 18 bits of three characters: "Ma" gives "TWE=".
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    *d++ = kBase64[v >> 18];
    *d++ = kBase64[(v >> 12) & 63];
    *d++ = kBase64[(v >> 6) & 63];
    *d++ = '=';
  }
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only in the last group. A "=" anywhere else, as in "T=Q=", reaches
    // base64Value and fails there.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = base64Value(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(bits >> 16));
    // Only the top byte carries data here. "TQ==" leaves the lower 16 bits zero, while "TR==" sets
    // one of them and is refused.
    if (pad == 2) {
      if ((bits & 0xFFFF) != 0) return std::nullopt;  // non-canonical trailing bits
      break;
    }
    out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad == 1) {
      if ((bits & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // A length of zero skips the source and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    fatal("the secure random source failed");
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Goes through all the bytes wherever the first difference lies, and needs the equal lengths
  // checked above.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with i + 2 = 2 and size 3, "%4" does
      // not.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte is not looked at again, so "%2541" becomes "%41" and "%2B" stays a plus
      // sign even with plusIsSpace.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velk
