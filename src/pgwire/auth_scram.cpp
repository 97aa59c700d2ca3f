/*
 * Proves knowledge of the password to the server and checks the server's signature in return.
 * ScramLogin moves the messages and ScramClient computes them: start creates the client and sends
 * its first message, proceed answers the server-first message, and finish checks the last one.
 * That order is required, since proceed and finish dereference the client that start creates, and
 * the final check needs the signature that clientFinal stored.
 */
#include "pgwire/auth_scram.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <charconv>
#include <vector>

#include "base/codec.h"
#include "pgwire/auth_password.h"
#include "pgwire/digests.h"
#include "pgwire/errors.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

constexpr std::string_view kMechanism = "SCRAM-SHA-256";
constexpr std::size_t kNonceBytes = 18;
constexpr int kKeyLength = 32;

// The attribute value of "x=" in a comma-separated SCRAM message.
std::string_view scramAttribute(std::string_view message, char name) {
  // In "r=abc,s=QQ==,i=4096" a search for 's' skips the part at 0 to 5, continues at 6 and returns
  // "QQ=="; the padding survives because only the first '=' is cut off. A missing attribute and an
  // empty one both give an empty view, so callers treat them alike.
  std::size_t pos = 0;
  while (pos <= message.size()) {
    std::size_t end = message.find(',', pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view part = message.substr(pos, end - pos);
    if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
    pos = end + 1;
  }
  return {};
}

std::string hmac(std::string_view key, std::string_view data) { return digestBytes(hmacSha256(key, data)); }

// ICU's SASLprep profile, opened once; preparing with it is thread-safe.
const UStringPrepProfile* saslPrepProfile() {
  // The static is initialized once, even with several threads. A failed open is kept as null too,
  // and saslPrep then returns passwords unprepared.
  static const UStringPrepProfile* profile = [] {
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* opened = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return profile;
}

bool ascii(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string saslPrep(std::string_view password) {
  std::string raw(password);
  // The size limit keeps the password's length within the int32_t that ICU takes.
  if (ascii(password) || password.size() > static_cast<std::size_t>(INT32_MAX / 4)) return raw;
  const UStringPrepProfile* profile = saslPrepProfile();
  if (profile == nullptr) return raw;

  // UTF-8 to UTF-16; invalid UTF-8 fails here.
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, password.data(), static_cast<int32_t>(password.size()), &status);
  // This first call only measures, so a buffer overflow is its normal outcome. A two-byte "é"
  // gives one unit; the extra element allocated below holds the terminator.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return raw;
  std::vector<UChar> text(static_cast<std::size_t>(units) + 1);
  // ICU functions return at once when the status already holds a failure, so it is reset before
  // each call.
  status = U_ZERO_ERROR;
  u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &units, password.data(),
                static_cast<int32_t>(password.size()), &status);
  if (U_FAILURE(status)) return raw;

  // Stored strings: unassigned code points are refused (USPREP_DEFAULT).
  std::vector<UChar> prepared(static_cast<std::size_t>(units) * 4 + 16);
  status = U_ZERO_ERROR;
  int32_t length = usprep_prepare(profile, text.data(), units, prepared.data(), static_cast<int32_t>(prepared.size()),
                                  USPREP_DEFAULT, nullptr, &status);
  // On overflow ICU reports the length it needs, so one retry with that size is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    prepared.resize(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    length = usprep_prepare(profile, text.data(), units, prepared.data(), static_cast<int32_t>(prepared.size()),
                            USPREP_DEFAULT, nullptr, &status);
  }
  if (U_FAILURE(status) || length == 0) return raw;

  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, prepared.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return raw;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  // The capacity counts one byte more than the string's size, for the NUL that lands on the
  // string's own terminator.
  u_strToUTF8(out.data(), bytes + 1, &bytes, prepared.data(), length, &status);
  if (U_FAILURE(status)) return raw;
  return out;
}

ScramClient::ScramClient(std::string user, std::string password, std::string clientNonce)
    : user_(std::move(user)), password_(saslPrep(password)), nonce_(std::move(clientNonce)) {}

std::string ScramClient::randomNonce() { return base64Encode(randomBytes(kNonceBytes)); }

