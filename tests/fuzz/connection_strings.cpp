// Connection strings of the three engines through the readers: the TLS
// mode, the settings of an open and the password-free stored form. The
// stored form must read back with the TLS strength of the original.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/connection_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const engines[] = {"OceanBase", "openGauss", "KingbaseES"};
  velk::domain::Connection c;
  c.engine = engines[data[0] % 3];
  c.host = "db1.example";
  c.port = 4000;
  c.username = "report";
  c.databases = {"app"};
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A second line, when there is one, is the host.
  if (auto nl = text.find('\n'); nl != std::string::npos && (data[0] & 0x80) != 0) {
    c.host = text.substr(nl + 1);
    text.resize(nl);
  }
  c.connectionString = text;
  const auto engine = velk::domain::engineFromName(c.engine);

  (void)velk::database::configuredTLSMode(text);
  (void)velk::database::mysqlConnectionTLS(text);
  (void)velk::database::connectionDSN("pa55", "app", c);
  const auto strength = velk::database::tlsStrength(engine, text);
  auto stored = velk::database::SafeConnectionString(c);
  if (stored && !stored->empty()) {
    const auto again = velk::database::tlsStrength(engine, *stored);
    if (strength != again) std::abort();
    velk::domain::Connection saved = c;
    saved.connectionString = *stored;
    auto twice = velk::database::SafeConnectionString(saved);
    if (!twice || *twice != *stored) std::abort();
  }
  return 0;
}
