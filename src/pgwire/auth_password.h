// The plain password methods, cleartext and MD5, and the PasswordMessage
// that every method's answer goes out in.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/config.h"
#include "pgwire/framing.h"
#include "pgwire/session.h"

namespace velk::pgwire {

// Code 5: "md5" + md5hex(md5hex(password + user) + salt).
std::string md5PasswordReply(std::string_view user, std::string_view password, std::string_view salt4);

// A PasswordMessage with `text` as its NUL-terminated content.
Status sendPasswordMessage(const Context& ctx, Session& s, std::string_view text);
// What an Authentication message whose fields do not fit its method is met with.
Error invalidAuthRequest();

// Answers AuthenticationCleartextPassword and AuthenticationMD5Password;
// `request` is positioned after the code.
Status answerCleartext(const Context& ctx, Session& s, const Config& config, MessageReader& request);
Status answerMd5(const Context& ctx, Session& s, const Config& config, MessageReader& request);

}  // namespace velk::pgwire
