/*
 * Sends hand-made requests straight to Server::ServeHTTP and compares the recorded answers with
 * exact statuses, headers and bodies. makeServer builds a server over a temporary directory, and
 * serve turns a Call into a request, gives it a peer address and returns the recorder. The tests
 * go through page and file serving, the origin gate, route matching and the workspace view;
 * injectGlobals, decode, problem and Server::New are also called directly. A stored workspace file
 * has to be on disk before the server over it is built.
 */
#include "workbench/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "http/recorder.h"
#include "support/temp_dir.h"
#include "workbench/respond.h"

namespace velk::workbench {
namespace {

using velk::testing::TempDir;

const std::string kIndex = "<html><head><title>Velk</title></head><body></body></html>";
// Each byte is the digit of its own offset, so a range can be read off the body: bytes 2 to 5 are
// "2345".
const std::string kScript = "0123456789";

// Without a token argument the server runs in local mode, since Accounts stays unset too. A failed
// start is recorded as a test failure and gives nullptr, so callers assert on the pointer before
// using it.
std::unique_ptr<Server> makeServer(const TempDir& dir, std::string token = {}) {
  Options o;
  o.DataDir = dir / "data";
  o.Assets = {{"index.html", kIndex, ""}, {"assets/app.js", kScript, ""}};
  o.AccessToken = std::move(token);
  o.Version = "1.0.5";
  o.Kind = "server";
  auto s = Server::New(std::move(o));
  // The streamed operand is evaluated only when the check fails, so error() is not touched on
  // success.
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// The order of the fields matters: the tests fill them by position, as in {"GET",
// "/assets/app.js"}. The defaults describe a caller on the same machine.
struct Call {
  std::string method = "GET";
  std::string target;
  http::Headers headers;
  std::string body;
  std::string peer = "127.0.0.1:50123";
};

// Takes the Call by value because it may add a Host header. The header is added only where the
// test set none, so a foreign host given by a test reaches the server unchanged.
http::ResponseRecorder serve(Server& s, Call c) {
  if (!c.headers.has("Host")) c.headers.set("Host", "127.0.0.1:4280");
  auto r = http::Request::make(c.method, c.target, c.headers, c.body);
  EXPECT_TRUE(r) << c.target;
  // The origin gate judges the peer as well as the headers, so it has to be set before ServeHTTP
  // runs.
  r->setRemoteAddr(c.peer);
  http::ResponseRecorder w;
  s.ServeHTTP(*r, w);
  return w;
}

// Gives the exact bytes, with key order and closing newline. Nothing is escaped, so code and
// message must hold no quotes or backslashes, and the fixed false makes it unfit for a 503 answer.
std::string problemBody(std::string_view code, std::string_view message) {
  return "{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\",\"retryable\":false}\n";
}

class Front : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = makeServer(dir_);
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // server_ unchecked.
    ASSERT_TRUE(server_);
  }
  // Declared before server_ and therefore destroyed after it: the directory outlives the server
  // that uses it.
  TempDir dir_;
  std::unique_ptr<Server> server_;
};

TEST(IndexInjection, GoesBeforeTheFirstHeadEnd) {
  // The second head end stays as it was; only the first one gets the script.
  EXPECT_EQ(injectGlobals("<head></head><x></head>", false),
            "<head><script>window.__VELK_BACKEND__=true</script></head><x></head>");
  EXPECT_EQ(injectGlobals("<head></head>", true),
            "<head><script>window.__VELK_BACKEND__=true</script>"
            "<script>window.__VELK_ACCOUNT_LOGIN__=true</script></head>");
  // With no head end there is nowhere to insert, and the page comes back unchanged even though the
  // flag is set.
  EXPECT_EQ(injectGlobals("<body>no head</body>", true), "<body>no head</body>");
}

TEST_F(Front, TheIndexPageCarriesTheGlobalsOnEveryMethod) {
  for (Call c : {Call{"GET", "/"}, Call{"GET", "/index.html"}, Call{"POST", "/"}}) {
    auto w = serve(*server_, c);
    EXPECT_EQ(w.status(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");
    EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
    // The page is not sent as stored: the expected body has the backend script in it, without the
    // account login one.
    EXPECT_EQ(w.body(), injectGlobals(kIndex, false));
  }
}

TEST_F(Front, OtherPathsAreFilesWithRangesAndNoGate) {
  auto whole = serve(*server_, {"GET", "/assets/app.js"});
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.body(), kScript);
  EXPECT_EQ(whole.sentHeaders().get("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(whole.sentHeaders().get("Content-Type").find("javascript"), std::string::npos);

  Call range{"GET", "/assets/app.js"};
  // Both ends of a byte range are inclusive, so 2-5 means four bytes, and Content-Range names the
  // full length of 10.
  range.headers.set("Range", "bytes=2-5");
  auto part = serve(*server_, range);
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), "2345");
  EXPECT_EQ(part.sentHeaders().get("Content-Range"), "bytes 2-5/10");

  // Files pass no origin gate: a foreign host still gets them.
  Call foreign{"GET", "/assets/app.js"};
  foreign.headers.set("Host", "192.0.2.10:4280");
  // Host and peer are both foreign here; for an API path in local mode either one alone leads to a
  // 403.
  foreign.peer = "192.0.2.7:40000";
  EXPECT_EQ(serve(*server_, foreign).status(), 200);

  // The API begins at "/api/v1/" with its slash. "/api/v1" and "/api" are looked up as files, so
  // their 404 lacks the JSON problem code.
  for (const char* path : {"/missing.js", "/api/v1", "/api"}) {
    auto w = serve(*server_, {"GET", path});
    EXPECT_EQ(w.status(), 404) << path;
    EXPECT_EQ(w.body().find("NOT_FOUND"), std::string::npos) << path << " is not an API path";
  }
}

TEST_F(Front, HealthAnswersWithoutDispatch) {
  auto w = serve(*server_, {"GET", "/api/v1/health"});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"status\":\"ready\",\"version\":\"1.0.5\"}\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");

  // The method is part of the match: a POST to the health path ends in the general API 404, not in
  // a 405.
  auto post = serve(*server_, {"POST", "/api/v1/health"});
  EXPECT_EQ(post.status(), 404);
  EXPECT_EQ(post.body(), problemBody("NOT_FOUND", "找不到此接口。"));
}

TEST_F(Front, TheOriginGateInLocalMode) {
  struct Case {
    const char* name;
    // An empty string in origin or fetchSite means that the header is not sent at all.
    const char* origin;
    const char* fetchSite;
    const char* host;
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"plain local call", "", "", "127.0.0.1:4280", "127.0.0.1:50000", true},
      {"same origin", "http://127.0.0.1:4280", "same-origin", "127.0.0.1:4280", "127.0.0.1:50000", true},
      {"scheme in capitals", "HTTP://127.0.0.1:4280", "", "127.0.0.1:4280", "127.0.0.1:50000", true},
      {"https origin", "https://localhost:4280", "", "LOCALHOST:4280", "127.0.0.1:50000", true},
      {"localhost host", "", "", "localhost:4280", "127.0.0.1:50000", true},
      {"v6 loopback", "", "", "[::1]:4280", "[::1]:50000", true},
      {"foreign origin", "http://192.0.2.10:4280", "", "127.0.0.1:4280", "127.0.0.1:50000", false},
      {"other port", "http://127.0.0.1:4281", "", "127.0.0.1:4280", "127.0.0.1:50000", false},
      {"null origin", "null", "", "127.0.0.1:4280", "127.0.0.1:50000", false},
      {"other scheme", "ftp://127.0.0.1:4280", "", "127.0.0.1:4280", "127.0.0.1:50000", false},
      {"cross-site fetch", "", "cross-site", "127.0.0.1:4280", "127.0.0.1:50000", false},
      {"network host", "", "", "192.0.2.10:4280", "127.0.0.1:50000", false},
      {"name host", "", "", "velk.example:4280", "127.0.0.1:50000", false},
      {"remote peer", "", "", "127.0.0.1:4280", "192.0.2.7:50000", false},
  };
  for (const Case& c : cases) {
    // Health needs no login, so a refusal here can come only from the gate.
    Call call{"GET", "/api/v1/health"};
    call.headers.set("Host", c.host);
    // Tests the first character. A missing Origin passes but an unsuitable one such as "null" does
    // not, so an empty header must not be sent in its place.
    if (*c.origin) call.headers.set("Origin", c.origin);
    if (*c.fetchSite) call.headers.set("Sec-Fetch-Site", c.fetchSite);
    call.peer = c.peer;
    auto w = serve(*server_, call);
    if (c.allowed) {
      EXPECT_EQ(w.status(), 200) << c.name << ": " << w.body();
    } else {
      EXPECT_EQ(w.status(), 403) << c.name;
      EXPECT_EQ(w.body(), problemBody("FORBIDDEN_ORIGIN", "此请求的访问来源未获授权。")) << c.name;
      EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");
    }
  }
}

