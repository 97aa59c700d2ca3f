// How a handler answers.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/headers.h"
#include "http/request.h"

namespace velk::http {

// write() on an answer that carries no body (204, 304).
inline constexpr ErrorTag errBodyNotAllowed{"body not allowed"};
// More body bytes than the Content-Length header declared.
inline constexpr ErrorTag errContentLength{"content length exceeded"};

// The response of one request. Used by the handler's thread only.
//
// Header fields set before `writeHeader` go out with it; changes afterwards
// have no effect. Without a Content-Length header the body is sent with
// Content-Length when the handler returns before about 16 KiB were written
// and before any `flush`, and chunked otherwise. HEAD answers carry the
// headers only (writes are counted for Content-Length, their bytes dropped).
// Read the request body before the status goes out: from then on an unread
// body is skipped (up to 256 KiB) or the connection closes after the answer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& header() = 0;
  // Sends the status with the headers (first call only; later calls are ignored).
  // Statuses below 200 are not supported and are ignored.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes; writes status 200 first when no status was written.
  // Network failures and timeouts are returned (errNetwork, errNetworkTimeout)
  // and every later write fails the same way.
  virtual Status write(std::string_view bytes) = 0;
  // Sends everything written so far to the client (streaming answers).
  virtual Status flush() = 0;
  // Deadline for each following socket write; nullopt removes it.
  virtual void setWriteDeadline(std::optional<SteadyClock::time_point> deadline) = 0;
  // Deadline for the following body reads; may be moved at any time (uploads
  // push it forward after every read that made progress); nullopt removes it.
  virtual void setReadDeadline(std::optional<SteadyClock::time_point> deadline) = 0;

  // The status written, or 0 before writeHeader/write.
  virtual int status() const = 0;
};

// A request handler. Runs on the connection's thread; returning ends the answer.
using Handler = std::function<void(Request&, ResponseWriter&)>;

}  // namespace velk::http
