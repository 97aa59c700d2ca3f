// Cookie header parsing and Set-Cookie formatting.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace velk::http {

struct RequestCookie {
  std::string name;
  std::string value;  // surrounding double quotes removed
};

// Every well-formed cookie of every Cookie header, in order. Pairs with an
// invalid name or value are skipped.
std::vector<RequestCookie> parseCookies(const Headers& headers);
// The first cookie of that name.
std::optional<std::string> cookieValue(const Request& request, std::string_view name);

enum class SameSite { unset, lax, strict, none };

struct SetCookie {
  std::string name;
  std::string value;
  std::string path;
  std::optional<std::chrono::system_clock::time_point> expires;
  // nullopt: no Max-Age; zero or negative: "Max-Age=0" (delete now).
  std::optional<long long> maxAge;
  bool httpOnly = false;
  bool secure = false;
  SameSite sameSite = SameSite::unset;
};

// The Set-Cookie value: "name=value; Path=/; Expires=...; Max-Age=60;
// HttpOnly; Secure; SameSite=Lax". Bytes not allowed in a value or path are
// dropped; a value with a blank or comma is quoted. "" for an invalid name.
std::string formatSetCookie(const SetCookie& cookie);

}  // namespace velk::http
