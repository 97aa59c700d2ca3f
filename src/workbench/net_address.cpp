/*
 * Decides whether an address text means this machine. loopback takes the host out with hostOnly,
 * which tries splitHostPort and otherwise trims brackets, then compares it with "localhost" or
 * hands it to loopbackIP. No name is looked up.
 */
#include "workbench/net_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "http/headers.h"

namespace velk::workbench {

// "[::1]:4280" gives "::1" and "4280". A bare "::1" is refused, since a colon remains before the
// last one.
std::optional<HostPort> splitHostPort(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = text.substr(1, close - 1);
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

bool loopbackIP(std::string_view host) {
  // Leaves room for the terminator that inet_pton needs and a string_view lacks.
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return false;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, host.data(), host.size());
  buf[host.size()] = '\0';
  unsigned char addr[16];
  if (inet_pton(AF_INET, buf, addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, buf, addr) != 1) return false;
  static constexpr unsigned char v6loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(addr, v6loopback, 16) == 0) return true;
  return std::memcmp(addr, v4mapped, 12) == 0 && addr[12] == 127;
}

std::string hostOnly(std::string_view text) {
  if (auto hp = splitHostPort(text)) return std::move(hp->host);
  // "[::1]" has no port and becomes "::1"; a text of brackets alone becomes empty.
  auto first = text.find_first_not_of("[]");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of("[]");
  return std::string(text.substr(first, last - first + 1));
}

bool loopback(std::string_view text) {
  std::string host = hostOnly(text);
  return http::equalFold(host, "localhost") || loopbackIP(host);
}

}  // namespace velk::workbench