TEST(FrontWithToken, RemoteCallersPassTheOriginGateButNeedALogin) {
  TempDir dir;
  auto server = makeServer(dir, "a-shared-token-of-enough-length");
  ASSERT_TRUE(server);
  Call health{"GET", "/api/v1/health"};
  // The same kind of host and peer is refused in local mode; a configured token lifts that limit.
  health.headers.set("Host", "192.0.2.10:4280");
  health.peer = "192.0.2.7:50000";
  EXPECT_EQ(serve(*server, health).status(), 200);

  // Copies the foreign host and peer, so the 401 shows that the gate let the call through and the
  // login check stopped it.
  Call view = health;
  view.target = "/api/v1/workspace";
  auto w = serve(*server, view);
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), problemBody("LOGIN_REQUIRED", "请输入部署时设置的访问口令。"));

  // Has the form of a session identifier, but this server never issued it.
  view.headers.set("Cookie", "velk_session=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(serve(*server, view).status(), 401) << "an unknown session is no login";

  // The token does not lift the check on Sec-Fetch-Site: a cross-site call is refused before any
  // question of login.
  Call crossSite = health;
  crossSite.headers.set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(serve(*server, crossSite).status(), 403);
}

TEST_F(Front, UnmatchedRoutesAreNotFound) {
  // Near misses of real routes: a trailing slash, a missing or an extra path segment, a wrong
  // method. Methods are compared with case, so "get" is not GET.
  const Call cases[] = {
      {"GET", "/api/v1/"},
      {"GET", "/api/v1/nothing"},
      {"GET", "/api/v1/workspace/"},
      {"POST", "/api/v1/workspace"},
      {"GET", "/api/v1/artifacts"},
      {"GET", "/api/v1/artifacts/a/b"},
      {"POST", "/api/v1/artifacts/a"},
      {"GET", "/api/v1/uploads"},
      {"POST", "/api/v1/uploads/x"},
      {"POST", "/api/v1/task-events"},
      {"GET", "/api/v1/task-events/"},
      {"get", "/api/v1/workspace"},
      {"GET", "/api/v1/session"},
  };
  for (const Call& c : cases) {
    auto w = serve(*server_, c);
    EXPECT_EQ(w.status(), 404) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), problemBody("NOT_FOUND", "找不到此接口。")) << c.method << " " << c.target;
  }
}

