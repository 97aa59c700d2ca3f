/*
 * Maps the mode names to SslMode by exact, case-sensitive comparison; other text, even empty,
 * gives nullopt instead of a default.
 */
#include "pgwire/config.h"

namespace velk::pgwire {

std::optional<SslMode> parseSslMode(std::string_view text) {
  if (text == "disable") return SslMode::disable;
  if (text == "allow") return SslMode::allow;
  if (text == "prefer") return SslMode::prefer;
  if (text == "require") return SslMode::require;
  if (text == "verify-ca") return SslMode::verifyCa;
  if (text == "verify-full") return SslMode::verifyFull;
  return std::nullopt;
}

}  // namespace velk::pgwire
