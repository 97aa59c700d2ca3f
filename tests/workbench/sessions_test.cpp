// Login, logout, sessions, the TLS rule and the identity gate, through
// ServeHTTP with hand-made requests (so that any peer address can be shown).
#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/unicode.h"
#include "http/recorder.h"
#include "support/temp_dir.h"
#include "workbench/server.h"

namespace velk::workbench {
namespace {

using velk::testing::TempDir;

const std::string kToken = "a-shared-token-of-enough-length";
const char* kLocalPeer = "127.0.0.1:50123";
const char* kRemotePeer = "192.0.2.7:50123";

// Filled by position, with the body third, as in {"POST", target, body}. An empty cookie or
// forwardedProto means that its header is not sent.
struct Call {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::string cookie;  // session identifier to send
  std::string peer = kLocalPeer;
  std::string host = "127.0.0.1:4280";
  std::string forwardedProto;
};

// Keeps the number of Set-Cookie headers beside the text of the cookie, so that a test can tell
// exactly one from none or several.
struct Answer {
  int status = 0;
  std::string body;
  std::string setCookie;
  std::size_t setCookies = 0;

  // The session identifier the answer's cookie carries.
  std::string session() const {
    // For "velk_session=abc; Path=/" the '=' is at 12 and the ';' at 16, so 16 - 12 - 1 = 3
    // characters from 13 on give "abc". Without a cookie both searches give npos, the unsigned
    // sums wrap around and the result is the empty string.
    auto eq = setCookie.find('=');
    return setCookie.substr(eq + 1, setCookie.find(';') - eq - 1);
  }
};

Answer serve(Server& s, const Call& c) {
  http::Headers headers;
  headers.set("Host", c.host);
  // Another cookie stands in front, so the server has to find the session by its name and not by
  // its position.
  if (!c.cookie.empty()) headers.set("Cookie", "theme=dark; velk_session=" + c.cookie);
  if (!c.forwardedProto.empty()) headers.set("X-Forwarded-Proto", c.forwardedProto);
  auto r = http::Request::make(c.method, c.target, headers, c.body);
  EXPECT_TRUE(r) << c.target;
  r->setRemoteAddr(c.peer);
  http::ResponseRecorder w;
  s.ServeHTTP(*r, w);
  auto cookies = w.sentHeaders().values("Set-Cookie");
  return {w.status(), w.body(), std::string(w.sentHeaders().get("Set-Cookie")), cookies.size()};
}

// Both values go through appendString, which quotes and escapes them, so the body stays valid JSON
// whatever a test passes in.
Call loginCall(std::string_view username, std::string_view token) {
  std::string body = "{\"username\":";
  json::appendString(body, username);
  body += ",\"token\":";
  json::appendString(body, token);
  body += "}";
  return {"POST", "/api/v1/session", body};
}

// The workspace route needs a session outside local mode, which makes it the probe for a live one:
// 200 if it is, 401 if not.
Call workspaceCall(std::string cookie) {
  Call c{"GET", "/api/v1/workspace"};
  c.cookie = std::move(cookie);
  return c;
}

std::string problemBody(std::string_view code, std::string_view message) {
  return "{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\",\"retryable\":false}\n";
}

// kLoginRequired answers a call without a live session, kWrongLogin a failed login. They share a
// code and differ in the message alone.
const std::string kLoginRequired = problemBody("LOGIN_REQUIRED", "请输入部署时设置的访问口令。");
const std::string kWrongLogin = problemBody("LOGIN_REQUIRED", "账号或访问口令不正确。");
const std::string kLoggedOut = "{\"authenticated\":false}\n";

// Holds hashes of the tokens, while the logins send the tokens themselves. The names are in mixed
// case and legacyOwner is written unlike its account, "carol" for "Carol"; the tests rely on both
// being matched without regard to case.
AccountsConfig accountsConfig() {
  AccountsConfig config;
  config.accounts = {{"Carol", "admin", sha256Hex("carol-token")},
                     {"alice", "admin", sha256Hex("alice-token")},
                     {"Bob", "operator", sha256Hex("bob-token")},
                     {"vera", "viewer", sha256Hex("vera-token")}};
  config.legacyOwner = "carol";
  return config;
}

// The arguments choose the mode: neither gives local, a token gives shared, a configuration gives
// accounts. An empty token counts as none, so it can stand beside a configuration.
std::unique_ptr<Server> makeServer(const std::string& dataDir, std::string token,
                                   std::optional<AccountsConfig> accounts) {
  Options o;
  o.DataDir = dataDir;
  o.Assets = {{"index.html", "<html><head></head></html>", ""}};
  o.AccessToken = std::move(token);
  o.Accounts = std::move(accounts);
  o.Version = "1.0.5";
  o.Kind = "server";
  auto s = Server::New(std::move(o));
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// A fixed clock for the test's lifetime.
class FixedClock {
 public:
  FixedClock() {
    // The lambda reads now through this on each call, so a test moves the server's time by
    // assigning to now. The object must stay where it is, since the lambda holds its address.
    setClockForTesting([this] { return now; });
  }
  // Takes the lambda back before now disappears. Tests declare the clock ahead of their servers,
  // so it is still in place while those are destroyed.
  ~FixedClock() { setClockForTesting({}); }
  // Set before the constructor body runs, so the clock never shows an unset time. Twelve hours on
  // from 08:00 is the 20:00 expected in the login cookie.
  SystemTime now = *parseRFC3339("2026-03-01T08:00:00Z");
};

// Each mode has its own data directory, so one test can run all three servers side by side. Every
// call builds a new server, and two calls for the same mode would share a directory.
class Sessions : public ::testing::Test {
 protected:
  std::unique_ptr<Server> local() { return makeServer(dir_ / "local", "", std::nullopt); }
  std::unique_ptr<Server> shared() { return makeServer(dir_ / "shared", kToken, std::nullopt); }
  std::unique_ptr<Server> accounts() { return makeServer(dir_ / "accounts", "", accountsConfig()); }
  TempDir dir_;
};

TEST_F(Sessions, LoginAnswersInEveryMode) {
  // Needed because the expected cookie spells out its Expires time to the second.
  FixedClock clock;
  auto localServer = local();
  auto sharedServer = shared();
  auto accountsServer = accounts();
  struct Case {
    const char* name;
    Server* server;
    Call call;
    int status;
    std::string body;
  };
  // Local mode never looks at the body, so "not json" still logs in. The shared mode ignores the
  // user name and always answers "operator", but takes the token exactly: one blank more is
  // refused. In accounts mode the name is trimmed and matched in any case, so " BOB " becomes
  // "Bob", while a wrong name and a wrong token get the same answer.
  const Case cases[] = {
      {"local: no body needed",
       localServer.get(),
       {"POST", "/api/v1/session", "not json"},
       200,
       "{\"authenticated\":true,\"identity\":{\"username\":\"\",\"role\":\"admin\"}}\n"},
      {"shared: any user name", sharedServer.get(), loginCall("whoever", kToken), 200,
       "{\"authenticated\":true,\"identity\":{\"username\":\"operator\",\"role\":\"admin\"}}\n"},
      {"shared: one more trailing blank", sharedServer.get(), loginCall("operator", kToken + " "), 401, kWrongLogin},
      {"shared: a prefix of the token", sharedServer.get(), loginCall("operator", kToken.substr(0, 12)), 401,
       kWrongLogin},
      {"shared: not JSON",
       sharedServer.get(),
       {"POST", "/api/v1/session", "{"},
       400,
       problemBody("INVALID_REQUEST", "请求格式无效。")},
      {"accounts: name as in the file", accountsServer.get(), loginCall(" BOB ", "bob-token"), 200,
       "{\"authenticated\":true,\"identity\":{\"username\":\"Bob\",\"role\":\"operator\"}}\n"},
      {"accounts: viewer", accountsServer.get(), loginCall("vera", "vera-token"), 200,
       "{\"authenticated\":true,\"identity\":{\"username\":\"vera\",\"role\":\"viewer\"}}\n"},
      {"accounts: another account's token", accountsServer.get(), loginCall("vera", "bob-token"), 401, kWrongLogin},
      {"accounts: unknown name", accountsServer.get(), loginCall("mallory", "bob-token"), 401, kWrongLogin},
      {"accounts: the shared form is no account", accountsServer.get(), loginCall("operator", kToken), 401,
       kWrongLogin},
  };
  for (const Case& c : cases) {
    Answer a = serve(*c.server, c.call);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    // Local mode has no session to hand out, so even its successful login sets no cookie, just
    // like the failed ones.
    if (c.status == 200 && c.server != localServer.get()) {
      ASSERT_EQ(a.setCookies, 1u) << c.name;
      // The identifier must have the valid form and be in lower case already, that is, equal to
      // its own lower-case version.
      EXPECT_TRUE(validID(a.session()) && a.session() == toLowerSimple(a.session())) << a.setCookie;
      EXPECT_EQ(a.setCookie, "velk_session=" + a.session() +
                                 "; Path=/; Expires=Sun, 01 Mar 2026 20:00:00 GMT; HttpOnly; SameSite=Strict")
          << c.name;
    } else {
      EXPECT_EQ(a.setCookies, 0u) << c.name;
    }
  }
}

TEST_F(Sessions, TheCookieIsSecureOnlyBehindALocalHTTPSProxy) {
  auto server = shared();
  struct Case {
    const char* peer;
    const char* proto;
    bool secure;
  };
  // The header counts only when it comes from a loopback peer, and its whole value must be "https"
  // in any letter case. A list such as "https, http" does not qualify.
  const Case cases[] = {
      {kLocalPeer, "https", true},   {kLocalPeer, "HTTPS", true}, {"[::1]:40000", "https", true},
      {kLocalPeer, "", false},       {kLocalPeer, "http", false}, {kLocalPeer, "https, http", false},
      {kRemotePeer, "https", false},
  };
  for (const Case& c : cases) {
    // Login and logout both send a cookie and must agree on Secure. The loop variable is a copy,
    // so peer and header are set afresh each time.
    for (Call call : {loginCall("", kToken), Call{"DELETE", "/api/v1/session"}}) {
      call.peer = c.peer;
      call.forwardedProto = c.proto;
      Answer a = serve(*server, call);
      ASSERT_EQ(a.status, 200) << c.peer << " " << c.proto;
      EXPECT_EQ(a.setCookie.find("; Secure") != std::string::npos, c.secure)
          << call.method << " " << c.peer << " " << c.proto << ": " << a.setCookie;
    }
  }
}

TEST_F(Sessions, ASessionEndsTwelveHoursAfterItsLoginAndIsThenRemoved) {
  FixedClock clock;
  auto server = accounts();
  Answer login = serve(*server, loginCall("alice", "alice-token"));
  ASSERT_EQ(login.status, 200);
  const std::string id = login.session();
  const SystemTime start = clock.now;

  // The session runs from 08:00:00 to 20:00:00. At 19:59:59 it still works, and since that use
  // does not extend it, it is refused one second later.
  clock.now = start + std::chrono::hours(12) - std::chrono::seconds(1);
  EXPECT_EQ(serve(*server, workspaceCall(id)).status, 200) << "use does not renew it, but it still lives";
  clock.now = start + std::chrono::hours(12);
  Answer expired = serve(*server, workspaceCall(id));
  EXPECT_EQ(expired.status, 401) << "its end must lie after now";
  EXPECT_EQ(expired.body, kLoginRequired);
  // By the time alone the session would be valid again, so a 401 now shows that the refused call
  // above deleted it. The steps must stay in this order.
  clock.now = start;
  EXPECT_EQ(serve(*server, workspaceCall(id)).status, 401) << "the expired entry was removed";
}

TEST_F(Sessions, ALoginFromTheSameBrowserEndsItsEarlierSession) {
  auto server = accounts();
  // Neither of these logins presents a cookie, so the server takes them as coming from separate
  // browsers and keeps both sessions.
  const std::string first = serve(*server, loginCall("alice", "alice-token")).session();
  const std::string other = serve(*server, loginCall("bob", "bob-token")).session();
  Call again = loginCall("alice", "alice-token");
  // Presenting the old cookie is what ties this login to the first session and ends it.
  again.cookie = first;
  const std::string second = serve(*server, again).session();
  EXPECT_NE(first, second);
  EXPECT_EQ(serve(*server, workspaceCall(first)).status, 401);
  EXPECT_EQ(serve(*server, workspaceCall(second)).status, 200);
  EXPECT_EQ(serve(*server, workspaceCall(other)).status, 200) << "another browser's session stays";

  // A failed login leaves the presented session alone.
  Call wrong = loginCall("alice", "nope");
  wrong.cookie = second;
  EXPECT_EQ(serve(*server, wrong).status, 401);
  EXPECT_EQ(serve(*server, workspaceCall(second)).status, 200);
}

TEST_F(Sessions, LogoutClearsTheCookieInEveryModeAndEndsTheSession) {
  // The date is a constant in the past, so this test can do without a fixed clock.
  const std::string clearing =
      "velk_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; SameSite=Strict";
  auto localServer = local();
  auto sharedServer = shared();
  auto accountsServer = accounts();
  // None of these calls presents a session. Logout still succeeds and clears the cookie, even in
  // local mode, where login never sets one.
  for (Server* server : {localServer.get(), sharedServer.get(), accountsServer.get()}) {
    Answer a = serve(*server, {"DELETE", "/api/v1/session"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kLoggedOut);
    EXPECT_EQ(a.setCookie, clearing);
  }

  const std::string id = serve(*sharedServer, loginCall("", kToken)).session();
  // Shows that the session works before the logout, so the 401 at the end can only be the logout's
  // doing.
  ASSERT_EQ(serve(*sharedServer, workspaceCall(id)).status, 200);
  Call logout{"DELETE", "/api/v1/session"};
  logout.cookie = id;
  Answer a = serve(*sharedServer, logout);
  EXPECT_EQ(a.body, kLoggedOut);
  EXPECT_EQ(a.setCookie, clearing);
  // Sends the old identifier again, as a browser that ignored the clearing cookie would: the
  // session must be gone on the server too.
  EXPECT_EQ(serve(*sharedServer, workspaceCall(id)).status, 401);
}

TEST_F(Sessions, OtherMethodsOnTheSessionRouteNeedALoginAndAreNotFound) {
  auto server = shared();
  // The login check comes before the route lookup: without a session the answer is 401, and only a
  // logged-in caller learns that the route does not exist.
  Answer anonymous = serve(*server, {"GET", "/api/v1/session"});
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, kLoginRequired);
  Call withSession{"GET", "/api/v1/session"};
  withSession.cookie = serve(*server, loginCall("", kToken)).session();
  EXPECT_EQ(serve(*server, withSession).status, 404);
}

TEST_F(Sessions, TheTLSRuleOfTheAccountsMode) {
  auto server = accounts();
  auto sharedServer = shared();
  const std::string tls = problemBody("TLS_REQUIRED", "请使用 HTTPS 地址访问服务器。");
  struct Case {
    const char* name;
    const char* peer;
    const char* host;
    const char* proto;
    bool refused;
  };
  // A remote peer is refused whatever its headers say. A loopback peer passes if the host is a
  // loopback one too, or if the proxy reports https; so velk.example.com passes with "https" and
  // fails with "http" or no header.
  const Case cases[] = {
      {"local browser", kLocalPeer, "127.0.0.1:4280", "", false},
      {"local browser by name", kLocalPeer, "localhost:4280", "", false},
      {"second loopback address", "127.0.0.2:40000", "127.0.0.2:4280", "", false},
      {"local proxy with https", kLocalPeer, "velk.example.com", "https", false},
      {"local proxy without the header", kLocalPeer, "velk.example.com", "", true},
      {"local proxy with http", kLocalPeer, "velk.example.com", "http", true},
      {"remote peer", kRemotePeer, "127.0.0.1:4280", "", true},
      {"remote peer claiming https", kRemotePeer, "velk.example.com", "https", true},
  };
  for (const Case& c : cases) {
    // The rule covers login, logout and ordinary routes alike, so each case is tried on all three.
    for (Call call :
         {loginCall("alice", "alice-token"), Call{"GET", "/api/v1/workspace"}, Call{"DELETE", "/api/v1/session"}}) {
      call.peer = c.peer;
      call.host = c.host;
      call.forwardedProto = c.proto;
      Answer a = serve(*server, call);
      if (c.refused) {
        EXPECT_EQ(a.status, 403) << c.name << " " << call.method << " " << call.target;
        EXPECT_EQ(a.body, tls) << c.name;
        // The refusal comes before the request is handled: a login with the right token gets no
        // session, and a logout does not clear the cookie.
        EXPECT_EQ(a.setCookies, 0u) << c.name;
      } else {
        // Only 403 is ruled out, because the workspace call carries no session and rightly ends in
        // 401 once past the rule.
        EXPECT_NE(a.status, 403) << c.name << " " << call.method << " " << call.target << ": " << a.body;
      }
    }
    // Health ignores the rule; the shared-token mode has none.
    Call health{"GET", "/api/v1/health"};
    health.peer = c.peer;
    health.host = c.host;
    EXPECT_EQ(serve(*server, health).status, 200) << c.name;
    Call login = loginCall("", kToken);
    login.peer = c.peer;
    login.host = c.host;
    EXPECT_EQ(serve(*sharedServer, login).status, 200) << c.name;
  }
}

TEST_F(Sessions, EachAccountSeesItsOwnWorkspaceAndTheLegacyOwnerTheSharedOne) {
  auto server = accounts();
  // The keys under which the store keeps its owners. Account names appear in lower case,
  // "account:bob" for the configured "Bob".
  for (const char* owner : {"operator", "account:alice", "account:bob"}) {
    domain::Connection c;
    c.id = std::string("of-") + owner;
    // Each connection is named after its owner, so the name in a view tells whose workspace was
    // read.
    c.name = owner;
    ASSERT_TRUE(server->workspaceStore().saveConnection(owner, c));
  }
  struct Case {
    const char* username;
    const char* token;
    const char* identity;
    const char* connection;  // "" for none
  };
  // Carol, the legacy owner, gets the "operator" workspace instead of one under "account:".
  // Nothing was saved for vera, so her list must be empty and not fall back to another owner's.
  const Case cases[] = {
      {"carol", "carol-token", "{\"username\":\"Carol\",\"role\":\"admin\"}", "operator"},
      {"alice", "alice-token", "{\"username\":\"alice\",\"role\":\"admin\"}", "account:alice"},
      {"bob", "bob-token", "{\"username\":\"Bob\",\"role\":\"operator\"}", "account:bob"},
      {"vera", "vera-token", "{\"username\":\"vera\",\"role\":\"viewer\"}", ""},
  };
  for (const Case& c : cases) {
    Answer login = serve(*server, loginCall(c.username, c.token));
    ASSERT_EQ(login.status, 200) << c.username;
    Answer view = serve(*server, workspaceCall(login.session()));
    ASSERT_EQ(view.status, 200) << c.username;
    auto parsed = json::parse(view.body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::encode(*parsed->find("identity")), c.identity);
    const auto& connections = parsed->find("connections")->items();
    if (*c.connection) {
      ASSERT_EQ(connections.size(), 1u) << c.username;
      EXPECT_EQ(connections[0].find("name")->asString(), c.connection) << c.username;
    } else {
      EXPECT_TRUE(connections.empty()) << c.username;
    }
  }

  // The shared token on the same data directory reaches the legacy owner's workspace.
  server.reset();
  // Opens the same directory as accounts() after the first server is gone, so the connections must
  // come from what that one left on disk.
  auto sharedServer = makeServer(dir_ / "accounts", kToken, std::nullopt);
  Answer view = serve(*sharedServer, workspaceCall(serve(*sharedServer, loginCall("", kToken)).session()));
  // Finds the connection and not the identity: with its opening quote, "name" does not match
  // inside "username".
  EXPECT_NE(view.body.find("\"name\":\"operator\""), std::string::npos) << view.body;
  EXPECT_EQ(view.body.find("account:"), std::string::npos) << view.body;
}

TEST_F(Sessions, OnlyAnAdministratorGoesBeyondTheUpdateStatus) {
  auto server = accounts();
  const std::string forbidden = problemBody("FORBIDDEN_UPDATE", "软件更新由服务器管理员处理。");
  std::map<std::string, std::string> sessionOf;
  // One session for each role: alice is an admin, bob an operator, vera a viewer.
  for (auto [name, token] : {std::pair{"alice", "alice-token"}, {"bob", "bob-token"}, {"vera", "vera-token"}}) {
    sessionOf[name] = serve(*server, loginCall(name, token)).session();
  }
  struct Case {
    const char* method;
    const char* target;
    bool othersForbidden;
  };
  // Only GET on the exact path is open to every role. A trailing slash, a deeper path or a POST
  // already needs the admin role.
  const Case cases[] = {
      {"GET", "/api/v1/updates", false},          {"GET", "/api/v1/updates/", true},
      {"GET", "/api/v1/updates/downloads", true}, {"POST", "/api/v1/updates", true},
      {"POST", "/api/v1/updates/drain", true},
  };
  for (const Case& c : cases) {
    for (const auto& [name, id] : sessionOf) {
      Call call{c.method, c.target, "{}"};
      call.cookie = id;
      Answer a = serve(*server, call);
      const bool forbiddenExpected = name != "alice" && c.othersForbidden;
      if (forbiddenExpected) {
        EXPECT_EQ(a.status, 403) << name << " " << c.method << " " << c.target;
        EXPECT_EQ(a.body, forbidden);
      } else {
        // Checks only that the role did not stop the call; what the update route answers otherwise
        // is left open, so this holds whatever state updates are in.
        EXPECT_NE(a.body, forbidden) << name << " " << c.method << " " << c.target;
      }
    }
  }
}

}  // namespace
}  // namespace velk::workbench
