/*
 * Turns errors and finished JSON text into answers, with errors running from answerError through
 * problem to respondText, which sets the headers before the status goes out, and parses request
 * bodies for the handlers.
 */
#include "workbench/respond.h"

#include "workbench/messages.h"

namespace velk::workbench {

void respondText(http::ResponseWriter& w, int status, std::string json) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(status);
  json.push_back('\n');
  (void)w.write(json);
}

void problem(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  std::string out = "{\"code\":";
  json::appendString(out, code);
  out.append(",\"message\":");
  json::appendString(out, message);
  out.append(",\"retryable\":");
  json::appendBool(out, status == 503);
  out.push_back('}');
  respondText(w, status, std::move(out));
}

void answerError(http::ResponseWriter& w, const Error& err) {
  const ProblemKind kind = problemKind(err);
  problem(w, kind.status, kind.code, err.message());
}

Result<json::Value> decodeValue(http::Request& r) {
  auto body = r.body().readAll(maxRequestBody);
  if (body) {
    auto value = json::parse(*body);
    if (value) return std::move(*value);
  }
  // A body that cannot be read within the limit and one that does not parse both end here, with
  // the same error.
  return fail(errInvalidRequest, std::string(messages::invalidRequest));
}

}  // namespace velk::workbench
