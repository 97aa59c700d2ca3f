/*
 * Talks HTTP/1.1 over a plain socket and runs a server on a thread of its own. Received bytes are
 * collected in buffer_ by fill(), and the parsing methods take what they need from its front; the
 * rest stays for the next call, which keeps pipelined answers apart. Each timed call fixes one
 * deadline at its start and passes it down, so a trickle of bytes cannot extend it. The serving
 * thread stores its result under a mutex, where served() waits for it.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "http/headers.h"

namespace velk::http::testing {

// The first match wins. A missing field and an empty one both give "", so use has() to tell them
// apart.
std::string RawResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return "";
}

bool RawResponse::has(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return true;
  }
  return false;
}

RawClient::RawClient(const std::string& address) {
  std::size_t colon = address.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a connection the server has closed would raise SIGPIPE and
    // end the test process. One call may take just a part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait without limit, so an expired deadline has to stop
  // here.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> RawClient::line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string out = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return out;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> RawClient::take(std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (buffer_.size() < n) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::optional<RawResponse> RawClient::read(std::chrono::milliseconds timeout, bool head) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  RawResponse res;
  for (;;) {
    auto status = line(deadline);
    // The shortest accepted line is like "HTTP/1.1 200": 8 characters, a space and 3 digits make
    // 12, and the code starts at offset 9.
    if (!status || status->size() < 12) return std::nullopt;
    res.status = std::atoi(status->c_str() + 9);
    res.headers.clear();
    for (;;) {
      auto field = line(deadline);
      if (!field) return std::nullopt;
      if (field->empty()) break;
      std::size_t colon = field->find(':');
      std::string value = field->substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      res.headers.emplace_back(field->substr(0, colon), value);
    }
    if (res.status >= 200) break;  // skip interim answers
  }
  // These answers end with the header, even if it has a Content-Length; waiting for a body would
  // run into the deadline.
  if (head || res.status == 204 || res.status == 304) return res;
  if (equalFold(res.header("Transfer-Encoding"), "chunked")) {
    res.chunked = true;
    for (;;) {
      auto size = line(deadline);
      if (!size) return std::nullopt;
      std::size_t n = std::strtoul(size->c_str(), nullptr, 16);
      if (n == 0) {
        // The blank line after the zero chunk must be consumed too, or the next read() would take
        // it for a status line.
        if (!line(deadline)) return std::nullopt;
        return res;
      }
      res.chunks.push_back(*size);
      // Chunk data is followed by CRLF: a size of 5 takes 7 bytes and keeps 5.
      auto data = take(n + 2, deadline);
      if (!data) return std::nullopt;
      res.body.append(*data, 0, n);
    }
  }
  if (res.has("Content-Length")) {
    auto data = take(std::strtoul(res.header("Content-Length").c_str(), nullptr, 10), deadline);
    if (!data) return std::nullopt;
    res.body = *data;
    return res;
  }
  // With no framing given, the body lasts until the connection ends or the time runs out.
  while (fill(deadline)) {
  }
  res.body = std::move(buffer_);
  buffer_.clear();
  return res;
}

std::optional<std::string> RawClient::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t at = buffer_.find(marker);
    if (at != std::string::npos) {
      std::string out = buffer_.substr(0, at + marker.size());
      buffer_.erase(0, at + marker.size());
      return out;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool RawClient::closedWithin(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A reset counts as closed, just like an orderly end.
    if (n <= 0) return true;
  }
}

TestServer::TestServer(Handler handler, ServerOptions options)
    : server_(std::make_unique<Server>(std::move(handler), options)) {
  // Port 0 lets the kernel choose, so the address is read after this call. Listening before the
  // thread starts lets clients connect as soon as the constructor returns.
  auto listened = server_->listen("127.0.0.1:0");
  EXPECT_TRUE(listened.has_value()) << (listened ? "" : listened.error().message());
  address_ = server_->address();
  thread_ = std::thread([this] {
    Status s = server_->serve();
    std::lock_guard lock(mu_);
    result_ = std::move(s);
    cv_.notify_all();
  });
}

TestServer::~TestServer() {
  // Must come before join(), which would otherwise wait for a serve() that has no reason to
  // return.
  server_->close();
  thread_.join();
}

std::optional<Status> TestServer::served(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return result_.has_value(); });
  return result_;
}

}  // namespace velk::http::testing
