// From a saved connection to driver settings: the field checks, the TLS
// mode of a connection string, and the password-free string that is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "database/mysql_conn.h"
#include "database/pg_conn.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// The client that opens the connections: the MySQL protocol for OceanBase,
// the PostgreSQL protocol as openGauss or as KingbaseES speaks it.
enum class Driver : std::uint8_t { mysql, openGauss, postgres };

// What connectionDSN builds for one engine. Only the settings of `driver`
// are filled; they hold the password, so a DataSource never leaves the
// adapter and nothing of it but the password-free parts is ever shown.
struct DataSource {
  domain::Engine engine = domain::Engine::other;
  Driver driver = Driver::mysql;
  std::string address;  // host:port, or [host]:port for an IPv6 host
  MySQLSettings mysql;
  PgSettings pg;
  // OceanBase: the accepted `tls` value (none when the string sets none).
  MySQLTLS mysqlTLS = MySQLTLS::none;
  // The PostgreSQL family: the lower-cased sslmode of the connection string
  // ("" when none), before KingbaseES turns prefer into require.
  std::string configuredTLS;
};

Result<DataSource> connectionDSN(std::string_view password, std::string_view database,
                                 const domain::Connection& connection);

// The sslmode a key=value or URL connection string names, lower-cased; ""
// when it names none.
std::string configuredTLSMode(std::string_view connectionString);

// How strong the TLS is that a connection string makes the open of
// `engine` ask for: disable < allow < prefer < require < verify-ca <
// verify-full, for OceanBase false < preferred < skip-verify < true, from 0
// up. A string without a mode counts as the mode it opens with (prefer;
// false). nullopt when the open would refuse the string's mode.
std::optional<int> tlsStrength(domain::Engine engine, std::string_view connectionString);

// True when `requested` asks for TLS at least as strong as `storedUnder`
// (both read for `engine`); false when either names no usable mode.
bool tlsAtLeast(domain::Engine engine, std::string_view requested, std::string_view storedUnder);

// 'x' with every backslash doubled and a backslash before every quote.
std::string quoteDSNField(std::string_view text);

// The accepted `tls` value of a MySQL-style connection string
// (user[:password]@tcp(address)/database[?name=value&...]); none when it
// sets none. Unexpected when the text does not read or names another TLS
// setting.
Result<MySQLTLS> mysqlConnectionTLS(std::string_view connectionString);

// The password-free connection string stored with a saved connection; ""
// when the connection has none.
Result<std::string> SafeConnectionString(const domain::Connection& connection);

// Percent-coding as stored connection strings use it.
std::string escapeURLPathSegment(std::string_view text);
std::string escapeURLQueryComponent(std::string_view text);

}  // namespace velk::database
