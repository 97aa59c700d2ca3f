// Host and port texts as the front and the start-up test them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::workbench {

struct HostPort {
  std::string host;  // without brackets
  std::string port;  // may be empty ("127.0.0.1:")
};

// Splits "host:port", "[v6]:port" or ":port". nullopt without a port, with
// colons outside brackets, or with misplaced brackets.
std::optional<HostPort> splitHostPort(std::string_view text);

// True when the text is a literal IPv4 address in 127.0.0.0/8, or the IPv6
// address ::1 (also as an IPv4-mapped 127.x address). Host names never are.
bool loopbackIP(std::string_view host);

// The host part of "host:port"; a text that does not split is returned with
// every leading and trailing '[' and ']' removed.
std::string hostOnly(std::string_view text);

// "localhost" in any case, or a loopback IP address (of the host part).
bool loopback(std::string_view text);

}  // namespace velk::workbench
