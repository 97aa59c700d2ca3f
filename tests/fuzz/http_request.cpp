// The bytes a client sends, through the connection's request reader: the
// start line and header fields, the checks before a handler runs, the
// target, chunked and sized bodies, trailers and pipelined requests.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "http/cookies.h"
#include "http/server_state.h"

namespace {

using namespace velk::http;

void handle(Request& request, ResponseWriter& writer) {
  (void)request.queryValue("a");
  (void)parseCookies(request.headers());
  auto body = request.body().readAll(64 * 1024);
  writer.header().set("Content-Type", "text/plain");
  writer.writeHeader(body ? 200 : 413);
  (void)writer.write(body ? std::string_view(*body).substr(0, 64) : "too large");
}

std::shared_ptr<detail::ServerState> serverState() {
  ServerOptions options;
  options.readHeaderTimeout = std::chrono::milliseconds(2000);
  options.idleTimeout = std::chrono::milliseconds(2000);
  static auto state = std::make_shared<detail::ServerState>(handle, options);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The client writes everything, then only reads the answers.
  std::thread client([fd = fds[0], data, size] {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    while (::read(fd, scratch, sizeof scratch) > 0) {
    }
    ::close(fd);
  });
  auto conn = std::make_shared<detail::Conn>();
  conn->fd = fds[1];
  conn->acceptedAt = velk::SteadyClock::now();
  conn->peer = "127.0.0.1:1";
  detail::serveConnection(serverState(), conn);  // closes fds[1]
  client.join();
  return 0;
}
