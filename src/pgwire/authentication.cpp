/*
 * Runs the log-in as a loop: receive a message, absorb notices and version negotiation, and route
 * each authentication request by its code to the method that answers it. The loop ends with
 * AuthenticationOk or the first failure. The SCRAM state lives outside the loop because its
 * exchange spans several messages.
 */
#include "pgwire/authentication.h"

#include <string>

#include "pgwire/auth_gauss.h"
#include "pgwire/auth_password.h"
#include "pgwire/auth_scram.h"
#include "pgwire/errors.h"
#include "pgwire/messages.h"
#include "pgwire/server_report.h"

namespace velk::pgwire {

namespace {

// A SASL request lists mechanism names; openGauss's code 10 starts with a stored-method number.
constexpr std::string_view kScramPrefix = "SCRAM-";

bool gaussChallenge(AuthRequest code) {
  return code == AuthRequest::gaussSha256 || code == AuthRequest::gaussMd5Sha256 || code == AuthRequest::gaussSm3;
}

}  // namespace

Status authenticate(const Context& ctx, Session& s, const Config& config, bool& passwordSent) {
  ScramLogin scram;
  for (;;) {
    auto m = s.receive(ctx);
    if (!m) return fail(m.error());
    switch (m->type) {
      case BackendMessage::negotiateProtocolVersion:
        // Only PostgreSQL answers 3.51 this way; its request codes are read as SASL.
        if (!s.takeNegotiation(m->body)) return fail(s.outOfStep());
        continue;
      case BackendMessage::noticeResponse:
        if (!wellFormedNotice(m->body)) return fail(s.outOfStep());
        continue;
      case BackendMessage::errorResponse: {
        auto err = serverError(m->body, s.gaussProtocol());
        return fail(err ? std::move(*err) : s.outOfStep());
      }
      case BackendMessage::authentication: break;
      default: return fail(errProtocol, std::string(messages::unexpectedDuringAuth));
    }

    MessageReader r(m->body);
    auto code = static_cast<AuthRequest>(r.int32());
    if (!r.ok) return fail(invalidAuthRequest());
    // Code 10 is ambiguous under the openGauss protocol, so the bytes after it decide: a mechanism
    // name starting with "SCRAM-" means SASL. They are only looked at here, as scram.start reads
    // them again.
    bool gauss = s.gaussProtocol() && !(code == AuthRequest::sasl && r.remaining().starts_with(kScramPrefix));

    if (code == AuthRequest::ok) {
      if (!r.complete()) return fail(invalidAuthRequest());
      // Once SCRAM has begun, an early AuthenticationOk is refused, because the server would have
      // skipped proving that it knows the password's keys.
      if (scram.started() && !scram.verified()) return fail(errProtocol, std::string(messages::scramUnfinished));
      return {};
    }
    if (code == AuthRequest::cleartextPassword) {
      // Set before sending, so a send that fails part way still counts.
      passwordSent = true;
      if (auto st = answerCleartext(ctx, s, config, r); !st) return st;
      continue;
    }
    if (code == AuthRequest::md5Password) {
      if (auto st = answerMd5(ctx, s, config, r); !st) return st;
      passwordSent = true;
      continue;
    }
    // Tested before the SASL branches because openGauss gives PostgreSQL's SASL numbers 10 and 11
    // its own meaning.
    if (gauss && gaussChallenge(code)) {
      if (auto st = answerGaussChallenge(ctx, s, config, code, r); !st) return st;
      passwordSent = true;
      continue;
    }
    if (code == AuthRequest::sasl) {
      if (auto st = scram.start(ctx, s, config.password, r); !st) return st;
      passwordSent = true;
      continue;
    }
    // Without an earlier SASL request there is no client to continue, and the code falls through
    // to the unsupported-method error.
    if (code == AuthRequest::saslContinue && scram.started()) {
      if (auto st = scram.proceed(ctx, s, r); !st) return st;
      continue;
    }
    if (code == AuthRequest::saslFinal && scram.started()) {
      if (auto st = scram.finish(r); !st) return st;
      continue;
    }
    return fail(errProtocol, messages::authMethodUnsupported(static_cast<std::int32_t>(code)));
  }
}

}  // namespace velk::pgwire
