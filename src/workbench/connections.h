// The connection routes: testing, saving and deleting connections and
// browsing a saved one. Passwords live only in the repository's in-memory
// credentials under "<owner key>/<connection identifier>".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "domain/records.h"

namespace velk::workbench {

inline constexpr auto connectionTestTime = std::chrono::seconds(12);
inline constexpr auto browseTime = std::chrono::seconds(30);

// The body of a test and of a save.
struct connectionRequest {
  domain::Connection connection;
  std::string password;
  std::string database;  // opened by a test; the default database of a save
};
BOOST_DESCRIBE_STRUCT(connectionRequest, (), (connection, password, database))

// Where a stored password may be used: the same host (letter case aside),
// port, user name, engine and mode.
bool sameCredentialsEndpoint(const domain::Connection& a, const domain::Connection& b);

// A known engine, a port in 1..65535, a host and user name that are not
// blank and a host without URL or DSN delimiters. An identifier holding "/"
// is refused too: it could never be reached through the routes, and its
// credential key would run into another connection's.
bool validConnection(const domain::Connection& connection);

std::string credentialKey(std::string_view owner, std::string_view connectionId);

// The page size of the rows route: 1..200, else 50 (unreadable included).
std::int64_t rowsPageLimit(std::string_view parameter);
// The offset of the rows route: a non-negative decimal, else 0.
std::int64_t rowsPageOffset(std::string_view parameter);

// The databases of a connection: the one named (else the server's current
// one) with its schemas, the current schema first; only the wanted schema
// (the given one, else the current one, else the first) lists its tables.
Result<std::vector<domain::DbDatabase>> catalog(const Context& ctx, database::Adapter& adapter,
                                                std::string_view databaseName, std::string_view schema);

}  // namespace velk::workbench
