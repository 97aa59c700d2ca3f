// SCRAM-SHA-256 without channel binding (RFC 5802/7677): the client's
// computations, and the SASL exchange that carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/framing.h"
#include "pgwire/session.h"

namespace velk::pgwire {

// The password as SCRAM hashes it: SASLprep (RFC 4013) of its UTF-8 text.
// As PostgreSQL does on both sides, the bytes stay unchanged when they are
// ASCII, are not UTF-8, or the preparation refuses them (prohibited or
// unassigned characters, bidirectional faults, nothing left), so a server
// that stored a password it could not prepare still accepts it.
std::string saslPrep(std::string_view password);

class ScramClient {
 public:
  // The password is prepared with saslPrep.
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

// One SASL log-in; each step takes the Authentication message positioned after its code.
class ScramLogin {
 public:
  // AuthenticationSASL: SCRAM-SHA-256 must be among the offered mechanisms.
  Status start(const Context& ctx, Session& s, std::string_view password, MessageReader& request);
  // AuthenticationSASLContinue: the server-first message.
  Status proceed(const Context& ctx, Session& s, MessageReader& request);
  // AuthenticationSASLFinal: the server's signature.
  Status finish(MessageReader& request);
  bool started() const { return client_.has_value(); }
  bool verified() const { return verified_; }

 private:
  std::optional<ScramClient> client_;
  bool verified_ = false;
};

}  // namespace velk::pgwire
