// The conditions that a route answers with an error, and the one mapping
// from each to its HTTP status and code. Services fail with these tags and
// the exact message the user sees; handlers hand the error to answerError.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sync/tasks.h"

namespace velk::workbench {

inline constexpr ErrorTag errInvalidRequest{"invalid request"};
inline constexpr ErrorTag errInvalidConnection{"invalid connection"};
inline constexpr ErrorTag errInvalidConnectionString{"invalid connection string"};
inline constexpr ErrorTag errInvalidScope{"invalid scope"};
inline constexpr ErrorTag errLoginRequired{"login required"};
inline constexpr ErrorTag errForbiddenOrigin{"forbidden origin"};
inline constexpr ErrorTag errTLSRequired{"TLS required"};
inline constexpr ErrorTag errConnectionMissing{"connection missing"};
inline constexpr ErrorTag errConnectionFailed{"connection failed"};
inline constexpr ErrorTag errDatabaseLoginFailed{"database login failed"};
inline constexpr ErrorTag errConnectionInfoFailed{"connection info failed"};
inline constexpr ErrorTag errCatalogFailed{"catalog failed"};
// Not found, store failed and forbidden update answer the same for every
// route: they are the task service's tags (sync::errTaskNotFound,
// sync::errTaskStoreFailed, sync::errForbiddenUpdateTask), used here too.

// The rule routes.
inline constexpr ErrorTag errInvalidRule{"invalid rule"};
inline constexpr ErrorTag errInvalidRuleTrial{"invalid rule trial"};
inline constexpr ErrorTag errInvalidLearningBaseline{"invalid learning baseline"};
inline constexpr ErrorTag errRuleMissing{"rule missing"};
inline constexpr ErrorTag errRuleChanged{"rule changed"};
inline constexpr ErrorTag errRuleStale{"rule stale"};
inline constexpr ErrorTag errRuleExists{"rule exists"};
inline constexpr ErrorTag errRuleExamplesUnavailable{"rule examples unavailable"};
inline constexpr ErrorTag errRuleCoverageMissing{"rule coverage missing"};
inline constexpr ErrorTag errRuleCoverageUnavailable{"rule coverage unavailable"};

// Package uploads and artifact downloads.
inline constexpr ErrorTag errInvalidPackage{"invalid package"};
inline constexpr ErrorTag errPackageLimit{"package limit"};
inline constexpr ErrorTag errUploadIncomplete{"upload incomplete"};
inline constexpr ErrorTag errArtifactMissing{"artifact missing"};

// The update routes.
inline constexpr ErrorTag errMethodNotAllowed{"method not allowed"};
inline constexpr ErrorTag errUpdateNotConfigured{"update not configured"};
inline constexpr ErrorTag errUpdateMissing{"update missing"};
inline constexpr ErrorTag errUpdateCheckFailed{"update check failed"};
inline constexpr ErrorTag errUpdateFormat{"update format"};
inline constexpr ErrorTag errUpdateUntrusted{"update untrusted"};
inline constexpr ErrorTag errSystemInstallRequired{"system install required"};
// Another update holds the maintenance state: 409, not the 503 that asks to
// retry, since the caller has to check for updates again.
inline constexpr ErrorTag errUpdateBusy{"update busy"};
inline constexpr ErrorTag errTaskRunning{"task running"};
inline constexpr ErrorTag errUpdateStartFailed{"update start failed"};

struct ProblemKind {
  int status;
  std::string_view code;
};

// The status and code of the first error in the chain whose tag is a route
// condition above; 500 "INTERNAL_ERROR" for any other error.
ProblemKind problemKind(const Error& err);

}  // namespace velk::workbench
