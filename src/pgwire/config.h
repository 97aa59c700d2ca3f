// What a connection is opened with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "pgwire/dialer.h"

namespace velk::pgwire {

enum class SslMode : std::uint8_t { disable, allow, prefer, require, verifyCa, verifyFull };

// "disable", "allow", "prefer", "require", "verify-ca", "verify-full".
std::optional<SslMode> parseSslMode(std::string_view text);

struct Config {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string password;
  std::string database;
  // The server speaks openGauss's extensions: its start-up version, its
  // password methods and its type OIDs. A PostgreSQL server that answers
  // the start-up version with NegotiateProtocolVersion is still read as
  // PostgreSQL for the log-in.
  bool openGauss = false;
  SslMode sslMode = SslMode::prefer;
  std::string caFile;  // verify-ca and verify-full; empty: the system store
  // Start-up parameters added to (or replacing) the client's own.
  std::map<std::string, std::string> parameters;
  // Byte-string arguments go in binary format (KingbaseES binary_parameters).
  bool binaryParameters = false;
  // openGauss: start up with protocol 3.0 instead of 3.51; the SHA256
  // challenge then carries a server signature that is checked.
  bool openGaussProtocol30 = false;
  // Null: a TcpDialer with `dialTimeout`.
  std::shared_ptr<Dialer> dialer;
  SteadyClock::duration dialTimeout = kDefaultDialTimeout;
  // Limit of each single read or write, besides the Context's deadline.
  std::optional<SteadyClock::duration> ioTimeout;
};

}  // namespace velk::pgwire
