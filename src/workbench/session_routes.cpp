// The routes of health, session (login and logout) and the workspace view.
#include "workbench/session_routes.h"

#include <chrono>

#include <boost/describe/class.hpp>

#include "base/json.h"
#include "http/cookies.h"
#include "workbench/accounts.h"
#include "workbench/respond.h"
#include "workbench/routes.h"
#include "workbench/server.h"
#include "workbench/workspace_view.h"

namespace velk::workbench {

namespace {

// The username counts in accounts mode; in shared-token mode Sessions::login compares the token
// alone.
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

// Login and logout both build their cookie here, so that name and path agree: a browser replaces a
// stored cookie when these match, and with another path the logout would leave the login's cookie
// in place.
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

void health(RouteCall& call, const Server& server) {
  std::string out = "{\"status\":\"ready\",\"version\":";
  // The JSON writer quotes and escapes the version: 1.2 gives {"status":"ready","version":"1.2"}.
  json::appendString(out, server.settings().Version);
  out.push_back('}');
  respondText(call.writer, 200, std::move(out));
}

void login(RouteCall& call, Server& server) {
  // Without access control the body is not read, and neither a session nor a cookie is made.
  if (server.localMode()) return respond(call.writer, 200, loginAnswer{true, publicForm(localIdentity())});
  auto body = decodeBody<loginRequest>(call.request);
  if (!body) return answerError(call.writer, body.error());
  // The id in the old cookie goes along so that a successful login drops that session instead of
  // leaving two.
  auto opened = server.sessions().login(body->username, body->token, http::cookieValue(call.request, sessionCookie));
  if (!opened) return answerError(call.writer, opened.error());
  setSessionCookie(call.writer, call.request, opened->id, systemTime(opened->expires), std::nullopt);
  respond(call.writer, 200, loginAnswer{true, publicForm(opened->who)});
}

void logout(RouteCall& call, Server& server) {
  if (auto cookie = http::cookieValue(call.request, sessionCookie)) server.sessions().logout(*cookie);
  // An expiry one second after the 1970 epoch, together with Max-Age 0, makes the browser drop the
  // cookie, even when the request carried no known session.
  setSessionCookie(call.writer, call.request, "", std::chrono::system_clock::time_point(std::chrono::seconds(1)), 0);
  respond(call.writer, 200, logoutAnswer{});
}

}  // namespace

// The handlers keep a plain pointer, so the server must outlive the table. Login and logout are
// not behind the session gate, because a caller without a live session must still reach them. The
// workspace view relies on the gate having set call.caller.
RouteTable sessionRoutes(Server& server) {
  Server* s = &server;
  return {
      {"GET", "health", Gate::origin, [s](RouteCall& call) { health(call, *s); }},
      {"POST", "session", Gate::transport, [s](RouteCall& call) { login(call, *s); }},
      {"DELETE", "session", Gate::transport, [s](RouteCall& call) { logout(call, *s); }},
      {"GET", "workspace", Gate::session,
       [s](RouteCall& call) { respond(call.writer, 200, ViewWorkspace(s->workspaceStore(), call.caller)); }},
  };
}

}  // namespace velk::workbench
