/*
 * Gives a non-blocking descriptor blocking-style reads and writes bounded by deadlines. The Socket
 * methods try the system call first and sleep in poll when the kernel reports that it would block,
 * then try again. Deadlines are absolute times, so retries after signals or partial writes share
 * one time budget. Failures come back as errno values, and the descriptor is never closed here.
 */
#include "http/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::http::detail {

namespace {

// Milliseconds to wait for poll, rounded up so that a wake-up never comes early.
int pollTimeout(std::optional<SteadyClock::time_point> deadline, bool& expired) {
  expired = false;
  if (!deadline) return -1;
  auto left = *deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) {
    expired = true;
    return 0;
  }
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the value within int; waitFor loops when a capped wait ends before the real
  // deadline.
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

int waitFor(int fd, short events, std::optional<SteadyClock::time_point> deadline) {
  for (;;) {
    bool expired;
    int timeout = pollTimeout(deadline, expired);
    if (expired) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return 0;
    // A timeout or EINTR goes round again, and pollTimeout decides whether the deadline has
    // passed.
    if (r < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int waitReadable(int fd, std::optional<SteadyClock::time_point> deadline) { return waitFor(fd, POLLIN, deadline); }

long Socket::readSome(void* data, std::size_t size, int& err) {
  err = 0;
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      err = errno;
      return -1;
    }
    if (int e = waitFor(fd_, POLLIN, readDeadline)) {
      err = e;
      return -1;
    }
  }
}

// Consumes the caller's iovec array: entries are zeroed or advanced as bytes go out.
int Socket::writeAll(std::span<iovec> buffers) {
  std::size_t first = 0;
  while (first < buffers.size()) {
    // Without this skip, a tail of empty buffers would send 0 bytes and loop forever.
    if (buffers[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &buffers[first];
    msg.msg_iovlen = std::min<std::size_t>(buffers.size() - first, IOV_MAX);
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (int e = waitFor(fd_, POLLOUT, writeDeadline)) return e;
      continue;
    }
    auto left = static_cast<std::size_t>(n);
    // With buffers of 10 and 20 bytes and 15 sent, the first is finished and the second advances
    // by 5, leaving 15.
    while (left > 0 && first < buffers.size()) {
      iovec& v = buffers[first];
      if (left >= v.iov_len) {
        left -= v.iov_len;
        v.iov_len = 0;
        ++first;
      } else {
        v.iov_base = static_cast<char*>(v.iov_base) + left;
        v.iov_len -= left;
        left = 0;
      }
    }
  }
  return 0;
}

int Socket::writeAll(std::string_view bytes) {
  iovec v{const_cast<char*>(bytes.data()), bytes.size()};
  return writeAll(std::span<iovec>(&v, 1));
}

std::string formatAddress(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
      return std::string(text) + ":" + std::to_string(ntohs(in6->sin6_port));
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

std::string errnoText(int err) {
  char buf[256];
  // This needs the GNU strerror_r, whose returned pointer need not be buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace velk::http::detail
