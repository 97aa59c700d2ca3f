#include "workbench/problems.h"

#include "sync/tasks.h"

namespace velk::workbench {

namespace {

struct ProblemEntry {
  const ErrorTag* tag;
  ProblemKind kind;
};

constexpr ProblemEntry problemTable[] = {
    {&errInvalidRequest, {400, "INVALID_REQUEST"}},
    {&errInvalidConnection, {400, "INVALID_CONNECTION"}},
    {&errInvalidConnectionString, {400, "INVALID_DSN"}},
    {&errInvalidScope, {400, "INVALID_SCOPE"}},
    {&errLoginRequired, {401, "LOGIN_REQUIRED"}},
    {&errForbiddenOrigin, {403, "FORBIDDEN_ORIGIN"}},
    {&errTLSRequired, {403, "TLS_REQUIRED"}},
    {&errForbiddenUpdate, {403, "FORBIDDEN_UPDATE"}},
    {&errRouteNotFound, {404, "NOT_FOUND"}},
    {&errConnectionMissing, {404, "CONNECTION_MISSING"}},
    {&errStoreFailed, {500, "STORE_FAILED"}},
    {&errConnectionFailed, {502, "CONNECTION_FAILED"}},
    {&errDatabaseLoginFailed, {502, "DB_AUTH_FAILED"}},
    {&errConnectionInfoFailed, {502, "CONNECTION_INFO_FAILED"}},
    {&errCatalogFailed, {502, "CATALOG_FAILED"}},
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
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    for (const ProblemEntry& entry : problemTable) {
      if (e->tag() == entry.tag) return entry.kind;
    }
  }
  return {500, "INTERNAL_ERROR"};
}

}  // namespace velk::workbench