TEST_F(Front, TheWorkspaceViewListsTheCallersState) {
  auto empty = serve(*server_, {"GET", "/api/v1/workspace"});
  EXPECT_EQ(empty.status(), 200);
  // Only the start is compared, as the rule sets run on. It fixes the key order, shows empty lists
  // as [] and gives the local caller an empty name with the admin role.
  EXPECT_TRUE(empty.body().starts_with(
      "{\"connections\":[],\"history\":[],\"identity\":{\"username\":\"\",\"role\":\"admin\"},\"ruleSets\":[{\"id\":"
      "\"built-in-OceanBase-KingbaseES\""))
      << "the built-in sets come first";

  // A stored workspace file, read by a server that starts over it.
  workspace::diskState stored;
  domain::Connection c;
  c.id = "c1";
  c.name = "生产库";
  c.engine = "OceanBase";
  stored.connections["c1"] = c;
  domain::RuleSet user;
  user.id = "user-set";
  user.name = "我的规则";
  stored.rules["user-set"] = user;
  domain::RuleSet stale;
  // The id starts with "built-in-", which is what keeps this stored set out of the view.
  stale.id = "built-in-ocean-to-gauss";
  stored.rules[stale.id] = stale;
  // Stored as r2, then r1, so sorting by id or reversing the list would show up in the check
  // below.
  for (const char* id : {"r2", "r1"}) {
    domain::SyncRecord rec;
    rec.id = id;
    stored.history.push_back(rec);
  }
  // Belongs to another owner. If it leaked into the local view, there would be two connections
  // instead of one.
  stored.users["account:erin"].connections["c9"] = c;
  TempDir other;
  std::filesystem::create_directories(other / "data");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server reads it. The directory must exist already, because ofstream does not create
  // it.
  std::ofstream(other / "data/workspace.json") << json::encodeRecord(stored);
  auto server = makeServer(other);
  ASSERT_TRUE(server);
  // Gives c1 a password to hide; without it the search for "hunter2" below would prove nothing.
  server->workspaceStore().rememberPassword("local", "c1", "hunter2-password");
  auto w = serve(*server, {"GET", "/api/v1/workspace"});
  ASSERT_EQ(w.status(), 200);
  auto view = json::parse(w.body());
  ASSERT_TRUE(view);
  const auto& connections = view->find("connections")->items();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].find("name")->asString(), "生产库");
  EXPECT_EQ(w.body().find("hunter2"), std::string::npos) << "no passwords";
  const auto& history = view->find("history")->items();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].find("id")->asString(), "r2") << "stored order";
  const auto& rules = view->find("ruleSets")->items();
  // Six built-in sets plus user-set make 7; listing the stale one would make 8.
  ASSERT_EQ(rules.size(), 7u) << "stored sets named like built-in ones are not listed";
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(rules[i].find("builtIn")->asBool());
  EXPECT_EQ(rules[6].find("id")->asString(), "user-set");
}

