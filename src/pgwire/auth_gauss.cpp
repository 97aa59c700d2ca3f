/*
 * Turns an openGauss challenge and the configured password into a single PasswordMessage.
 * answerGaussChallenge reads the fields in wire order, chooses the method from the request code
 * and the stored-method number, and sends nothing until the message has proved complete. The
 * challenge methods with a token derive their keys in gaussKeys, then answer with gaussProof;
 * under protocol 3.0 gaussServerSignature has to match first. The two MD5-based replies are built
 * as text and need no proof.
 */
#include "pgwire/auth_gauss.h"

#include "base/codec.h"
#include "base/unicode.h"
#include "pgwire/auth_password.h"
#include "pgwire/digests.h"
#include "pgwire/errors.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

constexpr std::size_t kSaltHexLength = 64;
constexpr std::size_t kTokenHexLength = 8;
constexpr std::size_t kSignatureHexLength = 64;
constexpr std::size_t kMd5SaltLength = 4;
constexpr int kKeyLength = 32;
// The server's ceiling for iteration counts.
constexpr std::int32_t kMaxGaussIterations = 134217728;
// The challenge of MD5_SHA256 carries no iteration count; the server's
// default is the count its stored verifier most likely holds.
constexpr int kDefaultIterations = 10000;
// The counts a protocol 3.0 server's signature may have been made with.
constexpr int kSignedIterations[] = {10000, 2048};

std::string hmac(std::string_view key, std::string_view data) { return digestBytes(hmacSha256(key, data)); }

}  // namespace

// The hash choice affects the server key's label and the digest behind storedKey; the salted key k
// comes from PBKDF2 with SHA-1 in both cases. The salt is the decoded bytes, not the hex text of
// the challenge.
GaussKeys gaussKeys(GaussHash hash, std::string_view password, std::string_view salt32, int iterations) {
  GaussKeys keys;
  std::string k = pbkdf2Sha1(password, salt32, iterations, kKeyLength);
  keys.clientKey = hmac(k, "Client Key");
  // The server's SHA256 method spells this label without the "r".
  keys.serverKey = hmac(k, hash == GaussHash::sha256 ? "Sever Key" : "Server Key");
  keys.storedKey = hash == GaussHash::sha256 ? digestBytes(sha256(keys.clientKey)) : sm3(keys.clientKey);
  return keys;
}

std::string gaussProof(const GaussKeys& keys, std::string_view token4) {
  // A holder of storedKey can compute the same HMAC, XOR it out of the proof to get clientKey, and
  // check that its hash is storedKey. The token is the decoded 4 bytes.
  return hexEncode(xorBytes(hmac(keys.storedKey, token4), keys.clientKey));
}

std::string gaussServerSignature(const GaussKeys& keys, std::string_view token4) {
  return hexEncode(hmacSha256(keys.serverKey, token4));
}

std::string gaussEncodeIteration(int iterations) {
  static constexpr char base[] = "ecdfdcefade";
  std::string out(base, 11);
  unsigned v = static_cast<unsigned>(iterations);
  for (int i = 0; i < 11; ++i) {
    // Each decimal digit, lowest first, shifts the letter at its place. 10000 has its 1 at index
    // 4, so 'd' becomes 'e' and the result is "ecdfecefade"; 2048 gives "mgdhdcefade". An int has
    // at most ten digits, so the last letter stays 'e'.
    out[static_cast<std::size_t>(i)] = static_cast<char>(base[i] + static_cast<int>(v % 10));
    v /= 10;
  }
  return out;
}

