// How every handler of the JSON interface answers and reads JSON.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"
#include "http/request.h"
#include "http/response.h"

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
void problem(http::ResponseWriter& w, int status, std::string_view code, std::string_view message);

// The body as exactly one JSON value of at most maxRequestBody bytes, or
// nullopt after answering 400 "INVALID_REQUEST".
std::optional<json::Value> decodeValue(http::ResponseWriter& w, http::Request& r);

// Reads the body into `destination` (members matched without regard to
// case, unknown ones ignored, numbers kept exact where untyped). On false
// the 400 answer has been written.
template <class T>
bool decode(http::ResponseWriter& w, http::Request& r, T& destination) {
  auto value = decodeValue(w, r);
  if (!value) return false;
  if constexpr (std::is_same_v<T, json::Value>) {
    destination = std::move(*value);
  } else {
    auto record = json::fromValue<T>(std::move(*value));
    if (!record) {
      problem(w, 400, "INVALID_REQUEST", "请求格式无效。");
      return false;
    }
    destination = std::move(*record);
  }
  return true;
}

}  // namespace velk::workbench
