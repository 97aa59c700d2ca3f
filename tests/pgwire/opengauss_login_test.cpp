// openGauss log-ins against a small fake server on a loopback socket that
// speaks the server's side of each password method.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "pgwire/auth_gauss.h"
#include "pgwire/connection.h"
#include "pgwire/digests.h"
#include "pgwire/errors.h"
#include "pgwire/fake_peer.h"

namespace velk::pgwire {
namespace {

using testing::be;
using testing::be32;
using testing::readFull;

// Byte dumps of challenges and replies for user alice, password Secret#2024.
constexpr std::string_view kSha256Iter10000V351 =
    "52000000580000000a000000023662316530663361396335326434653738303166326133623463356436653766393061"
    "3162326333643465356636303731383239336134623563366437653866356131623263336400002710";
constexpr std::string_view kSha256Iter10000V30 =
    "52000000940000000a000000023662316530663361396335326434653738303166326133623463356436653766393061"
    "316232633364346535663630373138323933613462356336643765386635613162326333643831616237396165336265"
    "643832616131343564386530623030336563393739373938376634653338313166626663313866383061636138633935"
    "6230346532";
// One reply answers both the 3.51 and the 3.0 challenge of the same iteration count: the proof
// depends on password, salt, token and count, not on the start-up version.
constexpr std::string_view kSha256Iter10000Reply =
    "700000004539636636313332376666343335653339626462386430616162653265323065366234383139663636343630"
    "33373237373634356137323337343663333063376500";
constexpr std::string_view kSha256Iter2048V351 =
    "52000000580000000a000000023662316530663361396335326434653738303166326133623463356436653766393061"
    "3162326333643465356636303731383239336134623563366437653866356131623263336400000800";
constexpr std::string_view kSha256Iter2048V30 =
    "52000000940000000a000000023662316530663361396335326434653738303166326133623463356436653766393061"
    "316232633364346535663630373138323933613462356336643765386635613162326333646262353863363830373066"
    "326535343830316631303038626133346265386534663662323431356439646532376532653038616331303938633238"
    "3361383665";
constexpr std::string_view kSha256Iter2048Reply =
    "700000004534323232616463613036346164633533306234633862313133663535343462383861303464643762326161"
    "36663632326631666463366230336636623932656500";
constexpr std::string_view kSm3Iter10000V351 =
    "52000000580000000d000000033662316530663361396335326434653738303166326133623463356436653766393061"
    "3162326333643465356636303731383239336134623563366437653866356131623263336400002710";
constexpr std::string_view kSm3Iter10000Reply =
    "700000004565653633366436393635663137616237643634616532626333336566383034393061323338326663663861"
    "61663738666663386666383662343833656634663500";
constexpr std::string_view kSm3Iter2048V351 =
    "52000000580000000d000000033662316530663361396335326434653738303166326133623463356436653766393061"
    "3162326333643465356636303731383239336134623563366437653866356131623263336400000800";
constexpr std::string_view kSm3Iter2048Reply =
    "700000004532663061636433656337643965663832343664656634643230353539306561346439333436396631343935"
    "64613532333366346434366639646531643637356100";
constexpr std::string_view kMd5Sha256Challenge =
    "520000004c0000000b366231653066336139633532643465373830316632613362346335643665376639306131623263"
    "336434653566363037313832393361346235633664376538669f3c01e7";
constexpr std::string_view kMd5Sha256J2048Reply =
    "70000000286d6435653931613038376631613630633631323664353966373936626263663530336300";
constexpr std::string_view kMd5Sha256S10000Reply =
    "70000000286d6435646330656163613863643130383331303136343736323131653837616461646100";
constexpr std::string_view kMd5Challenge = "520000000c000000059f3c01e7";
constexpr std::string_view kMd5Reply =
    "70000000286d6435353437333530343864323635333032333262613066666563663539353633643600";
constexpr std::string_view kSha256Md5Challenge = "52000000100000000a000000019f3c01e7";
constexpr std::string_view kSha256Md5Reply =
    "700000004b73686132353632353531626231626164303831373734363363386337383262613434643663666165393361"
    "64346136336638653334633131626439656463656131316532353700";
constexpr std::string_view kClearChallenge = "520000000800000003";
constexpr std::string_view kClearReply = "7000000010536563726574233230323400";

// Bad hex records a test failure and yields an empty string, so the test goes on with empty bytes
// instead of dereferencing an empty optional.
std::string bytes(std::string_view hex) {
  std::optional<std::string> out = hexDecode(hex);
  EXPECT_TRUE(out) << hex;
  return out.value_or("");
}

// Accepts connections until destroyed. A log-in gets `challenge`; the
// client's PasswordMessage is kept and judged by `accept`. A CancelRequest
// is kept as it arrived.
class FakeGaussServer {
 public:
  FakeGaussServer(std::string challenge, std::function<bool(std::string_view text)> accept)
      : challenge_(std::move(challenge)), accept_(std::move(accept)) {
    // Started in the constructor body rather than in the initialiser list: run() uses stop_,
    // workers_ and mu_, which are declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeGaussServer() {
    // The loop looks at stop_ only between two accept() calls, so the join lasts until the current
    // accept() returns and then until each worker has finished.
    stop_ = true;
    thread_.join();
  }

