// How the client reaches a server: a replaceable dialer, and the default one
// that tries each resolved address in turn under a dial time-out.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velk::pgwire {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // A connected TCP socket, owned by the caller from then on.
  virtual Result<int> dial(const Context& ctx, const std::string& host, std::uint16_t port) = 0;
};

// Runs on each new socket before it connects. `network` is "tcp4" or "tcp6".
// A failure ends that dial.
using SocketHook = std::function<Status(std::string_view network, const sockaddr* address, socklen_t length, int fd)>;

// Caps the packet size of IPv4 connections routed through a PPP, virtual or
// tunnel interface. That limit exists only on Windows; elsewhere the hook
// leaves the socket alone.
Status limitTunnelPacket(std::string_view network, const sockaddr* address, socklen_t length, int fd);

inline constexpr std::chrono::seconds kDefaultDialTimeout{8};

class TcpDialer : public Dialer {
 public:
  explicit TcpDialer(SteadyClock::duration timeout = kDefaultDialTimeout, SocketHook hook = limitTunnelPacket)
      : timeout_(timeout), hook_(std::move(hook)) {}
  Result<int> dial(const Context& ctx, const std::string& host, std::uint16_t port) override;

 private:
  SteadyClock::duration timeout_;
  SocketHook hook_;
};

}  // namespace velk::pgwire
