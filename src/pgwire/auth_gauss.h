// openGauss's password methods: the SHA256 and SM3 challenges with their
// keys and proofs, MD5_SHA256, and SHA256 over a stored MD5 verifier.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/config.h"
#include "pgwire/framing.h"
#include "pgwire/protocol.h"
#include "pgwire/session.h"

namespace velk::pgwire {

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

// Answers an openGauss challenge (codes 10, 11 and 13); `request` is
// positioned after the code. A server signature that does not match hangs up.
Status answerGaussChallenge(const Context& ctx, Session& s, const Config& config, AuthRequest code,
                            MessageReader& request);

}  // namespace velk::pgwire
