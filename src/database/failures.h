// Database failures as the user sees them: one of eight fixed sentences in
// place of the driver's own text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::database {

inline constexpr std::string_view kDBAuthFailed = "DB_AUTH_FAILED";

struct DatabaseFailure {
  std::string code;
  std::string message;
};

// The class of the error or of any cause it wraps, tested in a fixed order
// (stopped, time-out, broken connection, then by SQLSTATE). Every class
// keeps `fallbackCode` except a rejected login, which is "DB_AUTH_FAILED".
DatabaseFailure classifyDatabaseFailure(const Error& err, std::string_view fallbackCode);

// Only the sentence.
std::string dbFailure(const Error& err);

// The SQLSTATE of the failure: MySQL error numbers mapped to their
// PostgreSQL equivalents, else the first SQLSTATE in the chain; "" for none.
std::string dbFailureSQLState(const Error& err);

}  // namespace velk::database
