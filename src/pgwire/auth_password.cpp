/*
 * Answers the cleartext and MD5 requests by checking that the message's fields fit, then handing
 * the reply text to sendPasswordMessage, which frames and sends it.
 */
#include "pgwire/auth_password.h"

#include "pgwire/digests.h"
#include "pgwire/errors.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

constexpr std::size_t kMd5SaltLength = 4;

}  // namespace

std::string md5PasswordReply(std::string_view user, std::string_view password, std::string_view salt4) {
  // The password comes before the user name, and the inner digest is fed on as hex text, followed
  // by the raw salt bytes.
  std::string inner = md5Hex(std::string(password) + std::string(user));
  return "md5" + md5Hex(inner + std::string(salt4));
}

Status sendPasswordMessage(const Context& ctx, Session& s, std::string_view text) {
  std::string out;
  MessageWriter w(out);
  w.begin(FrontendMessage::password);
  w.cstr(text);
  w.end();
  return s.send(ctx, out);
}

Error invalidAuthRequest() { return Error(errProtocol, std::string(messages::authRequestInvalid)); }

Status answerCleartext(const Context& ctx, Session& s, const Config& config, MessageReader& request) {
  // A cleartext request has no fields after its code, so leftover bytes are refused before the
  // password goes out.
  if (!request.complete()) return fail(invalidAuthRequest());
  return sendPasswordMessage(ctx, s, config.password);
}

Status answerMd5(const Context& ctx, Session& s, const Config& config, MessageReader& request) {
  std::string_view salt = request.bytes(kMd5SaltLength);
  if (!request.complete()) return fail(invalidAuthRequest());
  return sendPasswordMessage(ctx, s, md5PasswordReply(config.user, config.password, salt));
}

}  // namespace velk::pgwire
