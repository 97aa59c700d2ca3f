// The conditions that a route answers with an error, and the one mapping
// from each to its HTTP status and code. Services fail with these tags and
// the exact message the user sees; handlers hand the error to answerError.
#pragma once

#include <string_view>

#include "base/error.h"

namespace velk::workbench {

inline constexpr ErrorTag errInvalidRequest{"invalid request"};
inline constexpr ErrorTag errInvalidConnection{"invalid connection"};
inline constexpr ErrorTag errInvalidConnectionString{"invalid connection string"};
inline constexpr ErrorTag errInvalidScope{"invalid scope"};
inline constexpr ErrorTag errLoginRequired{"login required"};
inline constexpr ErrorTag errForbiddenOrigin{"forbidden origin"};
inline constexpr ErrorTag errTLSRequired{"TLS required"};
inline constexpr ErrorTag errForbiddenUpdate{"update not allowed"};
inline constexpr ErrorTag errRouteNotFound{"route not found"};
inline constexpr ErrorTag errConnectionMissing{"connection missing"};
inline constexpr ErrorTag errStoreFailed{"store failed"};
inline constexpr ErrorTag errConnectionFailed{"connection failed"};
inline constexpr ErrorTag errDatabaseLoginFailed{"database login failed"};
inline constexpr ErrorTag errConnectionInfoFailed{"connection info failed"};
inline constexpr ErrorTag errCatalogFailed{"catalog failed"};

struct ProblemKind {
  int status;
  std::string_view code;
};

// The status and code of the first error in the chain whose tag is a route
// condition above; 500 "INTERNAL_ERROR" for any other error.
ProblemKind problemKind(const Error& err);

}  // namespace velk::workbench