std::string gaussMd5Sha256Reply(std::string_view password, std::string_view saltHex64, std::string_view md5Salt4,
                                int iterations, bool withSuffix) {
  // Text that is not hex would become an empty salt here, so answerGaussChallenge tests it before
  // calling.
  std::string salt = hexDecode(saltHex64).value_or(std::string());
  GaussKeys keys = gaussKeys(GaussHash::sha256, password, salt, iterations);
  std::string verifier;
  verifier.reserve(220);
  // The salt enters the digest as the hex text received, because the server's verifier is hashed
  // as text. With suffix and md5 salt this makes 64 + 64 + 64 + 11 + 4 = 207 bytes, within the
  // reserve.
  verifier.append(saltHex64).append(hexEncode(keys.serverKey)).append(hexEncode(keys.storedKey));
  if (withSuffix) verifier.append(gaussEncodeIteration(iterations));
  verifier.append(md5Salt4);
  return "md5" + md5Hex(verifier);
}

std::string gaussSha256OfMd5Reply(std::string_view user, std::string_view password, std::string_view salt4) {
  std::string inner = md5Hex(std::string(password) + std::string(user));
  return "sha256" + sha256Hex(inner + std::string(salt4));
}

Status answerGaussChallenge(const Context& ctx, Session& s, const Config& config, AuthRequest code, MessageReader& r) {
  auto invalid = [] { return fail(invalidAuthRequest()); };
  if (code == AuthRequest::gaussMd5Sha256) {
    std::string_view saltHex = r.bytes(kSaltHexLength);
    std::string_view md5Salt = r.bytes(kMd5SaltLength);
    if (!r.complete() || !hexDecode(saltHex)) return invalid();
    return sendPasswordMessage(ctx, s,
                               gaussMd5Sha256Reply(config.password, saltHex, md5Salt, kDefaultIterations, true));
  }
  auto method = static_cast<GaussStoredMethod>(r.int32());
  if (!r.ok) return invalid();
  if (code == AuthRequest::gaussSha256 && method == GaussStoredMethod::md5) {
    std::string_view salt4 = r.bytes(kMd5SaltLength);
    if (!r.complete()) return invalid();
    return sendPasswordMessage(ctx, s, gaussSha256OfMd5Reply(config.user, config.password, salt4));
  }
  // For code 10, plain and sha256 lead to the same proof. For code 13 the number is read just to
  // reach the salt behind it.
  if (code == AuthRequest::gaussSha256 && method != GaussStoredMethod::plain && method != GaussStoredMethod::sha256) {
    return fail(errProtocol, messages::storedMethodUnsupported(static_cast<std::int32_t>(method)));
  }
  GaussHash hash = code == AuthRequest::gaussSm3 ? GaussHash::sm3 : GaussHash::sha256;
  std::optional<std::string> salt = hexDecode(r.bytes(kSaltHexLength));
  std::optional<std::string> token = hexDecode(r.bytes(kTokenHexLength));
  if (!salt || !token || !r.ok) return invalid();

  if (s.protocolMinor >= kGaussIterationMinor) {
    std::int32_t iterations = r.int32();
    // The range is tested before gaussKeys because PBKDF2 does work in proportion to the count.
    if (!r.complete() || iterations < 1 || iterations > kMaxGaussIterations) return invalid();
    return sendPasswordMessage(ctx, s, gaussProof(gaussKeys(hash, config.password, *salt, iterations), *token));
  }
  // Protocol 3.0: no iteration count, but a signature that only a server
  // knowing the password's keys can make. Find the count it was made with.
  std::string_view signature = r.bytes(kSignatureHexLength);
  if (!r.complete()) return invalid();
  // gaussServerSignature yields lowercase hex, so the received text is lowered to compare equal in
  // either case.
  std::string lowered = toLowerASCII(signature);
  // Each try costs a full key derivation. The proof goes out after a match, so a server whose
  // signature fits neither count receives none.
  for (int iterations : kSignedIterations) {
    GaussKeys keys = gaussKeys(hash, config.password, *salt, iterations);
    if (constantTimeEqual(gaussServerSignature(keys, *token), lowered)) {
      return sendPasswordMessage(ctx, s, gaussProof(keys, *token));
    }
  }
  s.hangUp();
  return fail(errProtocol, std::string(messages::signatureWrong));
}

}  // namespace velk::pgwire
