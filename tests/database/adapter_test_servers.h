// Saved connections to the test servers, and local sockets that stand for
// servers that refuse or never answer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "domain/records.h"
#include "support/test_env.h"

namespace velk::database::testing {

inline std::int64_t envPort(const char* name) {
  std::string text = velk::testing::requireEnv(name);
  return text.empty() ? 0 : std::stoll(text);
}

// OceanBase stands on MariaDB: the TLS server, or the plain one.
inline domain::Connection mariaConnection(bool tlsServer = false) {
  domain::Connection c;
  c.engine = "OceanBase";
  c.host = velk::testing::requireEnv("VELK_TEST_HOST");
  c.port = envPort(tlsServer ? "VELK_TEST_MARIADB_PORT" : "VELK_TEST_MARIADB_PLAIN_PORT");
  c.username = velk::testing::requireEnv("VELK_TEST_MARIADB_USER");
  c.databases = {velk::testing::requireEnv("VELK_TEST_MARIADB_DATABASE")};
  c.mode = "MySQL";
  return c;
}
inline std::string mariaPassword() { return velk::testing::requireEnv("VELK_TEST_MARIADB_PASSWORD"); }

// openGauss and KingbaseES stand on PostgreSQL, as the SCRAM superuser.
inline domain::Connection pgConnection(const char* engine, bool tlsServer = false) {
  domain::Connection c;
  c.engine = engine;
  c.host = velk::testing::requireEnv("VELK_TEST_HOST");
  c.port = envPort(tlsServer ? "VELK_TEST_PG_PORT" : "VELK_TEST_PG_PLAIN_PORT");
  c.username = velk::testing::requireEnv("VELK_TEST_PG_SCRAM_USER");
  c.databases = {velk::testing::requireEnv("VELK_TEST_PG_DATABASE")};
  return c;
}
inline std::string pgPassword() { return velk::testing::requireEnv("VELK_TEST_PG_SCRAM_PASSWORD"); }

// A loopback socket that listens but never accepts: the kernel completes
// the handshake and the client then waits for a greeting that never comes.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace velk::database::testing
