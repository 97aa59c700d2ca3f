// Message framing against a fake server that answers with scripted bytes:
// a length word that cannot be right, or a body its fields do not fill,
// is a protocol error and ends the connection.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "pgwire/connection.h"
#include "pgwire/errors.h"
#include "pgwire/fake_peer.h"

namespace velk::pgwire {
namespace {

using namespace std::string_literals;
using testing::be;
using testing::framed;

// Drives Connection against a scripted loopback server and checks that it accepts well-framed
// replies and refuses malformed ones. The server runs on its own thread and sends one fixed text
// after the start-up packet and another after a Sync or simple Query. The scripts are put together
// with framed(), whose three-argument form lets the length word disagree with the body. A fault
// after login must give errProtocol and leave the connection broken, while a fault during login
// must make connect itself fail with errProtocol.
const std::string kAuthOk = framed('R', be(0));
const std::string kKeyData = framed('K', be(0x123) + be(0x5eed));
const std::string kReady = framed('Z', "I");
const std::string kLogin = kAuthOk + kKeyData + kReady;

// Accepts connections until destroyed. Each start-up gets `login`; each
// Sync or simple Query after it gets `reply`.
class ScriptedServer {
 public:
  // The thread starts in the constructor body, when all members exist. Started from the
  // initialiser list it could read stop_, which is declared after it, before that flag is set.
  ScriptedServer(std::string login, std::string reply) : login_(std::move(login)), reply_(std::move(reply)) {
    thread_ = std::thread([this] {
      // accept() gives up after 50 ms without a client, which is what brings the loop back to the
      // flag. Connections are served one after another.
      while (!stop_) {
        int fd = listener_.accept();
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
      }
    });
  }
  ~ScriptedServer() {
    // The flag must be set before the join, or the loop would not end. A serve() that is still
    // reading holds the join up until its client closes or the five-second receive time-out
    // passes.
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  void serve(int fd) {
    char head[8];
    if (!testing::readFull(fd, head, sizeof head)) return;
    // A start-up packet has no type byte. Its length word counts itself and the version word, both
    // already in head, so a length of 20 leaves 12 bytes to read.
    std::string startup(testing::be32(head) - sizeof head, '\0');
    if (!testing::readFull(fd, startup.data(), startup.size())) return;
    testing::sendAll(fd, login_);
    // Reads frontend messages by their length words, so a client that
    // frames its own wrongly never gets its reply.
    for (;;) {
      char msgHead[5];
      if (!testing::readFull(fd, msgHead, sizeof msgHead)) return;
      // The length word counts itself but not the type byte. A Sync carries length 4 and so has an
      // empty body.
      std::string body(testing::be32(msgHead + 1) - 4, '\0');
      if (!testing::readFull(fd, body.data(), body.size())) return;
      // Parse, Bind and the like are read without an answer. The whole scripted reply goes out at
      // the Sync that closes the extended query.
      if (msgHead[0] == 'S' || msgHead[0] == 'Q') testing::sendAll(fd, reply_);
    }
  }

  std::string login_;
  std::string reply_;
  testing::Listener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

Config fakeConfig(std::uint16_t port) {
  Config c;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "alice";
  c.database = "postgres";
  // The server above takes the first bytes it gets for the start-up packet, so no TLS request may
  // come before it.
  c.sslMode = SslMode::disable;
  return c;
}

Context tenSeconds() { return Context().withTimeout(std::chrono::seconds(10)); }

struct Cells : ResultSink {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> cells;
  void column(std::string_view name, std::uint32_t, std::string_view) override { names.emplace_back(name); }
  void cell(std::optional<std::string_view> v) override {
    // A NULL cell stays nullopt, distinct from an empty text.
    cells.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
};

// One int4 column "v".
const std::string kColumns = framed('T', "\0\1v\0"s + be(0) + "\0\0"s + be(23) + "\0\4"s + be(0xffffffff) + "\0\0"s);
// One cell, four bytes of length, then the text 7. The s suffix is needed because a plain literal
// would end at its first zero byte.
const std::string kRow = framed('D', "\0\1"s + be(1) + "7");
const std::string kSelectDone = framed('C', "SELECT 1\0"s);
const std::string kExtendedStart = framed('1', "") + framed('2', "");

TEST(Framing, WellFramedRepliesKeepTheConnectionInStep) {
  ScriptedServer server(kLogin, kExtendedStart + kColumns + kRow + kSelectDone + kReady);
  auto conn = Connection::connect(tenSeconds(), fakeConfig(server.port()));
  ASSERT_TRUE(conn) << conn.error().message();
  // The second round succeeds only if the first consumed its reply exactly; a byte left over or
  // taken too many would shift everything after it.
  for (int round = 0; round < 2; ++round) {
    Cells rows;
    auto r = (*conn)->query(tenSeconds(), "SELECT 7 AS v", {}, &rows);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rowsAffected, 1);
    EXPECT_EQ(rows.names, std::vector<std::string>{"v"});
    EXPECT_EQ(rows.cells, std::vector<std::optional<std::string>>{"7"});
    EXPECT_FALSE((*conn)->broken());
  }
}

TEST(Framing, ReplyOutOfStepIsAProtocolErrorAndEndsTheConnection) {
  struct Case {
    const char* name;
    std::string reply;
  };
  // Each reply has one fault, and kExtendedStart stands before those that should be met only after
  // Parse and Bind succeed. For example, "SELECT 1" with its zero byte is 9 bytes and needs length
  // 13; sent with length 8, the body is just "SELE" and has no terminator.
  const Case cases[] = {
      {"length word under 4", framed('1', 3, "")},
      {"ReadyForQuery over its cap", framed('Z', "II")},
      {"ParseComplete with a body", framed('1', "x")},
      // Only the header arrives: the cap must refuse it without waiting for the body.
      {"CommandComplete over the cap of short messages", framed('C', 30001, "")},
      {"ReadyForQuery without its status", kExtendedStart + framed('Z', "")},
      {"CommandComplete longer than its tag", kExtendedStart + framed('C', "SELECT 1\0xx"s) + kReady},
      {"CommandComplete shorter than its tag", kExtendedStart + framed('C', 8, "SELECT 1\0"s) + kReady},
      {"DataRow longer than its cells", kExtendedStart + kColumns + framed('D', "\0\1"s + be(1) + "7zz") + kReady},
      {"DataRow shorter than its cells", kExtendedStart + kColumns + framed('D', "\0\2"s + be(1) + "7") + kReady},
      {"DataRow cell past the end", kExtendedStart + kColumns + framed('D', "\0\1"s + be(5) + "7") + kReady},
      {"RowDescription shorter than its columns", kExtendedStart + framed('T', "\0\1v\0"s + be(0)) + kReady},
      {"ErrorResponse without its terminator", kExtendedStart + framed('E', "SERROR\0C42000\0Mbad\0"s) + kReady},
      {"NoticeResponse longer than its fields", kExtendedStart + framed('N', "SNOTICE\0Mhi\0\0x"s) + kReady},
      {"ParameterStatus with one text", kExtendedStart + framed('S', "TimeZone\0"s) + kReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(kLogin, c.reply);
    auto conn = Connection::connect(tenSeconds(), fakeConfig(server.port()));
    ASSERT_TRUE(conn) << conn.error().message();
    Cells rows;
    auto r = (*conn)->query(tenSeconds(), "SELECT 7 AS v", {}, &rows);
    EXPECT_TRUE(!r && isError(r.error(), errProtocol)) << (r ? "accepted" : r.error().message());
    EXPECT_TRUE((*conn)->broken());
    EXPECT_TRUE((*conn)->stale());
    // Once broken, the connection must refuse further work with its own error and not try to read
    // on from an unknown position in the stream.
    auto again = (*conn)->simpleQuery(tenSeconds(), "SELECT 1");
    EXPECT_TRUE(!again && isError(again.error(), errBrokenConnection))
        << (again ? "accepted" : again.error().message());
  }
}

TEST(Framing, StartupOutOfStepRefusesTheConnection) {
  struct Case {
    const char* name;
    std::string login;
  };
  // An MD5 request carries a salt of exactly four bytes, so both three-way neighbours of that size
  // are not needed: two and five bytes stand for short and long. The SASL list ends with an empty
  // name, so one zero byte closes the mechanism but leaves the list open. The last case must count
  // as a protocol error even though the message itself reports a refusal.
  const Case cases[] = {
      {"length word under 4", framed('R', 2, "")},
      {"Authentication over its cap", framed('R', 30001, "")},
      {"AuthenticationOk longer than its code", framed('R', be(0) + "xx") + kKeyData + kReady},
      {"MD5 request with a short salt", framed('R', be(5) + "ab")},
      {"MD5 request with a long salt", framed('R', be(5) + "abcde")},
      {"SASL mechanisms without their terminator", framed('R', be(10) + "SCRAM-SHA-256\0"s)},
      {"BackendKeyData over its cap", kAuthOk + framed('K', be(1) + be(2) + be(3)) + kReady},
      {"BackendKeyData shorter than its keys", kAuthOk + framed('K', be(1)) + kReady},
      {"ParameterStatus longer than its texts", kAuthOk + framed('S', "TimeZone\0UTC\0x"s) + kReady},
      {"NoticeResponse without its terminator", kAuthOk + framed('N', "SNOTICE\0Mhi\0"s) + kReady},
      {"ErrorResponse longer than its fields", framed('E', "SFATAL\0C28000\0Mno\0\0x"s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is empty because connect must fail before a query can be sent.
    ScriptedServer server(c.login, "");
    auto conn = Connection::connect(tenSeconds(), fakeConfig(server.port()));
    EXPECT_TRUE(!conn && isError(conn.error(), errProtocol)) << (conn ? "accepted" : conn.error().message());
  }
}

}  // namespace
}  // namespace velk::pgwire
