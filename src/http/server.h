// The HTTP/1.1 server: a TCP listener, one thread per connection, keep-alive,
// header and idle deadlines, graceful shutdown and force-close.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace velk::http {

// serve() ended because shutdown() or close() was called.
inline constexpr ErrorTag errServerClosed{"server closed"};

struct ServerOptions {
  // From the connection being ready for a request to the end of its headers.
  std::chrono::milliseconds readHeaderTimeout{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{90'000};
  // Start line plus header fields; larger requests get 431 and are closed.
  std::size_t maxHeaderBytes = 1 << 20;
};

namespace detail {
struct ServerState;
}

// Usage: listen(), then serve() on a thread of its own; shutdown() and/or
// close() from another thread, never from a handler (they wait for the
// handlers). All methods are thread-safe. Destroying the server closes it;
// let serve() return first.
class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the TCP listener on "host:port" (host may be a name, an IPv4
  // address, an IPv6 address in brackets, or empty for every interface;
  // port 0 picks a free port). Errors carry the system's text.
  Status listen(std::string_view address);
  // The bound address, "127.0.0.1:4280" or "[::1]:4280"; "" before listen.
  std::string address() const;

  // Accepts connections until shutdown() or close(): then fails with
  // errServerClosed. Temporary accept failures (out of descriptors, memory,
  // buffers; aborted connections; interrupts) are retried with a back-off of
  // 5 ms doubling up to 1 s; any other failure ends serve() with that error.
  Status serve();

  // Stops accepting, ends every request's shutdownContext, closes idle
  // connections and waits until the active requests have finished or the
  // deadline has passed; an error tagged errDeadlineExceeded in the latter
  // case (the requests then keep running: call close()).
  Status shutdown(SteadyClock::time_point deadline);
  // Force-closes everything left: stops accepting, cancels every request
  // context, shuts every socket down and waits for the connection threads.
  void close();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace velk::http
