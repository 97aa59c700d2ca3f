/*
 * Keeps a handler's answer in memory; write and flush go through writeHeader with 200 when no
 * status is set yet.
 */
#include "http/recorder.h"

#include "http/messages.h"

namespace velk::http {

void ResponseRecorder::writeHeader(int status) {
  if (status_ != 0 || status < 200) return;
  status_ = status;
  sent_ = header_;
}

Status ResponseRecorder::write(std::string_view bytes) {
  if (status_ == 0) writeHeader(200);
  // Checked after the implicit 200, so only an explicit status can refuse bytes.
  if (status_ == 204 || status_ == 304) return fail(errBodyNotAllowed, std::string(messages::bodyNotAllowed));
  body_.append(bytes);
  return {};
}

Status ResponseRecorder::flush() {
  if (status_ == 0) writeHeader(200);
  ++flushes_;
  return {};
}

}  // namespace velk::http
