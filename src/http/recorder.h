// A ResponseWriter that keeps the answer in memory, for testing handlers
// without a socket.
#pragma once

#include <string>

#include "http/response.h"

namespace velk::http {

class ResponseRecorder : public ResponseWriter {
 public:
  Headers& header() override { return header_; }
  void writeHeader(int status) override;
  Status write(std::string_view bytes) override;
  Status flush() override;
  void setWriteDeadline(std::optional<SteadyClock::time_point>) override {}
  void setReadDeadline(std::optional<SteadyClock::time_point>) override {}
  int status() const override { return status_; }

  // The headers as they were when the status was written.
  const Headers& sentHeaders() const { return sent_; }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_;
  std::string body_;
  int status_ = 0;
  int flushes_ = 0;
};

}  // namespace velk::http
