/*
 * Wraps OpenSSL's one-shot digest and PBKDF2 calls in functions that take and return byte strings.
 * A failure inside OpenSSL becomes a std::runtime_error, not a Result, so callers never get a
 * partial hash.
 */
#include "pgwire/digests.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/codec.h"

namespace velk::pgwire {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A null md means the algorithm could not be had; on success len holds the true size, 16 bytes
  // for MD5 and 32 for SM3.
  if (md == nullptr || EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("message digest unavailable");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

const EVP_MD* sm3Md() {
  // Fetched once, on first use, and kept for the life of the process. A null result is kept too,
  // and digest then throws on each call.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  return md;
}

std::string pbkdf2(const EVP_MD* md, std::string_view password, std::string_view salt, int iterations, int length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        md, length, reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

std::string sm3(std::string_view data) { return digest(sm3Md(), data); }
std::string md5Hex(std::string_view data) { return hexEncode(digest(EVP_md5(), data)); }

std::string pbkdf2Sha1(std::string_view password, std::string_view salt, int iterations, int length) {
  return pbkdf2(EVP_sha1(), password, salt, iterations, length);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, int length) {
  return pbkdf2(EVP_sha256(), password, salt, iterations, length);
}

std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a);
  // With three bytes in a and two in b, the third byte of a is copied unchanged.
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

}  // namespace velk::pgwire
