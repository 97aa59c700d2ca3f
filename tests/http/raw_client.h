// A tiny blocking HTTP/1.1 client over a raw socket, with a time limit on
// every read, so that a misbehaving server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"

namespace velk::http::testing {

using namespace std::chrono_literals;

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> chunks;  // chunk sizes as sent, for chunked answers
  bool chunked = false;

  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

class RawClient {
 public:
  explicit RawClient(const std::string& address);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  void shutdownWrite();
  void close();
  // One response; nullopt when the connection ended or the time ran out
  // first. A HEAD answer has no body whatever its headers say.
  std::optional<RawResponse> read(std::chrono::milliseconds timeout = 5s, bool head = false);
  // Bytes up to and including `marker`.
  std::optional<std::string> readUntil(std::string_view marker, std::chrono::milliseconds timeout = 5s);
  // True when the server closes the connection within the time (everything
  // it still sends is dropped).
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  // Reads more into buffer_; false at the end, on an error or at the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> line(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> take(std::size_t n, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

// A server on 127.0.0.1 with a free port, serving on a thread of its own.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {});
  ~TestServer();
  Server& server() { return *server_; }
  const std::string& address() const { return address_; }
  // What serve() returned, once it has returned.
  std::optional<Status> served(std::chrono::milliseconds timeout = 5s);

 private:
  std::unique_ptr<Server> server_;
  std::string address_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Status> result_;
};

}  // namespace velk::http::testing
