// The log-in: each Authentication request routed to its method's family.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "pgwire/config.h"
#include "pgwire/session.h"

namespace velk::pgwire {

// Answers the server's requests until AuthenticationOk. `passwordSent`
// tells whether anything derived from the password went out.
Status authenticate(const Context& ctx, Session& s, const Config& config, bool& passwordSent);

}  // namespace velk::pgwire
