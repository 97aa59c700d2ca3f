// Conditions the PostgreSQL-protocol client reports.
#pragma once

#include "base/error.h"

namespace velk::pgwire {

// An ErrorResponse from the server; `detail()` holds the SQLSTATE and
// `serverFields()` every field of the report.
inline constexpr ErrorTag errServer{"postgresql server error"};
// The server answered an SSLRequest with "N" while the TLS mode needs TLS.
inline constexpr ErrorTag errTLSUnsupported{"server does not support TLS"};
// TLS handshake or certificate verification failed.
inline constexpr ErrorTag errTLS{"tls failure"};
// The server sent something this client cannot follow (unknown message, a
// message its declared length does not fit, unsupported password method,
// forged signature).
inline constexpr ErrorTag errProtocol{"protocol violation"};

}  // namespace velk::pgwire
