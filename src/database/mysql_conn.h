// The MySQL-protocol driver (OceanBase in MySQL mode) over MariaDB
// Connector/C, driven through its non-blocking calls so that every wait
// honours the caller's Context.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/sql.h"

namespace velk::database {

// OceanBase's `tls` setting: none or off (plain), verified (TLS with the
// server certificate and host name checked), skipVerify (TLS without the
// check; refused when the server offers none), preferred (TLS without the
// check when offered).
enum class MySQLTLS : std::uint8_t { none, off, verified, skipVerify, preferred };

// The exact texts "", "false", "true", "skip-verify", "preferred"; nullopt
// for any other.
std::optional<MySQLTLS> parseMySQLTLS(std::string_view text);
std::string_view mysqlTLSText(MySQLTLS tls);

struct MySQLSettings {
  std::string host;
  int port = 3306;
  std::string user;
  std::string password;  // handed to the connector only; never part of a message
  std::string database;  // may be empty: no default database
  // A text of parseMySQLTLS; any other is refused before dialling.
  std::string tls;
  std::string caFile;  // CA certificates for "true"; the system's when empty
  std::chrono::milliseconds dialTimeout{std::chrono::seconds(8)};
  std::chrono::milliseconds readTimeout{std::chrono::seconds(120)};
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(120)};
  std::uint32_t maxPacket = 64u << 20;
};

// Opens one connection: session time_zone '+00:00', utf8mb4 with
// utf8mb4_general_ci. Errors: server errors tagged errMySQLServer (error
// number in detail()), network failures errNetwork, time-outs
// errNetworkTimeout, the context's own cancellation or deadline error.
Result<std::unique_ptr<Conn>> openMySQLConn(const Context& ctx, const MySQLSettings& settings);

Connector mysqlConnector(MySQLSettings settings);

// The database type name that a result column of this protocol type,
// column flags and character set number is reported with.
std::string mysqlTypeName(int fieldType, unsigned flags, unsigned charsetNumber);

}  // namespace velk::database
