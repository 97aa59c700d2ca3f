// Start-up over a connected transport: TLS as the mode asks, the start-up
// message with the protocol version the server family expects, the log-in,
// and what the server says about the session up to its first ReadyForQuery.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/config.h"
#include "pgwire/session.h"

namespace velk::pgwire {

// 3.51 for openGauss unless the caller asks for 3.0, else 3.0.
std::int32_t startupVersion(const Config& config);
// The start-up packet: the client's own parameters (user, database,
// client_encoding UTF8, DateStyle ISO, timezone UTC, extra_float_digits 3),
// each replaced or followed by the caller's.
std::string startupMessage(const Config& config, std::int32_t version);

// `passwordSent` tells whether anything derived from the password went out.
Status startUp(const Context& ctx, Session& s, const Config& config, SslMode mode, bool& passwordSent);

}  // namespace velk::pgwire
