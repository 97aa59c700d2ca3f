// The connection routes without a database server: dispatch, the field
// checks of test and save, saving and deleting with the in-memory
// passwords, and failed writes that leave memory as it was.
#include <filesystem>
#include <future>
#include <latch>
#include <string>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/unicode.h"
#include "connections_support.h"
#include "database/adapter_test_servers.h"
#include "http/recorder.h"
#include "workbench/connections.h"

namespace velk::workbench {
namespace {

using testing::Answer;
using testing::call;
using testing::problemJSON;
using testing::readWhole;
using testing::requestBody;

// A distinctive text that occurs in no other field of the test connections, so a plain substring
// search of an answer or of workspace.json shows whether the password got into it.
constexpr std::string_view kPassword = "s3cret-pa55word";

// Passes the field checks of both routes; the tests then change what they are about. It has no
// identifier, so saving it twice makes two connections.
domain::Connection kingbase() {
  domain::Connection c;
  c.name = "报表库";
  c.engine = "KingbaseES";
  c.host = "db1.example";
  c.port = 54321;
  c.username = "report";
  c.databases = {"app"};
  c.mode = "mysql";
  return c;
}

// Each test gets its own server and data folder. The requests of `call` count as the owner
// "local", so the helpers look in the store under that name.
class ConnectionRoutes : public testing::LocalServerTest {
 protected:
  // Reads memory directly, as no answer carries the password. An empty result can mean no such
  // connection or one without a password, so tests that must tell these apart also check `found`.
  std::string storedPassword(const std::string& id) { return store().connection("local", id).password; }

