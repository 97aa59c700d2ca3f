// One HTTP request as a handler sees it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/headers.h"

namespace velk::http {

// A body read stopped at the limit set with `Body::limit` or `readAll`.
// The server closes the connection after such a request.
inline constexpr ErrorTag errBodyTooLarge{"request body too large"};
// The target could not be parsed (bad percent escape, unknown form).
inline constexpr ErrorTag errBadTarget{"bad request target"};

// Where body bytes come from: the connection, or a string in tests.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills at most buf.size() bytes; 0 means the body has ended.
  // Blocks until at least one byte, the end, an error or the read deadline.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

// The request body as a pull reader. Not thread-safe; used by the handler only.
class Body {
 public:
  Body() = default;
  explicit Body(std::unique_ptr<BodySource> source) : source_(std::move(source)) {}
  // Reads the next bytes; 0 at the end. On a connection the first read
  // answers "Expect: 100-continue" and honours the read deadline set on the
  // response writer. Past the limit it fails with errBodyTooLarge.
  Result<std::size_t> read(std::span<char> buf);
  // Reads everything; fails with errBodyTooLarge once more than `maxBytes`
  // bytes arrive (it never reads more than one byte past the limit).
  Result<std::string> readAll(std::size_t maxBytes);
  // From now on, reads fail once more than `maxBytes` bytes have been read in
  // total (the bytes up to the limit are still delivered).
  void limit(std::size_t maxBytes) { limit_ = maxBytes; }
  // Total bytes delivered so far.
  std::size_t consumed() const { return consumed_; }
  bool ended() const { return ended_; }
  bool exceededLimit() const { return exceeded_; }

 private:
  std::unique_ptr<BodySource> source_;
  std::optional<std::size_t> limit_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  bool exceeded_ = false;
};

// The parts of a request target. `path` is percent-decoded ("+" stays "+",
// "%2F" becomes "/", nothing else is changed); `rawPath` is as sent.
struct Target {
  std::string path;
  std::string rawPath;
  std::string rawQuery;
  std::string host;  // only for the absolute form "http://host/path"
};
// Splits and decodes a request target: origin form "/p?q", absolute form
// "scheme://host/p?q" and "*". A bad percent escape fails with errBadTarget.
Result<Target> parseTarget(std::string_view target);
// Percent-decodes a path ("+" kept); nullopt on a bad escape.
std::optional<std::string> unescapePath(std::string_view text);
// Percent-decodes a query component ("+" becomes a blank); nullopt on a bad escape.
std::optional<std::string> unescapeQuery(std::string_view text);

class Request {
 public:
  Request() = default;
  // A request made by hand (tests, internal calls). The target is parsed as
  // received targets are; `host` defaults to the Host header.
  static Result<Request> make(std::string method, std::string_view target, Headers headers = {}, std::string body = {});

  // The method exactly as sent ("GET", "PROPFIND", ...).
  const std::string& method() const { return method_; }
  // The request target exactly as sent.
  const std::string& target() const { return target_; }
  const std::string& path() const { return parts_.path; }
  const std::string& rawPath() const { return parts_.rawPath; }
  const std::string& rawQuery() const { return parts_.rawQuery; }
  // The first decoded value of a query parameter ("" when absent or undecodable).
  std::string queryValue(std::string_view name) const;
  const Headers& headers() const { return headers_; }
  std::string_view header(std::string_view name) const { return headers_.get(name); }
  // The Host header (or the host of an absolute-form target).
  const std::string& host() const { return host_; }
  // The peer address "ip:port", IPv6 in brackets ("[::1]:51234"); "" for hand-made requests.
  const std::string& remoteAddr() const { return remoteAddr_; }
  int versionMajor() const { return versionMajor_; }
  int versionMinor() const { return versionMinor_; }

  // Ends when the client goes away (hangs up once the body has been read, or
  // a write to it fails), when the server force-closes, and when the handler
  // returns.
  const Context& context() const { return context_; }
  // Ends when a graceful shutdown begins. Long-lived answers (event streams)
  // watch it and end at once; ordinary requests ignore it and get the grace period.
  const Context& shutdownContext() const { return shutdownContext_; }

  Body& body() { return body_; }

  void setRemoteAddr(std::string addr) { remoteAddr_ = std::move(addr); }
  void setContext(Context ctx) { context_ = std::move(ctx); }
  void setShutdownContext(Context ctx) { shutdownContext_ = std::move(ctx); }
  void setBody(Body body) { body_ = std::move(body); }
  void setVersion(int major, int minor) {
    versionMajor_ = major;
    versionMinor_ = minor;
  }

 private:
  std::string method_;
  std::string target_;
  Target parts_;
  Headers headers_;
  std::string host_;
  std::string remoteAddr_;
  int versionMajor_ = 1;
  int versionMinor_ = 1;
  Context context_;
  Context shutdownContext_;
  Body body_;
};

}  // namespace velk::http