struct Login {
  std::string username;
  std::string token;
};
// Makes the two members visible to code that walks the description; a member left out here would
// not be found by it.
BOOST_DESCRIBE_STRUCT(Login, (), (username, token))

TEST(Decode, OneValueOfAtMostTwoMebibytes) {
  // Fills up with blanks to exactly size bytes. size must not be below the length of the text, or
  // resize would cut it.
  auto padded = [](std::string json, std::size_t size) {
    json.resize(size, ' ');
    return json;
  };
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  };
  // The two rows around the limit hold the same short value and differ by one blank, so it is the
  // whole body that counts, trailing white space included.
  const Case cases[] = {
      {"record", "{\"username\":\"a\",\"token\":\"t\"}", true},
      {"names in any case, unknown ignored", "{\"USERNAME\":\"a\",\"extra\":[1,2]}", true},
      {"white space after the value", "{\"token\":\"t\"}\r\n\t ", true},
      {"exactly the limit", padded("{\"token\":\"t\"}", maxRequestBody), true},
      {"one byte past the limit", padded("{\"token\":\"t\"}", maxRequestBody + 1), false},
      {"empty body", "", false},
      {"two values", "{\"token\":\"a\"}{\"token\":\"b\"}", false},
      {"garbage after the value", "{\"token\":\"a\"} x", false},
      {"type mismatch", "{\"token\":5}", false},
      {"not an object", "[1]", false},
      {"broken", "{\"token\":", false},
  };
  for (const Case& c : cases) {
    auto r = http::Request::make("POST", "/api/v1/session", {}, c.body);
    ASSERT_TRUE(r);
    http::ResponseRecorder w;
    Login login;
    // On failure decode has already written the 400 answer, so a caller only has to return. On
    // success it writes nothing, which the recorder shows as status 0.
    bool ok = decode(w, *r, login);
    EXPECT_EQ(ok, c.accepted) << c.name;
    if (ok) {
      EXPECT_EQ(w.status(), 0) << c.name << ": nothing written";
    } else {
      EXPECT_EQ(w.status(), 400) << c.name;
      EXPECT_EQ(w.body(), problemBody("INVALID_REQUEST", "请求格式无效。")) << c.name;
    }
  }
  // The table checks acceptance only; here the decoded values count too. "12.50" must stay text
  // and keep its last zero.
  auto r = http::Request::make("POST", "/x", {}, "{\"Username\":\"ops\",\"token\":\"12.50\"}");
  http::ResponseRecorder w;
  Login login;
  ASSERT_TRUE(decode(w, *r, login));
  EXPECT_EQ(login.username, "ops");
  EXPECT_EQ(login.token, "12.50");
}

TEST(Problem, IsRetryableExactlyFor503) {
  // Code and message stay the same throughout, so retryable can depend on nothing but the status:
  // 500 and 502 give false, 503 gives true.
  for (int status : {400, 401, 403, 404, 409, 500, 502, 503}) {
    http::ResponseRecorder w;
    problem(w, status, "MAINTENANCE", "程序正在准备更新，请稍后重试。");
    EXPECT_EQ(w.status(), status);
    EXPECT_EQ(w.body(),
              std::string("{\"code\":\"MAINTENANCE\",\"message\":\"程序正在准备更新，请稍后重试。\",\"retryable\":") +
                  (status == 503 ? "true" : "false") + "}\n");
  }
}

TEST(ServerNew, RefusesConflictingAccessSettingsAndAMissingIndexPage) {
  TempDir dir;
  Options both;
  both.DataDir = dir / "a";
  both.Assets = {{"index.html", kIndex, ""}};
  both.AccessToken = "a-shared-token-of-enough-length";
  // Even an empty configuration conflicts with the token: what counts is that one is present, not
  // what it holds.
  both.Accounts = AccountsConfig{};
  auto s = Server::New(both);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "共享口令和独立账号配置只能使用一种。");

  Options noIndex;
  noIndex.DataDir = dir / "b";
  // Assets are given, but none is named index.html, and that alone stops the start.
  noIndex.Assets = {{"assets/app.js", kScript, ""}};
  EXPECT_FALSE(Server::New(noIndex));
}

}  // namespace
}  // namespace velk::workbench