  // Every log-in is turned away right after its start-up message with this SQLSTATE.
  void refuseWith(std::string sqlstate) { refusal_ = std::move(sqlstate); }
  int sslRequests() const { return sslRequests_; }
  std::uint16_t port() const { return listener_.port(); }
  int logins() const { return logins_; }
  std::uint32_t startupVersion() {
    std::lock_guard lock(mu_);
    return version_;
  }
  // The start-up parameters as raw bytes, without the length and version in front but with their
  // NUL separators.
  std::string startupBody() {
    std::lock_guard lock(mu_);
    return startup_;
  }
  // The whole message including type byte and length. It stays empty when the client hangs up
  // without answering, which the tests use as evidence that no proof was sent.
  std::string passwordMessage() {
    std::lock_guard lock(mu_);
    return password_;
  }
  std::string cancelRequest() {
    std::lock_guard lock(mu_);
    return cancel_;
  }

 private:
  // Only this thread touches workers_, both to add and to join, so the vector needs no lock.
  void run() {
    while (!stop_) {
      int fd = listener_.accept();
      if (fd < 0) continue;
      // One thread per connection: a cancel request arrives while a log-in stays open.
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
    for (auto& w : workers_) w.join();
  }

  // Plays one connection in the order the client expects: an optional TLS request, the start-up or
  // cancel packet, the challenge, the password, then the verdict. A short read at any step ends
  // the connection quietly, as a client that gives up is a normal outcome in these tests.
  void serve(int fd) {
    char head[8];
    if (!readFull(fd, head, 8)) return;
    if (be32(head + 4) == 80877103) {  // SSLRequest: this server has no TLS
      ++sslRequests_;
      send(fd, "N");
      // After the "N" the client may go on in plain text on the same socket, so a fresh 8-byte
      // head is read. A client that insists on TLS closes instead, and the read fails.
      if (!readFull(fd, head, 8)) return;
    }
    // The length counts itself and the code that follows, and those 8 bytes are already read. A
    // cancel packet of length 16 therefore leaves 8 bytes: the slot and the key.
    std::uint32_t len = be32(head);
    std::string rest(len - 8, '\0');
    if (!readFull(fd, rest.data(), rest.size())) return;
    // A cancel packet has the same 8-byte head as a start-up packet and is told apart by its code
    // alone. It returns before the counter below, so cancels do not count as log-ins, and it gets
    // no answer.
    if (be32(head + 4) == 80877102) {
      std::lock_guard lock(mu_);
      cancel_ = std::string(head, 8) + rest;
      return;
    }
    ++logins_;
    {
      std::lock_guard lock(mu_);
      version_ = be32(head + 4);
      startup_ = rest;
    }
    // Comes before the challenge, so a refused client has not been asked for a password yet.
    if (!refusal_.empty()) {
      // Each field is a letter, its text and a NUL. The two NULs at the end close the last field
      // and then the list. With 28000 the fields take 24 bytes and the length sent is 28, as it
      // counts its own 4 bytes but not the leading "E".
      std::string fields =
          "SFATAL" + std::string(1, '\0') + "C" + refusal_ + std::string(1, '\0') + "Mrefused" + std::string(2, '\0');
      send(fd, "E" + be(static_cast<std::uint32_t>(4 + fields.size())) + fields);
      return;
    }
    send(fd, challenge_);
    char msgHead[5];
    if (!readFull(fd, msgHead, 5)) return;  // the client hung up without answering
    // The length here leaves out the type byte but includes itself, hence the 4. The cleartext
    // reply has length 16, so 12 bytes follow: the 11 characters of the password and a NUL.
    std::string body(be32(msgHead + 1) - 4, '\0');
    if (!readFull(fd, body.data(), body.size())) return;
    {
      // Stored before any verdict goes out, so once connect() has returned with the server's
      // answer the test can read the message without waiting.
      std::lock_guard lock(mu_);
      password_ = std::string(msgHead, 5) + body;
    }
    std::string_view text(body);
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (!accept_(text)) {
      // openGauss's field order, with its own meanings of 'c' (internal code) and 'd' (module).
      std::string fields("SFATAL\0c0\0MInvalid username/password,login denied.\0C28P01\0dAUTH\0\0", 65);
      // The field text above is built with an explicit length of 65 because it holds NULs, at
      // which a plain C string would stop: 7 + 3 + 41 + 7 + 6 bytes of fields and 1 for the end.
      // Change the length together with the text.
      send(fd, "E" + be(static_cast<std::uint32_t>(4 + fields.size())) + fields);
      return;
    }
    std::string ok = bytes("520000000800000000");
    // The escape is the three octal digits 000 and the 9 after it starts the version, so the bytes
    // are 14 for the name, 1, 5 for "9.2.4" and 1, which makes 21.
    std::string param = std::string("server_version\0009.2.4\0", 21);
    ok += "S" + be(static_cast<std::uint32_t>(4 + param.size())) + param;
    ok += bytes("4b0000000c000001235eed1235");  // BackendKeyData: slot 0x123, key 0x5eed1235
    // The last byte is the idle status 'I' that the test expects from transactionStatus(). This
    // message ends the log-in, so the server parameter and the cancel key have to go out before
    // it.
    ok += bytes("5a0000000549");
    send(fd, ok);
    char sink[64];
    // Reads and drops whatever comes until the client closes. Returning earlier would close the
    // socket while a test still uses the connection, for instance to send a cancel.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  static void send(int fd, const std::string& data) { testing::sendAll(fd, data); }

  std::string challenge_;
  std::function<bool(std::string_view)> accept_;
  testing::Listener listener_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> sslRequests_{0};
  std::string refusal_;
  std::mutex mu_;
  std::uint32_t version_ = 0;
  std::string startup_;
  std::string password_;
  std::string cancel_;
};

// The server's own check of a SHA256 or SM3 proof: XOR back the client key
// and compare its hash with the stored key.
std::function<bool(std::string_view)> gaussVerifier(GaussHash hash, int iterations) {
  return [hash, iterations](std::string_view text) {
    GaussKeys stored = gaussKeys(hash, "Secret#2024",
                                 bytes("6b1e0f3a9c52d4e7801f2a3b4c5d6e7f90a1b2c3d4e5f60718293a4b5c6d7e8f"), iterations);
    std::optional<std::string> proof = hexDecode(text);
    // The proof must be exactly 64 hex digits, that is 32 bytes. This has to be settled before the
    // loop below indexes 32 bytes of it.
    if (text.size() != 64 || !proof) return false;
    // The client sends its key XORed with this HMAC, so applying the same XOR again yields the
    // key. The HMAC uses SHA-256 for SM3 accounts as well; only the hash of the client key further
    // down follows the account's method.
    std::string m = digestBytes(hmacSha256(stored.storedKey, bytes("5a1b2c3d")));
    std::string clientKey(32, '\0');
    for (std::size_t i = 0; i < 32; ++i) clientKey[i] = static_cast<char>((*proof)[i] ^ m[i]);
    std::string h = hash == GaussHash::sm3 ? sm3(clientKey) : digestBytes(sha256(clientKey));
    return h == stored.storedKey;
  };
}

// For methods whose answer is fixed by the challenge. Takes a complete message dump and drops the
// 5 bytes in front and the closing NUL, because serve() also hands over the text without them. The
// lambda keeps its own copy, so the dump need not outlive the call.
std::function<bool(std::string_view)> exactly(std::string_view expectedReplyHex) {
  std::string expected = bytes(expectedReplyHex).substr(5);  // text after 'p' and the length
  expected.pop_back();
  return [expected](std::string_view text) { return text == expected; };
}

// TLS is disabled so that the start-up packet is the first thing the server sees. protocol30 picks
// the start-up version and with it the form of challenge the server has to be given.
Config gaussConfig(std::uint16_t port, bool protocol30, std::string password = "Secret#2024") {
  Config c;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "alice";
  c.password = std::move(password);
  c.database = "postgres";
  c.openGauss = true;
  c.sslMode = SslMode::disable;
  c.openGaussProtocol30 = protocol30;
  return c;
}

// The SM3 challenge of a 3.0 start-up, signed with the SM3 server key of
// the vectors (whose label the server spells "Server Key").
std::string sm3Protocol30Challenge() {
  // Signs the decoded 4-byte token, not its 8 hex digits. The result is appended to the challenge
  // as 64 characters of hex text.
  std::string signature = hexEncode(
      hmacSha256(bytes("499d93859cf0b8e79d9da0877200f55213e533f355a65a575a477dcc39eb500c"), bytes("5a1b2c3d")));
  // Only the header is binary; salt, token and signature travel as text. The length 0x94 is 148: 4
  // for itself, 8 for the two codes, then 64 + 8 + 64 characters.
  return bytes("52000000940000000d00000003") + "6b1e0f3a9c52d4e7801f2a3b4c5d6e7f90a1b2c3d4e5f60718293a4b5c6d7e8f" +
         "5a1b2c3d" + signature;
}

TEST(OpenGaussLogin, EachChallengeGetsTheKnownPasswordMessage) {
  // Kept in a local because Case holds only views: the text has to live until the loop has decoded
  // it again.
  const std::string sm3Challenge30 = hexEncode(sm3Protocol30Challenge());
  struct Case {
    const char* name;
    std::string_view challenge;
    std::string_view reply;
    bool protocol30;
    std::function<bool(std::string_view)> accept;
  };
  const Case cases[] = {
      {"SHA256 3.51 10000", kSha256Iter10000V351, kSha256Iter10000Reply, false,
       gaussVerifier(GaussHash::sha256, 10000)},
      {"SHA256 3.51 2048", kSha256Iter2048V351, kSha256Iter2048Reply, false, gaussVerifier(GaussHash::sha256, 2048)},
      {"SHA256 3.0 10000", kSha256Iter10000V30, kSha256Iter10000Reply, true, gaussVerifier(GaussHash::sha256, 10000)},
      {"SHA256 3.0 2048", kSha256Iter2048V30, kSha256Iter2048Reply, true, gaussVerifier(GaussHash::sha256, 2048)},
      {"SM3 3.51 10000", kSm3Iter10000V351, kSm3Iter10000Reply, false, gaussVerifier(GaussHash::sm3, 10000)},
      {"SM3 3.51 2048", kSm3Iter2048V351, kSm3Iter2048Reply, false, gaussVerifier(GaussHash::sm3, 2048)},
      {"SM3 3.0 10000", sm3Challenge30, kSm3Iter10000Reply, true, gaussVerifier(GaussHash::sm3, 10000)},
      {"MD5_SHA256", kMd5Sha256Challenge, kMd5Sha256S10000Reply, false, exactly(kMd5Sha256S10000Reply)},
      {"MD5", kMd5Challenge, kMd5Reply, false, exactly(kMd5Reply)},
      {"SHA256 over MD5", kSha256Md5Challenge, kSha256Md5Reply, false, exactly(kSha256Md5Reply)},
      {"cleartext", kClearChallenge, kClearReply, false, exactly(kClearReply)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so no message or version from the case before can satisfy the
    // checks below.
    FakeGaussServer server(bytes(c.challenge), c.accept);
    auto conn =
        Connection::connect(Context().withTimeout(std::chrono::seconds(10)), gaussConfig(server.port(), c.protocol30));
    ASSERT_TRUE(conn) << conn.error().message();
    // The version is the major number times 65536 plus the minor: 3.0 is 196608, and 3.51 is
    // 196608 + 51 = 196659.
    EXPECT_EQ(server.startupVersion(), c.protocol30 ? 196608u : 196659u);
    // Stricter than the server's verdict: a SHA256 or SM3 proof that passes the verifier must also
    // match the recorded message byte for byte, including type, length and the closing NUL.
    EXPECT_EQ(hexEncode(server.passwordMessage()), c.reply);
    EXPECT_EQ((*conn)->serverParameters().at("server_version"), "9.2.4");
    EXPECT_EQ((*conn)->transactionStatus(), 'I');
  }
}

TEST(OpenGaussLogin, StartupCarriesTheSessionSettingsAndCancelEchoesTheKey) {
  FakeGaussServer server(bytes(kSha256Iter10000V351), gaussVerifier(GaussHash::sha256, 10000));
  Config config = gaussConfig(server.port(), false);
  config.parameters["application_name"] = "velk";
  config.parameters["extra_float_digits"] = "2";  // a caller's value replaces the client's own
  auto conn = Connection::connect(Context().withTimeout(std::chrono::seconds(10)), config);
  ASSERT_TRUE(conn) << conn.error().message();
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, which a const char* comparison would cut at the first
  // one. The order matters too: the caller's extra_float_digits takes the place of the default,
  // while the new application_name comes after the defaults. In \0002 the escape ends after three
  // zeros and the value is "2".
  EXPECT_EQ(server.startupBody(),
            "user\0alice\0database\0postgres\0client_encoding\0UTF8\0DateStyle\0ISO\0timezone\0UTC\0"
            "extra_float_digits\0002\0application_name\0velk\0\0"s);

  // The log-in is still open here; the cancel reaches the server as a second connection, served by
  // another worker.
  ASSERT_TRUE((*conn)->cancel(Context().withTimeout(std::chrono::seconds(5))));
  // The server sends no answer to a cancel, so cancel() may return before the worker has stored
  // the packet. The wait is at most 100 times 10 ms, about one second.
  for (int i = 0; i < 100 && server.cancelRequest().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Length 16, the cancel code 80877102 in hex, then slot 0x123 and key 0x5eed1235 just as the
  // server handed them out at log-in.
  EXPECT_EQ(hexEncode(server.cancelRequest()), "0000001004d2162e000001235eed1235");
}

// The two versions fail on different sides. In 3.51 the challenge has no signature, so the client
// sends a proof and the server rejects it; in 3.0 the client finds the mismatch itself.
TEST(OpenGaussLogin, WrongPasswordIsRefusedOnceWithoutRetry) {
  for (bool protocol30 : {false, true}) {
    SCOPED_TRACE(protocol30 ? "3.0" : "3.51");
    FakeGaussServer server(bytes(protocol30 ? kSha256Iter10000V30 : kSha256Iter10000V351),
                           gaussVerifier(GaussHash::sha256, 10000));
    auto conn = Connection::connect(Context().withTimeout(std::chrono::seconds(10)),
                                    gaussConfig(server.port(), protocol30, "Secret#2025"));
    ASSERT_FALSE(conn);
    if (protocol30) {
      // With a wrong password the server's signature cannot be reproduced:
      // the client hangs up before it sends anything.
      EXPECT_TRUE(isError(conn.error(), errProtocol)) << conn.error().message();
      EXPECT_EQ(server.passwordMessage(), "");
    } else {
      const Error* serverError = findError(conn.error(), errServer);
      ASSERT_NE(serverError, nullptr) << conn.error().message();
      EXPECT_EQ(serverError->detail(), "28P01");
      EXPECT_EQ(conn.error().message(), "Invalid username/password,login denied.");
      // 'c' and 'd' carry openGauss's internal code and module, not a column and a data type.
      ASSERT_NE(serverError->serverFields(), nullptr);
      const ServerErrorFields& fields = *serverError->serverFields();
      EXPECT_EQ(fields.severity, "FATAL");
      EXPECT_EQ(fields.internalCode, "0");
      EXPECT_EQ(fields.module, "AUTH");
      EXPECT_EQ(fields.column, "");
      EXPECT_EQ(fields.dataType, "");
    }
    // The error text must not give away the password, not even its beginning.
    EXPECT_EQ(conn.error().message().find("Secret"), std::string::npos);
    // Exactly one start-up arrived, so the client did not try again by itself after the failure.
    EXPECT_EQ(server.logins(), 1);
  }
}

TEST(OpenGaussLogin, ForgedServerSignatureIsRefusedBeforeAnyProof) {
  std::string challenge = bytes(kSha256Iter10000V30);
  // The byte is swapped for another hex digit, here '2' for '3', so length and format stay valid
  // and only the comparison of signatures can fail.
  challenge[challenge.size() - 1] = challenge.back() == '2' ? '3' : '2';  // last hex digit of the signature
  // This server would accept any proof and the password is the right one, so the refusal can come
  // only from the client.
  FakeGaussServer server(challenge, [](std::string_view) { return true; });
  auto conn = Connection::connect(Context().withTimeout(std::chrono::seconds(10)), gaussConfig(server.port(), true));
  ASSERT_FALSE(conn);
  EXPECT_TRUE(isError(conn.error(), errProtocol)) << conn.error().message();
  EXPECT_EQ(server.passwordMessage(), "");
}

// "allow" asks for TLS only when the plain log-in was turned away before
// any password was asked for.
TEST(AllowMode, RetriesWithTlsOnlyAfterARefusalBeforeThePassword) {
  struct Case {
    const char* sqlstate;
    int sslRequests;
    const ErrorTag* tag;
  };
  const Case cases[] = {
      {"28000", 1, &errTLSUnsupported},  // as for a TLS-only host rule
      {"28P01", 0, &errServer},
      {"3D000", 0, &errServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlstate);
    FakeGaussServer server(bytes(kMd5Challenge), exactly(kMd5Reply));
    server.refuseWith(c.sqlstate);
    Config config = gaussConfig(server.port(), false);
    config.openGauss = false;
    config.sslMode = SslMode::allow;
    auto conn = Connection::connect(Context().withTimeout(std::chrono::seconds(10)), config);
    ASSERT_FALSE(conn);
    // For 28000 the second attempt asks for TLS, gets "N" and ends in the TLS error, not in the
    // server's first refusal. In the other cases the server's own error is what the caller sees.
    EXPECT_TRUE(isError(conn.error(), *c.tag)) << conn.error().message();
    EXPECT_EQ(server.sslRequests(), c.sslRequests);
  }
}

}  // namespace
}  // namespace velk::pgwire
