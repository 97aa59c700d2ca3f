// The SQL access layer's connection for openGauss and KingbaseES (and
// PostgreSQL itself), over the client in pgwire.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "database/sql.h"
#include "pgwire/connection.h"

namespace velk::database {

struct PgSettings {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string password;  // handed to the server only
  std::string database;
  pgwire::SslMode sslmode = pgwire::SslMode::prefer;
  std::string caFile;  // verify-ca and verify-full; empty: the system store
  bool openGauss = false;  // openGauss's protocol extensions
  // Byte-string arguments in binary format (KingbaseES binary_parameters=yes).
  bool binaryParameters = false;
  // Start-up parameters besides the client's own (user, database,
  // client_encoding UTF8, DateStyle ISO, timezone UTC, extra_float_digits 3).
  std::map<std::string, std::string> parameters;
  SteadyClock::duration dialTimeout = pgwire::kDefaultDialTimeout;
  // Null: the TCP dialer with `dialTimeout` and the tunnel hook.
  std::shared_ptr<pgwire::Dialer> dialer;
};

Result<std::unique_ptr<Conn>> openPgConn(const Context& ctx, const PgSettings& settings);
Connector pgConnector(PgSettings settings);

}  // namespace velk::database
