// What the host starts and stops besides the server: the HTTP listener with
// the workbench's limits, and the web client embedded in the executable.
// The host reaches the HTTP layer and the embedded files only through here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/request.h"
#include "http/response.h"
#include "http/static_files.h"

namespace velk::workbench {

using Request = http::Request;
using ResponseWriter = http::ResponseWriter;
using RequestHandler = std::function<void(Request&, ResponseWriter&)>;

// The built web client, rooted at its "dist" folder.
std::vector<http::StaticFile> EmbeddedClient();

// Header deadline 10 s, idle deadline 90 s, headers up to 1 MiB.
class Listener {
 public:
  // Opens the TCP listener on "host:port" (port 0 picks a free one).
  static Result<std::unique_ptr<Listener>> Listen(std::string_view address, RequestHandler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The bound address, "127.0.0.1:4280" or "[::1]:4280".
  std::string Address() const;
  // Accepts connections until Shutdown or Close; then fails with an error
  // that ClosedOnPurpose recognises.
  Status Serve();
  // Stops accepting, ends every request's shutdown context and waits for
  // the active requests until the deadline (an error past it).
  Status Shutdown(SteadyClock::time_point deadline);
  // Force-closes everything left.
  void Close();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for the error with which Serve ends after Shutdown or Close.
bool ClosedOnPurpose(const Error& err);

}  // namespace velk::workbench
