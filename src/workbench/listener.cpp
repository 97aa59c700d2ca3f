/*
 * Wraps the HTTP server so that its type stays out of the header. Listen sets the limits, binds
 * the address and hands out a Listener only if binding succeeded; Serve, Shutdown and Close then
 * forward to that same server. ClosedOnPurpose lets the caller of Serve tell a requested stop from
 * a failure.
 */
#include "workbench/listener.h"

#include "assets/embedded.h"
#include "http/server.h"

namespace velk::workbench {

std::vector<http::StaticFile> EmbeddedClient() {
  std::vector<http::StaticFile> files;
  for (const auto& asset : assets::all()) files.push_back({asset.path, asset.bytes, asset.mimeType});
  return files;
}

struct Listener::Impl {
  Impl(RequestHandler handler, http::ServerOptions options) : server(std::move(handler), options) {}
  http::Server server;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr can destroy Impl only where Impl is a complete type.
Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view address, RequestHandler handler) {
  http::ServerOptions options;
  options.readHeaderTimeout = std::chrono::seconds(10);
  options.idleTimeout = std::chrono::seconds(90);
  options.maxHeaderBytes = 1 << 20;
  auto impl = std::make_unique<Impl>(std::move(handler), options);
  if (auto st = impl->server.listen(address); !st) return fail(st.error());
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

std::string Listener::Address() const { return impl_->server.address(); }
Status Listener::Serve() { return impl_->server.serve(); }
Status Listener::Shutdown(SteadyClock::time_point deadline) { return impl_->server.shutdown(deadline); }
void Listener::Close() { impl_->server.close(); }

bool ClosedOnPurpose(const Error& err) { return isError(err, http::errServerClosed); }

}  // namespace velk::workbench
