// Private: non-blocking socket I/O with per-call deadlines, and TCP address text.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <optional>
#include <span>
#include <string>

#include "base/context.h"

namespace velk::http::detail {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Reads what is there (at least one byte); 0 at the end of the stream.
  // Fails with ETIMEDOUT at the read deadline, else with the system's errno.
  long readSome(void* data, std::size_t size, int& err);
  // Writes every byte of the buffers; 0 or an errno (ETIMEDOUT at the write deadline).
  int writeAll(std::span<iovec> buffers);
  int writeAll(std::string_view bytes);

  std::optional<SteadyClock::time_point> readDeadline;
  std::optional<SteadyClock::time_point> writeDeadline;

 private:
  int fd_;
};

// Waits until the descriptor has data (or the end) or the deadline passes: 0, ETIMEDOUT or errno.
int waitReadable(int fd, std::optional<SteadyClock::time_point> deadline);
// "1.2.3.4:80", "[::1]:80"; IPv4-mapped IPv6 addresses are written as IPv4.
std::string formatAddress(const sockaddr* addr);
std::string errnoText(int err);

}  // namespace velk::http::detail
