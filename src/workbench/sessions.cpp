// The session routes: login (POST /api/v1/session) and logout (DELETE).
#include <chrono>

#include <boost/describe/class.hpp>

#include "http/cookies.h"
#include "workbench/accounts.h"
#include "workbench/respond.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

struct loginRequest {
  std::string username;
  std::string token;
};
BOOST_DESCRIBE_STRUCT(loginRequest, (), (username, token))

struct loginAnswer {
  bool authenticated = true;
  identityView identity;
};
BOOST_DESCRIBE_STRUCT(loginAnswer, (), (authenticated, identity))

struct logoutAnswer {
  bool authenticated = false;
};
BOOST_DESCRIBE_STRUCT(logoutAnswer, (), (authenticated))

std::chrono::system_clock::time_point systemTime(SystemTime t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::time_point(t.time_since_epoch()));
}

void setSessionCookie(http::ResponseWriter& w, const http::Request& r, std::string value,
                      std::chrono::system_clock::time_point expires, std::optional<long long> maxAge) {
  http::SetCookie cookie;
  cookie.name = std::string(sessionCookie);
  cookie.value = std::move(value);
  cookie.path = "/";
  cookie.expires = expires;
  cookie.maxAge = maxAge;
  cookie.httpOnly = true;
  cookie.secure = secureRequest(r);
  cookie.sameSite = http::SameSite::strict;
  w.header().add("Set-Cookie", http::formatSetCookie(cookie));
}

}  // namespace

void Server::login(http::ResponseWriter& w, http::Request& r) {
  if (localMode()) return respond(w, 200, loginAnswer{true, publicForm(localIdentity())});
  loginRequest body;
  if (!decode(w, r, body)) return;

  std::optional<identity> who;
  if (!accounts.empty()) {
    who = accountLoginIdentity(accounts, body.username, body.token);
  } else if (sharedTokenMatches(options.AccessToken, body.token)) {
    who = identity{"operator", "admin", "operator"};
  }
  if (!who) return problem(w, 401, "LOGIN_REQUIRED", "账号或访问口令不正确。");

  std::string id = newID();
  const SystemTime expires = currentTime() + sessionLifetime;
  auto previous = http::cookieValue(r, sessionCookie);
  {
    std::lock_guard lock(mu);
    const SystemTime now = currentTime();
    std::erase_if(sessions, [&](const auto& entry) { return entry.second.expires <= now; });
    if (previous) sessions.erase(*previous);
    sessions[id] = session{*who, expires};
  }
  setSessionCookie(w, r, id, systemTime(expires), std::nullopt);
  respond(w, 200, loginAnswer{true, publicForm(*who)});
}

void Server::logout(http::ResponseWriter& w, http::Request& r) {
  if (auto cookie = http::cookieValue(r, sessionCookie)) {
    std::lock_guard lock(mu);
    sessions.erase(*cookie);
  }
  setSessionCookie(w, r, "", std::chrono::system_clock::time_point(std::chrono::seconds(1)), 0);
  respond(w, 200, logoutAnswer{});
}

}  // namespace velk::workbench