  // Returns the connection as the server answered it, with its identifier filled in; passing that
  // value back updates the same connection. A failed save marks the test failed but does not stop
  // it, and the caller goes on with an empty connection.
  domain::Connection save(const domain::Connection& c, std::string_view password = kPassword,
                          std::string_view database = "") {
    Answer a = call(*server_, "POST", "connections", requestBody(c, password, database));
    EXPECT_EQ(a.status, 200) << a.body;
    auto saved = json::fromValue<domain::Connection>(a.json);
    EXPECT_TRUE(saved) << a.body;
    return saved ? *saved : domain::Connection{};
  }
};

TEST_F(ConnectionRoutes, UnknownPathsAndMethods) {
  // A saved identifier is needed here: with an unknown one the paths below it would end at
  // CONNECTION_MISSING and never show that the rest of the path is refused.
  const std::string id = save(kingbase()).id;
  // Has the 32-character form of a server-made identifier, so it is the lookup that fails and not
  // the form.
  const std::string missing = "ffffffffffffffffffffffffffffffff";
  struct Case {
    const char* method;
    std::string target;
    std::string code;
  };
  // Two rows differ by a trailing slash alone in kind: "connection-tests/" is an unknown path,
  // while "connections/" is read as an empty identifier and so counts as a missing connection.
  const Case cases[] = {
      {"GET", "connections", "NOT_FOUND"},
      {"PUT", "connections", "NOT_FOUND"},
      {"GET", "connection-tests", "NOT_FOUND"},
      {"POST", "connection-tests/x", "NOT_FOUND"},
      {"POST", "connection-tests/", "NOT_FOUND"},
      {"GET", "connections/" + id, "NOT_FOUND"},
      {"DELETE", "connections/" + id + "/x", "NOT_FOUND"},
      {"GET", "connections/" + id + "/schemas", "NOT_FOUND"},
      {"POST", "connections/" + id + "/catalog", "NOT_FOUND"},
      {"GET", "connections/" + id + "/catalog/x", "NOT_FOUND"},
      {"GET", "connections/" + id + "/", "NOT_FOUND"},
      // The identifier is looked up before the rest of the path.
      {"GET", "connections/" + missing, "CONNECTION_MISSING"},
      {"DELETE", "connections/" + missing + "/x", "CONNECTION_MISSING"},
      {"GET", "connections/" + missing + "/catalog", "CONNECTION_MISSING"},
      {"DELETE", "connections/" + missing, "CONNECTION_MISSING"},
      {"DELETE", "connections/", "CONNECTION_MISSING"},
  };
  for (const Case& c : cases) {
    // No body is sent. A POST that reached its handler would answer INVALID_REQUEST for the empty
    // body, so NOT_FOUND also shows that the path is judged first.
    Answer a = call(*server_, c.method, c.target);
    EXPECT_EQ(a.status, 404) << c.method << " " << c.target;
    // Both refusals share status 404, so the code and message in the body are what tells them
    // apart.
    const char* message = c.code == "NOT_FOUND" ? "找不到此连接接口。" : "连接已删除或不可用。";
    EXPECT_EQ(a.body, problemJSON(c.code, message)) << c.method << " " << c.target;
  }
}

TEST_F(ConnectionRoutes, FieldChecksOfTestAndSave) {
  const std::string saveMessage = "连接配置不完整或端口无效。";
  const std::string testMessage = "请检查主机、用户名及 1–65535 的端口。";
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers. Each edits a new
    // copy, which keeps every case to one wrong field.
    void (*edit)(domain::Connection&);
    bool testRefused;
  };
  const Case cases[] = {
      {"blank name (only a save needs one)", [](domain::Connection& c) { c.name = " \t"; }, false},
      {"host with at sign", [](domain::Connection& c) { c.host = "u@db1"; }, true},
      {"port 0", [](domain::Connection& c) { c.port = 0; }, true},
      {"unknown engine", [](domain::Connection& c) { c.engine = "MySQL"; }, true},
      {"blank user", [](domain::Connection& c) { c.username = " "; }, true},
      {"identifier with slash", [](domain::Connection& c) { c.id = "a/b"; }, true},
  };
  for (const Case& c : cases) {
    domain::Connection conn = kingbase();
    c.edit(conn);
    Answer saved = call(*server_, "POST", "connections", requestBody(conn, kPassword, ""));
    EXPECT_EQ(saved.status, 400) << c.what;
    EXPECT_EQ(saved.body, problemJSON("INVALID_CONNECTION", saveMessage)) << c.what;
    // A blank name passes the checks of the test route, which would then go on to open the
    // database, so that case is sent to the save route alone.
    if (c.testRefused) {
      Answer tested = call(*server_, "POST", "connection-tests", requestBody(conn, kPassword, ""));
      EXPECT_EQ(tested.status, 400) << c.what;
      EXPECT_EQ(tested.body, problemJSON("INVALID_CONNECTION", testMessage)) << c.what;
    }
  }
  // Reads connections and passwords in one view: six refused saves must have left neither a
  // connection nor a stray password.
  store().read([](const workspace::Repository::View& view) {
    EXPECT_TRUE(view.state.connections.empty());
    EXPECT_TRUE(view.credentials.empty());
  });
}

TEST_F(ConnectionRoutes, BadBodiesAndConnectionStrings) {
  // In turn: no body, a cut-off object, a port of the wrong type, and a second value after a
  // complete first one. Both routes must take exactly one well-typed JSON value.
  for (std::string body : {"", "{", "{\"connection\":{\"port\":\"x\"}}", "{} {}"}) {
    Answer a = call(*server_, "POST", "connections", body);
    EXPECT_EQ(a.body, problemJSON("INVALID_REQUEST", "请求格式无效。")) << body;
    Answer t = call(*server_, "POST", "connection-tests", body);
    EXPECT_EQ(t.body, problemJSON("INVALID_REQUEST", "请求格式无效。")) << body;
  }
  // The fields are valid here, so the refusal can come from the connection string alone; it has
  // its own code, INVALID_DSN, apart from the field checks.
  domain::Connection c = kingbase();
  c.connectionString = "sslmode=allow";
  Answer a = call(*server_, "POST", "connections", requestBody(c, kPassword, ""));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, problemJSON("INVALID_DSN", "连接字符串含有无效或不安全的参数。"));
}

