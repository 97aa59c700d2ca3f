/*
 * Turns a host and port into a connected non-blocking socket. TcpDialer::dial resolves the name,
 * then takes the addresses in resolver order, running the hook and a connect on each until one
 * succeeds. One deadline covers the whole dial, so a refused address leads to the next one, while
 * a hook failure or an ended wait ends the dial.
 */
#include "pgwire/dialer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pgwire/messages.h"
#include "pgwire/transport.h"

namespace velk::pgwire {

Status limitTunnelPacket(std::string_view, const sockaddr*, socklen_t, int) { return {}; }

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

std::string endpoint(const std::string& host, std::uint16_t port) {
  // A colon means an IPv6 literal, which needs brackets to set the port apart: "::1" and 5432 give
  // "[::1]:5432".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace

Result<int> TcpDialer::dial(const Context& parent, const std::string& host, std::uint16_t port) {
  // Kept apart from the merged context so that a time-out can later be told from the caller's
  // deadline.
  const auto ownDeadline = SteadyClock::now() + timeout_;
  Context ctx = parent.withDeadline(ownDeadline);
  if (auto err = ctx.err()) return fail(*err);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  if (gai != 0) {
    return fail(errNetwork, messages::addressUnresolved(host, gai_strerror(gai)));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

  Waker waker;
  waker.arm(ctx);
  // Each failed address replaces this error, so the caller learns the reason of the last one
  // tried.
  Error last(errNetwork, messages::connectFailed(endpoint(host, port)));
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS and the wait below can be ended by the context.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = Error(errNetwork, messages::withCause(messages::socketUncreated, std::strerror(errno)));
      continue;
    }
    std::string_view network = ai->ai_family == AF_INET6 ? "tcp6" : "tcp4";
    if (hook_) {
      if (auto st = hook_(network, ai->ai_addr, ai->ai_addrlen, fd); !st) {
        ::close(fd);
        return fail(st.error());
      }
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      Status ready = waitReady(fd, POLLOUT, waker.fd(), ctx, std::nullopt);
      if (!ready) {
        ::close(fd);
        // The dial's own time-out, not the caller's end: a network time-out.
        // Judged by the deadlines, since the two contexts end independently.
        auto callerDeadline = parent.deadline();
        // With a dial time-out of 8 s and a caller deadline 20 s away, this reports a network
        // time-out; with a caller deadline 5 s away, the caller's own error goes back.
        if (isError(ready.error(), errDeadlineExceeded) && !parent.done() &&
            !(callerDeadline && *callerDeadline <= ownDeadline)) {
          return fail(errNetworkTimeout, messages::connectTimedOut(endpoint(host, port)));
        }
        return fail(ready.error());
      }
      int soErr = 0;
      socklen_t len = sizeof soErr;
      // A socket turns writable when connect fails too, so the outcome is read from SO_ERROR and
      // put into errno for the message below.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      rc = soErr == 0 ? 0 : -1;
      errno = soErr;
    }
    if (rc == 0) return fd;
    // The message is built before close, which may change errno.
    last = Error(errNetwork, messages::connectFailed(endpoint(host, port), std::strerror(errno)));
    ::close(fd);
  }
  return fail(last);
}

}  // namespace velk::pgwire