std::string ScramClient::clientFirst() const { return "n,,n=" + user_ + ",r=" + nonce_; }

Result<std::string> ScramClient::clientFinal(std::string_view serverFirst) {
  auto bad = [] { return fail(errProtocol, std::string(messages::scramMessageInvalid)); };
  std::string_view nonce = scramAttribute(serverFirst, 'r');
  std::string_view saltText = scramAttribute(serverFirst, 's');
  std::string_view iterText = scramAttribute(serverFirst, 'i');
  // The server has to extend the client's nonce: an equal, shorter or differently starting one is
  // refused.
  if (nonce.size() <= nonce_.size() || nonce.substr(0, nonce_.size()) != nonce_) return bad();
  std::optional<std::string> salt = base64Decode(saltText);
  if (saltText.empty() || !salt) return bad();
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(iterText.data(), iterText.data() + iterText.size(), iterations);
  // The whole text must be a positive number, so "4096x", "0" and an empty value all fail.
  if (ec != std::errc() || ptr != iterText.data() + iterText.size() || iterations < 1) return bad();

  // The c= value stands for the "n,," header that clientFirst sends, so the two must change
  // together.
  std::string withoutProof = "c=biws,r=" + std::string(nonce);
  // Both sides must hash identical bytes, so the server's message goes in verbatim. Dropping the
  // first 3 characters removes "n,,": with an empty user and nonce abc, the text starts with
  // "n=,r=abc,".
  std::string authMessage = clientFirst().substr(3) + "," + std::string(serverFirst) + "," + withoutProof;
  std::string salted = pbkdf2Sha256(password_, *salt, iterations, kKeyLength);
  std::string clientKey = hmac(salted, "Client Key");
  std::string storedKey = digestBytes(sha256(clientKey));
  std::string proof = xorBytes(clientKey, hmac(storedKey, authMessage));
  // Computed now because authMessage is not kept for verifyServerFinal.
  serverSignature_ = hmac(hmac(salted, "Server Key"), authMessage);
  return withoutProof + ",p=" + base64Encode(proof);
}

Status ScramClient::verifyServerFinal(std::string_view serverFinal) const {
  std::string_view sig = scramAttribute(serverFinal, 'v');
  std::optional<std::string> decoded = base64Decode(sig);
  // An empty stored signature means clientFinal has not succeeded, and no server message is
  // accepted then.
  if (serverSignature_.empty() || sig.empty() || !decoded || !constantTimeEqual(*decoded, serverSignature_)) {
    return fail(errProtocol, std::string(messages::scramSignatureWrong));
  }
  return {};
}

Status ScramLogin::start(const Context& ctx, Session& s, std::string_view password, MessageReader& request) {
  bool offered = false;
  // An empty name ends the list. The loop reads on after a match so that complete() can judge the
  // whole message.
  for (std::string_view name = request.cstr(); request.ok && !name.empty(); name = request.cstr()) {
    if (name == kMechanism) offered = true;
  }
  if (!request.complete()) return fail(invalidAuthRequest());
  if (!offered) return fail(errProtocol, std::string(messages::saslMechanismUnsupported));
  // The server takes the user from the start-up message.
  client_.emplace("", std::string(password), ScramClient::randomNonce());
  std::string first = client_->clientFirst();
  std::string out;
  MessageWriter w(out);
  w.begin(FrontendMessage::password);
  w.cstr(kMechanism);
  // The first message carries its length after the mechanism name; the client-final message in
  // proceed is sent without one.
  w.int32(static_cast<std::int32_t>(first.size()));
  w.bytes(first);
  w.end();
  return s.send(ctx, out);
}

Status ScramLogin::proceed(const Context& ctx, Session& s, MessageReader& request) {
  auto final = client_->clientFinal(request.rest());
  if (!final) return fail(final.error());
  std::string out;
  MessageWriter w(out);
  w.begin(FrontendMessage::password);
  w.bytes(*final);
  w.end();
  return s.send(ctx, out);
}

Status ScramLogin::finish(MessageReader& request) {
  if (auto st = client_->verifyServerFinal(request.rest()); !st) return st;
  verified_ = true;
  return {};
}

}  // namespace velk::pgwire