TEST_F(ConnectionRoutes, SaveStoresTheConnectionAndKeepsThePasswordInMemory) {
  domain::Connection c = kingbase();
  // The string disagrees with the fields on host, port and database and carries the password. The
  // save must rebuild it from the fields and keep just sslmode=disable, as the expected text below
  // shows.
  c.connectionString = "postgres://report:" + std::string(kPassword) + "@elsewhere:1/x?sslmode=disable";
  // The padded database name must come back trimmed, both as the default database and as dbname.
  Answer a = call(*server_, "POST", "connections", requestBody(c, kPassword, "  app \t"));
  ASSERT_EQ(a.status, 200) << a.body;
  auto saved = json::fromValue<domain::Connection>(a.json);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(validID(saved->id) && saved->id.size() == 32) << saved->id;
  // An identifier made by the server is in lower case, unlike a client's own, which keeps its
  // letters.
  EXPECT_EQ(saved->id, toLowerSimple(saved->id));
  EXPECT_EQ(saved->defaultDatabase, "app");
  EXPECT_EQ(saved->connectionString, "host='db1.example' port=54321 user='report' dbname='app' sslmode=disable");
  EXPECT_EQ(a.body.find(kPassword), std::string::npos) << a.body;
  EXPECT_EQ(storedPassword(saved->id), kPassword);

  const std::string file = readWhole(dataDir() + "/workspace.json");
  // This check gives the next one its meaning: readWhole returns an empty text for a file it
  // cannot open, and that would lack the password too.
  EXPECT_NE(file.find(saved->id), std::string::npos);
  EXPECT_EQ(file.find(kPassword), std::string::npos) << file;
  // The answer is exactly the encoded record and a newline, so no further member can slip in
  // beside it.
  EXPECT_EQ(a.body, json::encodeRecord(*saved) + "\n");

  // A missing list of databases counts as empty; a blank connection string is stored empty.
  domain::Connection bare = kingbase();
  bare.connectionString = " \t";
  std::string body = requestBody(bare, "", "");
  // The encoder writes a list, so null has to be put in by text. The replaced part is 19
  // characters: 11 for the quoted name, 1 for the colon and 7 for ["app"].
  body.replace(body.find("\"databases\":[\"app\"]"), 19, "\"databases\":null");
  Answer b = call(*server_, "POST", "connections", body);
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(b.body.find("\"databases\":[]"), std::string::npos) << b.body;
  // An empty connection string is left out of the answer altogether, name included.
  EXPECT_EQ(b.body.find("connectionString"), std::string::npos) << b.body;

  // A client-made identifier is kept as it is.
  domain::Connection mine = kingbase();
  mine.id = "Mine-1";
  EXPECT_EQ(save(mine).id, "Mine-1");
  EXPECT_EQ(storedPassword("Mine-1"), kPassword);
}

// A save without a password keeps the stored one as long as host, port, user and mode still match;
// otherwise the old password must not be carried to the new endpoint. A password sent with the
// save replaces the stored one in either case.
TEST_F(ConnectionRoutes, StoredPasswordFollowsTheEndpoint) {
  domain::Connection c = save(kingbase());
  ASSERT_EQ(storedPassword(c.id), kPassword);
  struct Step {
    const char* what;
    void (*edit)(domain::Connection&);
    std::string password;  // sent with the save
    std::string kept;      // stored afterwards
  };
  // The steps build on each other. The changed user drops the first password, "second" fills the
  // gap, "third" comes with the new port, and the last step drops "third" because the mode changed
  // and none was sent.
  const Step steps[] = {
      {"same endpoint, no password", [](domain::Connection&) {}, "", std::string(kPassword)},
      {"new name and databases",
       [](domain::Connection& x) {
         x.name = "新名字";
         x.databases = {"a", "b"};
       },
       "", std::string(kPassword)},
      {"host in other letter case", [](domain::Connection& x) { x.host = "DB1.example"; }, "", std::string(kPassword)},
      {"another user", [](domain::Connection& x) { x.username = "other"; }, "", ""},
      {"a password given again", [](domain::Connection&) {}, "second", "second"},
      {"another port with a password", [](domain::Connection& x) { x.port = 54322; }, "third", "third"},
      {"another mode", [](domain::Connection& x) { x.mode = "oracle"; }, "", ""},
  };
  for (const Step& s : steps) {
    s.edit(c);
    // Taking over the answer keeps the identifier, so each step updates one connection instead of
    // adding another.
    c = save(c, s.password);
    EXPECT_EQ(storedPassword(c.id), s.kept) << s.what;
  }
  EXPECT_EQ(readWhole(dataDir() + "/workspace.json").find("third"), std::string::npos);
}

