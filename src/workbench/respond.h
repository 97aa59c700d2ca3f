// How every handler of the JSON interface answers and reads JSON.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "http/request.h"
#include "http/response.h"
#include "workbench/messages.h"
#include "workbench/problems.h"

namespace velk::workbench {

// Request bodies read with `decode` are at most this long.
inline constexpr std::size_t maxRequestBody = 2 * 1024 * 1024;

// Writes the status and the JSON encoding of the value with one line feed.
// Write failures are ignored: the status has already gone out.
void respondText(http::ResponseWriter& w, int status, std::string json);

template <class T>
void respond(http::ResponseWriter& w, int status, const T& value) {
  std::string out;
  json::appendJSON(out, value);
  respondText(w, status, std::move(out));
}

// The error answer {"code","message","retryable"}; retryable exactly for 503.
// Routes answer errors through answerError, so that every status and code
// comes from the one table of problems.cpp.
void problem(http::ResponseWriter& w, int status, std::string_view code, std::string_view message);

// The error answer of an error that reached a route: status and code from
// problemKind, the error's own message.
void answerError(http::ResponseWriter& w, const Error& err);

// The body as exactly one JSON value of at most maxRequestBody bytes;
// errInvalidRequest otherwise.
Result<json::Value> decodeValue(http::Request& r);

// Reads the body into a T (members matched without regard to case, unknown
// ones ignored, numbers kept exact where untyped); errInvalidRequest when it
// is no such record.
template <class T>
Result<T> decodeBody(http::Request& r) {
  auto value = decodeValue(r);
  if (!value) return fail(value.error());
  if constexpr (std::is_same_v<T, json::Value>) {
    return std::move(*value);
  } else {
    auto record = json::fromValue<T>(std::move(*value));
    if (!record) return fail(errInvalidRequest, std::string(messages::invalidRequest));
    return std::move(*record);
  }
}

// decodeBody into `destination`; on false the 400 answer has been written.
template <class T>
bool decode(http::ResponseWriter& w, http::Request& r, T& destination) {
  auto body = decodeBody<T>(r);
  if (!body) {
    answerError(w, body.error());
    return false;
  }
  destination = std::move(*body);
  return true;
}

}  // namespace velk::workbench
