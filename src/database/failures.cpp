/*
 * Maps an error chain to a fixed user sentence and a code. classifyDatabaseFailure first looks for
 * the kinds that need no SQLSTATE (stopped, timed out, connection lost), then takes the state from
 * dbFailureSQLState and picks the sentence by it. Unmatched errors end in the general sentence.
 */
#include "database/failures.h"

#include "database/messages.h"
#include "database/sql.h"
#include "pgwire/errors.h"

namespace velk::database {

namespace {

// The number is the decimal text that classify in mysql_conn.cpp stores as the error's detail.
// nullptr means unmapped, and the caller goes on to look for a PostgreSQL server error. "1142"
// gives "42501", which ends as the permission sentence.
const char* sqlStateOfMySQL(std::string_view number) {
  if (number == "1044" || number == "1142" || number == "1143" || number == "1227") return "42501";
  if (number == "1045") return "28P01";
  if (number == "1049") return "3D000";
  return nullptr;
}

}  // namespace

std::string dbFailureSQLState(const Error& err) {
  if (const Error* e = findError(err, errMySQLServer)) {
    if (const char* state = sqlStateOfMySQL(e->detail())) return state;
  }
  if (const Error* e = findError(err, pgwire::errServer)) return e->detail();
  return "";
}

DatabaseFailure classifyDatabaseFailure(const Error& err, std::string_view fallbackCode) {
  std::string code(fallbackCode);
  if (isError(err, errCancelled)) return {code, std::string(messages::requestStopped)};
  if (isError(err, errDeadlineExceeded) || isError(err, errNetworkTimeout)) {
    return {code, std::string(messages::responseTimedOut)};
  }
  if (isError(err, errNetwork) || isError(err, errBrokenConnection)) {
    return {code, std::string(messages::connectionFailedOrBroken)};
  }
  const std::string state = dbFailureSQLState(err);
  if (state == "3D000") return {code, std::string(messages::databaseMissing)};
  if (state == "3F000") return {code, std::string(messages::schemaMissing)};
  if (state == "28P01") return {std::string(kDBAuthFailed), std::string(messages::loginFailed)};
  if (state == "42501") return {code, std::string(messages::permissionDenied)};
  return {code, std::string(messages::operationFailed)};
}

std::string dbFailure(const Error& err) { return classifyDatabaseFailure(err, "").message; }

}  // namespace velk::database
