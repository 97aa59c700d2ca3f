// Password computations of the PostgreSQL and openGauss log-in methods.
// Pure functions over bytes, so each method can be checked against known
// vectors without a server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::pgwire {

std::string hexLower(std::string_view bytes);
// Either letter case; false when the text is not hexadecimal.
bool unhex(std::string_view text, std::string& out);
std::string base64Encode(std::string_view bytes);
bool base64Decode(std::string_view text, std::string& out);

std::string sha256(std::string_view data);
std::string sm3(std::string_view data);
std::string md5Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string pbkdf2Sha1(std::string_view password, std::string_view salt, int iterations, int length);
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, int length);

// Code 5: "md5" + md5hex(md5hex(password + user) + salt).
std::string md5PasswordReply(std::string_view user, std::string_view password, std::string_view salt4);

// openGauss code 10 (SHA256) and 13 (SM3).
enum class GaussHash { sha256, sm3 };
struct GaussKeys {
  std::string clientKey;  // 32 bytes
  std::string serverKey;
  std::string storedKey;
};
GaussKeys gaussKeys(GaussHash hash, std::string_view password, std::string_view salt32, int iterations);
// The proof as 64 lowercase hex characters.
std::string gaussProof(const GaussKeys& keys, std::string_view token4);
// What a server that sent protocol minor < 50 signs its challenge with, as hex.
std::string gaussServerSignature(const GaussKeys& keys, std::string_view token4);
// The 11-character iteration suffix of stored verifiers.
std::string gaussEncodeIteration(int iterations);
// Code 11 (MD5_SHA256): md5 over the stored SHA-256 verifier text and the
// md5 salt. `withSuffix` includes the encoded iteration count, as the
// current server's check does.
std::string gaussMd5Sha256Reply(std::string_view password, std::string_view saltHex64, std::string_view md5Salt4,
                                int iterations, bool withSuffix);
// Code 10 with stored method 1 (legacy servers): "sha256" + hex(sha256(md5hex(password + user) + salt)).
std::string gaussSha256OfMd5Reply(std::string_view user, std::string_view password, std::string_view salt4);

// SCRAM-SHA-256 without channel binding (RFC 5802/7677), the client side.
class ScramClient {
 public:
  ScramClient(std::string user, std::string password, std::string clientNonce);
  // A fresh nonce of 18 random bytes in base64.
  static std::string randomNonce();
  std::string clientFirst() const;
  // Reads the server-first message and returns the client-final message.
  Result<std::string> clientFinal(std::string_view serverFirst);
  // Checks the server's signature in the server-final message.
  Status verifyServerFinal(std::string_view serverFinal) const;

 private:
  std::string user_;
  std::string password_;
  std::string nonce_;
  std::string serverSignature_;
};

}  // namespace velk::pgwire