TEST_F(ConnectionRoutes, DeleteRemovesConnectionAndPassword) {
  domain::Connection c = save(kingbase());
  // Same fields, different identifier: the delete must go by identifier and leave this twin and
  // its password alone.
  domain::Connection other = save(kingbase());
  Answer a = call(*server_, "DELETE", "connections/" + c.id);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"saved\":true}\n");
  EXPECT_FALSE(store().connection("local", c.id).found);
  EXPECT_EQ(storedPassword(c.id), "");
  EXPECT_EQ(storedPassword(other.id), kPassword);
  EXPECT_EQ(readWhole(dataDir() + "/workspace.json").find(c.id), std::string::npos);
  // A second delete is refused as missing, not answered as a success.
  EXPECT_EQ(call(*server_, "DELETE", "connections/" + c.id).body,
            problemJSON("CONNECTION_MISSING", "连接已删除或不可用。"));
}

TEST_F(ConnectionRoutes, AnotherOwnersConnectionIsMissing) {
  domain::Connection theirs = kingbase();
  theirs.id = "0123456789abcdef0123456789abcdef";
  // Written straight to the store, because calls through the routes here act as "local" and could
  // not save for another owner.
  ASSERT_TRUE(store().saveConnection("account:bob", theirs, "bobs"));
  for (const char* method : {"DELETE", "GET"}) {
    // The GET asks for the catalog, which needs the connection itself. The refusal is the same as
    // for an unknown identifier, so it does not tell that the connection exists.
    std::string target = "connections/" + theirs.id + (std::string(method) == "GET" ? "/catalog" : "");
    EXPECT_EQ(call(*server_, method, target).body, problemJSON("CONNECTION_MISSING", "连接已删除或不可用。")) << method;
  }
  // A test by the local owner with that identifier does not reach bob's password.
  EXPECT_EQ(store().connection("local", theirs.id).password, "");
  // The refused DELETE above must not have removed it for its owner either.
  EXPECT_TRUE(store().connection("account:bob", theirs.id).found);
}

TEST_F(ConnectionRoutes, FailedWritesLeaveMemoryAsItWas) {
  domain::Connection c = save(kingbase());
  // Without its folder the workspace file cannot be written.
  std::filesystem::remove_all(dataDir());

  // Name, user and password all change in this save, so a partial update of memory would show in
  // one of the three checks below.
  domain::Connection renamed = c;
  renamed.name = "改名";
  renamed.username = "other";
  Answer a = call(*server_, "POST", "connections", requestBody(renamed, "new-password", ""));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, problemJSON("STORE_FAILED", "保存连接失败。"));
  workspace::Repository::ConnectionLookup kept = store().connection("local", c.id);
  EXPECT_EQ(kept.connection.name, c.name);
  EXPECT_EQ(kept.connection.username, c.username);
  EXPECT_EQ(kept.password, kPassword);

  // An unknown identifier takes the adding path: after the failure neither the connection nor its
  // password may remain.
  domain::Connection added = kingbase();
  added.id = "fresh";
  EXPECT_EQ(call(*server_, "POST", "connections", requestBody(added, "x", "")).status, 500);
  EXPECT_FALSE(store().connection("local", "fresh").found);
  EXPECT_EQ(store().connection("local", "fresh").password, "");

  // A failed delete has its own message, and both the connection and the password must still be
  // usable afterwards.
  Answer d = call(*server_, "DELETE", "connections/" + c.id);
  EXPECT_EQ(d.status, 500);
  EXPECT_EQ(d.body, problemJSON("STORE_FAILED", "保存工作区失败。"));
  EXPECT_TRUE(store().connection("local", c.id).found);
  EXPECT_EQ(storedPassword(c.id), kPassword);
}

