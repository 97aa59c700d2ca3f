// The connection service: testing, saving and deleting connections and
// browsing a saved one. Passwords live only in the repository's in-memory
// credentials under "<owner key>/<connection identifier>". The routes that
// call it are in connections_routes.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "domain/records.h"
#include "workspace/repository.h"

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

// A known engine, a port in 1..65535, a host and user name that are not
// blank and a host without URL or DSN delimiters. An identifier holding "/"
// is refused too: it could never be reached through the routes, and its
// credential key would run into another connection's.
bool validConnection(const domain::Connection& connection);

// The page size of the rows route: 1..200, else 50 (unreadable included).
std::int64_t rowsPageLimit(std::string_view parameter);
// The offset of the rows route: a non-negative decimal, else 0.
std::int64_t rowsPageOffset(std::string_view parameter);

// The databases of a connection: the one named (else the server's current
// one) with its schemas, the current schema first; only the wanted schema
// (the given one, else the current one, else the first) lists its tables.
Result<std::vector<domain::DbDatabase>> catalog(const Context& ctx, database::Adapter& adapter,
                                                std::string_view databaseName, std::string_view schema);

struct ConnectionTest {
  std::string database;
  std::vector<std::string> databases;
  std::string mode;
  std::string schema;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(ConnectionTest, (), (database, databases, mode, schema, version))

struct RowsPage {
  bool more = false;
  std::int64_t offset = 0;
  domain::RowPage rows;
};
BOOST_DESCRIBE_STRUCT(RowsPage, (), (more, offset, rows))

// What a browsing request reads of a saved connection; an empty database
// means the connection's default one.
struct BrowseScope {
  std::string database;
  std::string schema;
  std::string table;
};

// Every operation fails with one of the route conditions of problems.h and
// the message the user sees.
class ConnectionService {
 public:
  using Saved = workspace::Repository::ConnectionLookup;

  // `open` opens every adapter the service uses (Adapter::Open in real runs).
  ConnectionService(workspace::Repository& store, database::AdapterOpener open)
      : store_(store), open_(std::move(open)) {}

  // Opens the connection as given; without a password the stored one
  // serves, but only for the endpoint it was given for.
  Result<ConnectionTest> Test(const Context& ctx, std::string_view owner, connectionRequest request);
  // Checks and stores the connection (a new one gets an identifier) with
  // its password; `reply` runs with the stored connection before the
  // repository is unlocked (it must not block: encode there, write later).
  Status Save(std::string_view owner, connectionRequest request,
              const std::function<void(const domain::Connection&)>& reply);
  Status Delete(std::string_view owner, std::string_view id);

  // Without a database: the names of the server's databases in byte order;
  // else catalog() of that database.
  Result<std::vector<domain::DbDatabase>> Catalog(const Context& ctx, const Saved& saved, BrowseScope scope);
  // The table's structure with an empty list of rows.
  Result<domain::DbTable> Table(const Context& ctx, const Saved& saved, BrowseScope scope);
  Result<RowsPage> Rows(const Context& ctx, const Saved& saved, BrowseScope scope, std::int64_t limit,
                        std::int64_t offset);

 private:
  workspace::Repository& store_;
  database::AdapterOpener open_;
};

}  // namespace velk::workbench
