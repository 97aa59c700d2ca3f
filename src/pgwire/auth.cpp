/*
 * Computes the client's side of several database password exchanges: salted MD5, the Gauss
 * variants and SCRAM-SHA-256. Thin OpenSSL wrappers for digests, HMAC, PBKDF2 and text encodings
 * feed the functions that build the replies, and those keep no state between calls. ScramClient
 * does keep state: clientFirst is sent first, clientFinal then consumes the server's answer and
 * stores the signature to expect, and verifyServerFinal compares against it. Failing digest, key
 * derivation or random calls throw, while a bad SCRAM message comes back as an error result.
 */
#include "pgwire/auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

#include "pgwire/errors.h"

namespace velk::pgwire {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // md is null when sm3Md found no SM3 implementation, so that case ends in the same exception.
  if (md == nullptr || EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("message digest unavailable");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

const EVP_MD* sm3Md() {
  // Fetched once, on first use, and kept for the life of the process. OpenSSL returns null when no
  // loaded provider offers SM3, and that null is kept as well.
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

// The result has the length of a; bytes beyond the end of b stay unchanged. The callers here pass
// two 32-byte values.
std::string xorBytes(std::string_view a, std::string_view b) {
  std::string out(a);
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without an early exit, so the running time does not reveal how many
  // leading bytes agree.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The attribute value of "x=" in a comma-separated SCRAM message.
std::string_view scramAttribute(std::string_view message, char name) {
  std::size_t pos = 0;
  while (pos <= message.size()) {
    std::size_t end = message.find(',', pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view part = message.substr(pos, end - pos);
    // Cutting after the first "=" keeps base64 padding: 's' in "s=QQ==,i=4096" gives "QQ==". A
    // missing attribute and an empty one both come back empty.
    if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::string hexLower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// An odd length fails before out is touched, but a bad digit fails midway and leaves the bytes
// decoded so far in out.
bool unhex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  out.reserve(text.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, so 18 bytes need 24. EVP_EncodeBlock
  // also writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock keeps the bytes that padding stands for.
  if (!text.empty() && text.back() == '=') --len;
  // "QQ==" decodes to three bytes; the two padding signs take off two, leaving "A".
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sm3(std::string_view data) { return digest(sm3Md(), data); }
std::string md5Hex(std::string_view data) { return hexLower(digest(EVP_md5(), data)); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string pbkdf2Sha1(std::string_view password, std::string_view salt, int iterations, int length) {
  return pbkdf2(EVP_sha1(), password, salt, iterations, length);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, int length) {
  return pbkdf2(EVP_sha256(), password, salt, iterations, length);
}

// The inner digest covers the password followed by the user name, and the outer one mixes in the
// salt, so the reply changes with the salt. The result is "md5" and 32 hex digits.
std::string md5PasswordReply(std::string_view user, std::string_view password, std::string_view salt4) {
  std::string inner = md5Hex(std::string(password) + std::string(user));
  return "md5" + md5Hex(inner + std::string(salt4));
}

// Derives the keys from one 32-byte PBKDF2-SHA1 value. The hash choice affects the server key's
// label and the digest that makes storedKey; HMAC uses SHA-256 in both cases.
GaussKeys gaussKeys(GaussHash hash, std::string_view password, std::string_view salt32, int iterations) {
  GaussKeys keys;
  std::string k = pbkdf2Sha1(password, salt32, iterations, 32);
  keys.clientKey = hmacSha256(k, "Client Key");
  // The server's SHA256 method spells this label without the "r".
  keys.serverKey = hmacSha256(k, hash == GaussHash::sha256 ? "Sever Key" : "Server Key");
  keys.storedKey = hash == GaussHash::sha256 ? sha256(keys.clientKey) : sm3(keys.clientKey);
  return keys;
}

// Whoever holds storedKey can compute the same HMAC, XOR it off to recover clientKey, and check
// that its hash is storedKey. The proof therefore shows knowledge of clientKey without sending it
// in the open.
std::string gaussProof(const GaussKeys& keys, std::string_view token4) {
  return hexLower(xorBytes(hmacSha256(keys.storedKey, token4), keys.clientKey));
}

std::string gaussServerSignature(const GaussKeys& keys, std::string_view token4) {
  return hexLower(hmacSha256(keys.serverKey, token4));
}

std::string gaussEncodeIteration(int iterations) {
  static constexpr char base[] = "ecdfdcefade";
  std::string out(base, 11);
  unsigned v = static_cast<unsigned>(iterations);
  // Adds the decimal digits to the base letters, lowest digit first. For 10000 the fifth digit is
  // 1, so the fifth letter moves from d to e and the result is "ecdfecefade". Eleven places hold
  // any non-negative int.
  for (int i = 0; i < 11; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(base[i] + static_cast<int>(v % 10));
    v /= 10;
  }
  return out;
}

std::string gaussMd5Sha256Reply(std::string_view password, std::string_view saltHex64, std::string_view md5Salt4,
                                int iterations, bool withSuffix) {
  std::string salt;
  // unhex may leave partial bytes behind on failure, so they are cleared and the keys are derived
  // with an empty salt.
  if (!unhex(saltHex64, salt)) salt.clear();
  GaussKeys keys = gaussKeys(GaussHash::sha256, password, salt, iterations);
  std::string verifier;
  verifier.reserve(220);
  // The salt goes in as the received hex text, while gaussKeys used its decoded bytes. With 64
  // digits for each of the three parts, the 11-letter suffix and a 4-byte salt, the text is 207
  // bytes long and fits the reservation.
  verifier.append(saltHex64).append(hexLower(keys.serverKey)).append(hexLower(keys.storedKey));
  if (withSuffix) verifier.append(gaussEncodeIteration(iterations));
  verifier.append(md5Salt4);
  return "md5" + md5Hex(verifier);
}

std::string gaussSha256OfMd5Reply(std::string_view user, std::string_view password, std::string_view salt4) {
  std::string inner = md5Hex(std::string(password) + std::string(user));
  return "sha256" + hexLower(sha256(inner + std::string(salt4)));
}

ScramClient::ScramClient(std::string user, std::string password, std::string clientNonce)
    : user_(std::move(user)), password_(std::move(password)), nonce_(std::move(clientNonce)) {}

std::string ScramClient::randomNonce() {
  // 18 bytes encode to 24 base64 characters without padding. That alphabet has no comma, which
  // would end the attribute early.
  unsigned char raw[18];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes");
  return base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

// The leading "n,," says that no channel binding is used and no other identity is requested.
std::string ScramClient::clientFirst() const { return "n,,n=" + user_ + ",r=" + nonce_; }

Result<std::string> ScramClient::clientFinal(std::string_view serverFirst) {
  auto bad = [] { return fail(errProtocol, "数据库服务器的 SCRAM 认证消息无效。"); };
  std::string_view nonce = scramAttribute(serverFirst, 'r');
  std::string_view saltText = scramAttribute(serverFirst, 's');
  std::string_view iterText = scramAttribute(serverFirst, 'i');
  // The server must return our nonce with something of its own appended; an equal or different one
  // is refused, which ties the answer to this exchange.
  if (nonce.size() <= nonce_.size() || nonce.substr(0, nonce_.size()) != nonce_) return bad();
  std::string salt;
  if (saltText.empty() || !base64Decode(saltText, salt)) return bad();
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(iterText.data(), iterText.data() + iterText.size(), iterations);
  if (ec != std::errc() || ptr != iterText.data() + iterText.size() || iterations < 1) return bad();

  // "biws" is base64 for "n,,", so it must change together with the start of clientFirst.
  std::string withoutProof = "c=biws,r=" + std::string(nonce);
  // Both sides sign this exact text, so the server's message goes in unaltered and substr(3)
  // removes just the "n,,".
  std::string authMessage = clientFirst().substr(3) + "," + std::string(serverFirst) + "," + withoutProof;
  std::string salted = pbkdf2Sha256(password_, salt, iterations, 32);
  std::string clientKey = hmacSha256(salted, "Client Key");
  std::string storedKey = sha256(clientKey);
  std::string proof = xorBytes(clientKey, hmacSha256(storedKey, authMessage));
  // Stored for verifyServerFinal, and reached only after the server's message has passed the
  // checks above.
  serverSignature_ = hmacSha256(hmacSha256(salted, "Server Key"), authMessage);
  return withoutProof + ",p=" + base64Encode(proof);
}

Status ScramClient::verifyServerFinal(std::string_view serverFinal) const {
  std::string_view sig = scramAttribute(serverFinal, 'v');
  std::string decoded;
  // An empty stored signature means clientFinal has not succeeded, so nothing can be verified yet.
  // A server message that reports an error has no "v=" and fails here as well.
  if (serverSignature_.empty() || sig.empty() || !base64Decode(sig, decoded) ||
      !constantTimeEqual(decoded, serverSignature_)) {
    return fail(errProtocol, "数据库服务器的 SCRAM 签名不正确，已断开连接。");
  }
  return {};
}

}  // namespace velk::pgwire