TEST_F(ConnectionRoutes, DatabaseWorkEndsWithTheRequest) {
  // A server that never greets would hold the test for its whole deadline;
  // a client that has gone away ends it at once, and a shorter deadline of
  // the request's own ends it as a time-out.
  database::testing::SilentServer silent;
  domain::Connection c = kingbase();
  c.host = "127.0.0.1";
  c.port = silent.port();
  // Saving opens no database, so it succeeds although the server never answers.
  const domain::Connection saved = save(c);
  // Cancelled before any call is made, so each request starts with its client already gone.
  Context gone = Context().withCancel();
  gone.cancel();
  struct Case {
    const char* what;
    Context context;
    std::string message;
  };
  // The 300 ms run from the building of this array and are shared by the four calls of the second
  // case. Calls made after they have passed must still report a time-out, not a stopped request.
  const Case cases[] = {
      {"client gone", gone, "数据库请求已停止。"},
      {"request deadline", Context().withTimeout(std::chrono::milliseconds(300)),
       "等待数据库响应超时。请检查网络连接和数据库负载。"},
  };
  for (const Case& k : cases) {
    const auto start = SteadyClock::now();
    Answer a = call(*server_, "POST", "connection-tests", requestBody(c, kPassword, "app"), k.context);
    EXPECT_EQ(a.status, 502) << k.what;
    EXPECT_EQ(a.body, problemJSON("CONNECTION_FAILED", k.message)) << k.what;
    // These routes open the saved connection with its stored password, while the test above opens
    // the one in its body; both ways must heed the request's context.
    for (const char* route : {"catalog", "table", "table-rows"}) {
      Answer b = call(*server_, "GET", "connections/" + saved.id + "/" + route + "?schema=s&table=t", "", k.context);
      EXPECT_EQ(b.body, problemJSON("CONNECTION_FAILED", k.message)) << k.what << " " << route;
    }
    // One limit for all four calls together, far more than 300 ms but short enough to show that
    // none waited for the silent server.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5)) << k.what;
  }
}

// A client that stops reading: the first body write blocks until released.
class StalledWriter : public http::ResponseRecorder {
 public:
  // Signals, then waits, in that order, so the test knows the handler is inside the write before
  // it goes on. The latch counts one and the future can be taken once, so the object serves a
  // single write.
  Status write(std::string_view bytes) override {
    entered.count_down();
    released.get_future().wait();
    return http::ResponseRecorder::write(bytes);
  }
  std::latch entered{1};
  std::promise<void> released;
};

TEST_F(ConnectionRoutes, AClientThatStopsReadingHoldsUpNoOtherWorkspaceCall) {
  domain::Connection slow = kingbase();
  // The name alone takes 6000 bytes in the answer.
  slow.name = std::string(1000, '<');  // each "<" is written as six bytes
  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  // Built by hand because `call` brings its own recorder; host and remote address are the same as
  // there, so the request counts as local too.
  auto r = http::Request::make("POST", "/api/v1/connections", headers, requestBody(slow, kPassword, ""));
  ASSERT_TRUE(r);
  r->setRemoteAddr("127.0.0.1:50123");
  StalledWriter stalled;
  std::thread first([&] { server_->ServeHTTP(*r, stalled); });
  // Without this wait the other calls could finish before the first one stalls, and the test would
  // prove nothing.
  stalled.entered.wait();

  // Runs on its own thread so that a lock held during the stalled write shows as a time-out here
  // and does not hang the test.
  auto others = std::async(std::launch::async, [&] {
    Answer saved = call(*server_, "POST", "connections", requestBody(kingbase(), kPassword, ""));
    Answer view = call(*server_, "GET", "workspace");
    return std::pair(saved.status, view.status);
  });
  // Kept in a variable instead of asserted: leaving the test now would destroy a thread that is
  // still joinable, which ends the process.
  const bool done = others.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // Must come before the join and before others.get(), since both could otherwise wait for ever on
  // the blocked write.
  stalled.released.set_value();
  first.join();
  EXPECT_TRUE(done) << "a save and a workspace read waited for the stalled client";
  EXPECT_EQ(others.get(), std::pair(200, 200));

  // The stalled client still gets the answer as it was stored.
  ASSERT_EQ(stalled.status(), 200) << stalled.body();
  auto stored = json::fromValue<domain::Connection>(*json::parse(stalled.body()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, slow.name);
  // Compares with the store after the other save has run, so the late answer must be this
  // connection's own record and not the newer one's.
  EXPECT_EQ(stalled.body(), json::encodeRecord(store().connection("local", stored->id).connection) + "\n");
}

}  // namespace
}  // namespace velk::workbench
