/*
 * Turns an error into the HTTP status and code a client sees. problemKind walks from the given
 * error down its chain of causes and looks each tag up in one constant table; the first hit
 * decides. Services can therefore wrap an error without losing its answer, and an error with no
 * listed tag anywhere in its chain becomes a plain 500.
 */
#include "workbench/problems.h"

namespace velk::workbench {

namespace {

struct ProblemEntry {
  // Compared by address, not by text. The tags are inline constants, so each has a single address
  // throughout the program.
  const ErrorTag* tag;
  ProblemKind kind;
};

// Each tag has one row, so the order of rows does not matter. Codes may repeat: "MAINTENANCE" is
// sent with 409 for errUpdateBusy and with 503 for sync::errMaintenance, so a client has to look
// at the status as well.
constexpr ProblemEntry problemTable[] = {
    {&errInvalidRequest, {400, "INVALID_REQUEST"}},
    {&errInvalidConnection, {400, "INVALID_CONNECTION"}},
    {&errInvalidConnectionString, {400, "INVALID_DSN"}},
    {&errInvalidScope, {400, "INVALID_SCOPE"}},
    {&errLoginRequired, {401, "LOGIN_REQUIRED"}},
    {&errForbiddenOrigin, {403, "FORBIDDEN_ORIGIN"}},
    {&errTLSRequired, {403, "TLS_REQUIRED"}},
    {&errConnectionMissing, {404, "CONNECTION_MISSING"}},
    {&errConnectionFailed, {502, "CONNECTION_FAILED"}},
    {&errDatabaseLoginFailed, {502, "DB_AUTH_FAILED"}},
    {&errConnectionInfoFailed, {502, "CONNECTION_INFO_FAILED"}},
    {&errCatalogFailed, {502, "CATALOG_FAILED"}},
    {&errInvalidRule, {400, "INVALID_RULE"}},
    {&errInvalidRuleTrial, {400, "INVALID_RULE_TRIAL"}},
    {&errInvalidLearningBaseline, {400, "INVALID_LEARNING_BASELINE"}},
    {&errRuleMissing, {404, "RULE_MISSING"}},
    {&errRuleChanged, {409, "RULE_CHANGED"}},
    {&errRuleStale, {409, "RULE_STALE"}},
    {&errRuleExists, {409, "RULE_EXISTS"}},
    {&errRuleExamplesUnavailable, {500, "RULE_EXAMPLES_UNAVAILABLE"}},
    {&errRuleCoverageMissing, {404, "RULE_COVERAGE_MISSING"}},
    {&errRuleCoverageUnavailable, {500, "RULE_COVERAGE_UNAVAILABLE"}},
    {&errInvalidPackage, {400, "INVALID_PACKAGE"}},
    {&errPackageLimit, {413, "PACKAGE_LIMIT"}},
    {&errUploadIncomplete, {413, "UPLOAD_INCOMPLETE"}},
    {&errArtifactMissing, {404, "ARTIFACT_MISSING"}},
    {&errMethodNotAllowed, {405, "METHOD_NOT_ALLOWED"}},
    {&errUpdateNotConfigured, {409, "UPDATE_NOT_CONFIGURED"}},
    {&errUpdateMissing, {404, "UPDATE_MISSING"}},
    {&errUpdateCheckFailed, {502, "UPDATE_CHECK_FAILED"}},
    {&errUpdateFormat, {400, "UPDATE_FORMAT"}},
    {&errUpdateUntrusted, {400, "UPDATE_UNTRUSTED"}},
    {&errSystemInstallRequired, {409, "SYSTEM_INSTALL_REQUIRED"}},
    {&errUpdateBusy, {409, "MAINTENANCE"}},
    {&errTaskRunning, {409, "TASK_RUNNING"}},
    {&errUpdateStartFailed, {500, "UPDATE_START_FAILED"}},
    {&sync::errInvalidTask, {400, "INVALID_TASK"}},
    {&sync::errForbiddenPublish, {403, "FORBIDDEN_PUBLISH"}},
    {&sync::errInvalidStructureSelection, {400, "INVALID_STRUCTURE_SELECTION"}},
    {&sync::errForbiddenUpdateTask, {403, "FORBIDDEN_UPDATE"}},
    {&sync::errInvalidRequestID, {400, "INVALID_REQUEST_ID"}},
    {&sync::errMaintenance, {503, "MAINTENANCE"}},
    {&sync::errRequestConflict, {409, "REQUEST_CONFLICT"}},
    {&sync::errInvalidPlan, {400, "INVALID_PLAN"}},
    {&sync::errPlanAlreadyAccepted, {409, "PLAN_ALREADY_ACCEPTED"}},
    {&sync::errTaskStoreFailed, {500, "STORE_FAILED"}},
    {&sync::errTaskNotFound, {404, "NOT_FOUND"}},
};

}  // namespace

ProblemKind problemKind(const Error& err) {
  // The outer error wins: errCatalogFailed caused by errDatabaseLoginFailed answers
  // "CATALOG_FAILED". If the outer tag has no row, the cause is tried next and gives
  // "DB_AUTH_FAILED".
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    for (const ProblemEntry& entry : problemTable) {
      if (e->tag() == entry.tag) return entry.kind;
    }
  }
  // A new tag ends up here until it gets a row in the table.
  return {500, "INTERNAL_ERROR"};
}

}  // namespace velk::workbench
