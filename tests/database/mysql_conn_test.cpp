/*
 * Drives the MySQL driver and the connection pool above it against two live MariaDB servers, one
 * with TLS and one without, whose addresses and accounts come from environment variables. The
 * fixture turns these into settings; tests then open a bare connection to see driver behaviour, or
 * build a pool to see transactions, batches and reuse. Many checks run twice, because a call
 * without arguments uses the text protocol and one with arguments a prepared statement. Others
 * centre on which error tag a failure carries and whether the connection is marked broken
 * afterwards. Tests that go through a pool create ordinary tables and drop them again.
 */
#include "database/mysql_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;
using velk::testing::requireEnv;

struct Env {
  std::string host, user, password, database, limitedUser, limitedPassword, ca, wrongCa;
  int tlsPort = 0, plainPort = 0;
};

// Reads the whole set of variables before SetUp judges the result. The ports are converted only
// when non-empty, since std::stoi throws on an empty string and would end the test with an
// exception; a port that was not given stays 0.
Env loadEnv() {
  Env e;
  e.host = requireEnv("VELK_TEST_HOST");
  std::string tlsPort = requireEnv("VELK_TEST_MARIADB_PORT");
  std::string plainPort = requireEnv("VELK_TEST_MARIADB_PLAIN_PORT");
  e.user = requireEnv("VELK_TEST_MARIADB_USER");
  e.password = requireEnv("VELK_TEST_MARIADB_PASSWORD");
  e.limitedUser = requireEnv("VELK_TEST_MARIADB_LIMITED_USER");
  e.limitedPassword = requireEnv("VELK_TEST_MARIADB_LIMITED_PASSWORD");
  e.database = requireEnv("VELK_TEST_MARIADB_DATABASE");
  e.ca = requireEnv("VELK_TEST_TLS_CA");
  e.wrongCa = requireEnv("VELK_TEST_TLS_WRONG_CA");
  if (!tlsPort.empty()) e.tlsPort = std::stoi(tlsPort);
  if (!plainPort.empty()) e.plainPort = std::stoi(plainPort);
  return e;
}

class MySQLConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = loadEnv();
    // HasFailure sees what was recorded while the environment was read. A fatal failure in SetUp
    // makes GoogleTest skip the test body, so no test dials with half-filled settings.
    ASSERT_FALSE(HasFailure()) << "the MariaDB test servers are not configured";
  }
  // tlsServer picks only the port, and tls only the mode the client asks for. They are kept apart
  // so that a test can pair them freely, such as mode "true" against the plain server.
  MySQLSettings settings(bool tlsServer, std::string tls = "") const {
    MySQLSettings s;
    s.host = env_.host;
    s.port = tlsServer ? env_.tlsPort : env_.plainPort;
    s.user = env_.user;
    s.password = env_.password;
    s.database = env_.database;
    s.tls = std::move(tls);
    return s;
  }
  // Records a failure and returns null when the connection cannot be opened. EXPECT_TRUE does not
  // leave the test, so callers must check the pointer with ASSERT_TRUE before using it. The 20 s
  // limit belongs to the opening; later statements bring their own context.
  std::unique_ptr<Conn> open(const MySQLSettings& s) {
    auto c = openMySQLConn(Context().withTimeout(20s), s);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  // Asks the server, not the client, whether the session is encrypted. The status row is a name
  // and a value, hence column 1, and the value is empty on an unencrypted session. A failed query
  // also returns "", but records a failure first. The text is copied into a string because the
  // result set dies on return.
  static std::string cipherOf(Conn& c) {
    auto r = c.query(Context().withTimeout(10s), "SHOW SESSION STATUS LIKE 'Ssl_cipher'", {});
    EXPECT_TRUE(r) << r.error().message();
    if (!r || r->empty()) return "";
    return std::string(r->text(0, 1));
  }
  Env env_;
};

TEST_F(MySQLConnTest, TlsModes) {
  enum class Ca { none, right, wrong };
  // One row is one attempt to connect. encrypted is read only when connects is true, so it carries
  // no meaning in the rows that expect a refusal.
  struct Case {
    const char* name;
    bool tlsServer;
    const char* tls;
    Ca ca;
    bool host;  // connect by the name "localhost" instead of the address
    bool connects;
    bool encrypted;
  };
  // The rows separate modes that look alike. "skip-verify" accepts a server whose certificate does
  // not match the CA, which "true" refuses, yet it still insists on encryption and fails on the
  // plain server. "preferred" falls back there and connects unencrypted. With no mode the session
  // stays plain even where the server offers TLS.
  const Case cases[] = {
      {"plain server, no mode", false, "", Ca::none, false, true, false},
      {"plain server, false", false, "false", Ca::none, false, true, false},
      {"tls server, no mode stays plain", true, "", Ca::none, false, true, false},
      {"tls server, true with its CA", true, "true", Ca::right, false, true, true},
      {"tls server, true by host name", true, "true", Ca::right, true, true, true},
      {"tls server, true with a wrong CA", true, "true", Ca::wrong, false, false, false},
      {"plain server, true", false, "true", Ca::right, false, false, false},
      {"tls server, skip-verify without CA", true, "skip-verify", Ca::none, false, true, true},
      {"tls server, skip-verify with a wrong CA", true, "skip-verify", Ca::wrong, false, true, true},
      {"plain server, skip-verify", false, "skip-verify", Ca::none, false, false, false},
      {"tls server, preferred", true, "preferred", Ca::none, false, true, true},
      {"plain server, preferred", false, "preferred", Ca::none, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySQLSettings s = settings(c.tlsServer, c.tls);
    if (c.ca == Ca::right) s.caFile = env_.ca;
    if (c.ca == Ca::wrong) s.caFile = env_.wrongCa;
    if (c.host) s.host = "localhost";
    auto conn = openMySQLConn(Context().withTimeout(20s), s);
    if (!c.connects) {
      ASSERT_FALSE(conn);
      // The error text must not reveal the password. The configured password has to be non-empty
      // for this check: find() reports an empty string at position 0, which would count as a leak.
      EXPECT_EQ(conn.error().message().find(s.password), std::string::npos);
      continue;
    }
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(!cipherOf(**conn).empty(), c.encrypted);
  }
}

TEST_F(MySQLConnTest, UnknownTlsModeIsRefusedBeforeDialling) {
  MySQLSettings s = settings(true, "TRUE");  // the connection-string layer lower-cases; the driver takes exact values
  // If the driver dialled at all, port 1 would yield a network error with another text. The exact
  // message below therefore proves that the mode was rejected first.
  s.port = 1;
  auto conn = openMySQLConn(Context().withTimeout(5s), s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "无法使用当前 OceanBase TLS 或连接配置。");
}

// Each login failure is tried over a plain and an encrypted session, and both must carry the
// server's own error number. The last case uses valid credentials and an existing database, so
// only the missing privilege can cause the refusal.
TEST_F(MySQLConnTest, LoginFailuresCarryTheServerErrorNumber) {
  struct Case {
    const char* name;
    std::string user, password, database;
    const char* number;
  };
  const Case cases[] = {
      {"wrong password", env_.user, "not-the-password-x9", env_.database, "1045"},
      {"unknown database", env_.user, env_.password, "velk_no_such_db", "1049"},
      {"no privilege on the database", env_.limitedUser, env_.limitedPassword, env_.database, "1044"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tls : {false, true}) {
      MySQLSettings s = settings(tls, tls ? "skip-verify" : "");
      s.user = c.user;
      s.password = c.password;
      s.database = c.database;
      auto conn = openMySQLConn(Context().withTimeout(20s), s);
      ASSERT_FALSE(conn);
      // findError yields the server's error within the returned one, or null if there is none, so
      // the pointer is checked before detail() is read. The detail is the number as text, which is
      // why the table holds strings.
      const Error* server = findError(conn.error(), errMySQLServer);
      ASSERT_NE(server, nullptr) << conn.error().message();
      EXPECT_EQ(server->detail(), c.number);
      EXPECT_EQ(conn.error().message().find(c.password), std::string::npos);
    }
  }
}

TEST_F(MySQLConnTest, NetworkFailuresAreTagged) {
  MySQLSettings s = settings(false);
  s.port = 1;  // nothing listens there
  auto refused = openMySQLConn(Context().withTimeout(10s), s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isError(refused.error(), errNetwork)) << refused.error().message();

  // A listener that accepts and never speaks: the dial time-out ends the wait.
  s = settings(false);
  // No port is set, so bind lets the kernel choose a free one and getsockname reads it back for
  // the client. Nothing calls accept: the kernel completes the TCP handshake for a listening
  // socket by itself. The connect therefore succeeds, and the driver is left waiting for the
  // greeting that a MySQL server sends first.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.host = "127.0.0.1";
  s.port = ntohs(addr.sin_port);
  // Two limits cover the same wait, and the tag must tell which one ended it. With dial 300 ms and
  // context 10 s it is the network time-out; with dial 8 s and context 300 ms it is the caller's
  // deadline. The 2 s bound shows that the shorter limit took effect in both cases.
  struct Case {
    const char* name;
    std::chrono::milliseconds dial, context;
    const ErrorTag* tag;
  };
  for (const Case& c : {Case{"dial time-out", 300ms, 10s, &errNetworkTimeout},
                        Case{"caller's deadline", 8s, 300ms, &errDeadlineExceeded}}) {
    SCOPED_TRACE(c.name);
    s.dialTimeout = c.dial;
    auto start = SteadyClock::now();
    auto silent = openMySQLConn(Context().withTimeout(c.context), s);
    ASSERT_FALSE(silent);
    EXPECT_TRUE(isError(silent.error(), *c.tag)) << silent.error().message();
    EXPECT_LT(SteadyClock::now() - start, 2s);
  }
  ::close(fd);
}

// Result types that the MariaDB stand-in never sends but OceanBase does.
TEST(MySQLTypeName, TypesBeyondTheStandIn) {
  // The mapping is called directly and without the fixture, so this test needs no server. A type
  // code it does not know gives an empty name, not an error.
  EXPECT_EQ(mysqlTypeName(245, 0, 63), "JSON");
  EXPECT_EQ(mysqlTypeName(249, 0, 63), "TINYBLOB");
  EXPECT_EQ(mysqlTypeName(251, 0, 45), "LONGTEXT");
  EXPECT_EQ(mysqlTypeName(200, 0, 45), "");  // unknown to the protocol
}

TEST_F(MySQLConnTest, SessionUsesUtcAndUtf8mb4) {
  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  // The values are read back from the server, so they show what the session really uses after
  // opening, not what the client meant to ask for.
  auto r = conn->query(Context().withTimeout(10s),
                       "SELECT @@session.time_zone, @@character_set_client, @@character_set_results, "
                       "@@collation_connection, @@character_set_connection",
                       {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text(0, 0), "+00:00");
  EXPECT_EQ(r->text(0, 1), "utf8mb4");
  EXPECT_EQ(r->text(0, 2), "utf8mb4");
  EXPECT_EQ(r->text(0, 3), "utf8mb4_general_ci");
}

// A tiny reader for the flat JSON objects of the value table.
std::map<std::string, std::string> readFlatObject(const std::string& line) {
  // Walks the line with one index shared by both lambdas: skip passes over separators and braces,
  // str consumes a quoted string with both its quotes. For {"a":"x","b":true} the loop stores a =
  // x and b = true. Nested objects and arrays are not understood, and a repeated key keeps its
  // last value.
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == ':' || line[i] == '{' || line[i] == '}'))
      ++i;
  };
  auto str = [&] {
    std::string s;
    ++i;  // opening quote
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\') ++i;
      s.push_back(line[i++]);
    }
    ++i;
    return s;
  };
  for (;;) {
    skip();
    if (i >= line.size()) break;
    std::string key = str();
    skip();
    if (line[i] == '"') out[key] = str();
    else {
      // An unquoted value, such as true or a number, runs to the next comma or brace. If neither
      // follows, end is npos: substr then takes the rest of the line, and the index becomes npos
      // too, which ends the loop.
      std::size_t end = line.find_first_of(",}", i);
      out[key] = line.substr(i, end - i);
      i = end;
    }
  }
  return out;
}

std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes after
  // the shift. Byte 0x5c gives "5c". Digits are lower case, so expected values in the data file
  // must be as well.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Puts every case of the data file into a single row, with one column per case, and reads that row
// back through both protocols. Column c0 belongs to the first case, c1 to the second, and so on.
TEST_F(MySQLConnTest, ValuesOfEveryCommonTypeKeepTheirTextsAndTypeNames) {
  std::vector<std::map<std::string, std::string>> cases;
  std::istringstream lines(velk::testing::readTestData("database/mysql_values.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) cases.push_back(readFlatObject(line));
  }
  // Without a lower bound, an empty or cut-off data file would let the loops below pass with
  // nothing compared.
  ASSERT_GT(cases.size(), 40u);

  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  Context ctx = Context().withTimeout(30s);
  // The session mode and the temporary table both belong to this one connection, so the whole test
  // must stay on it. The table vanishes when the session ends, which is why no DROP follows.
  ASSERT_TRUE(conn->exec(ctx, "SET SESSION sql_mode = ''", {}));
  std::string create = "CREATE TEMPORARY TABLE velk_values (id INT PRIMARY KEY";
  std::string insert = "INSERT INTO velk_values VALUES (1";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    create += ", c" + std::to_string(i) + " " + cases[i]["decl"];
    insert += ", " + cases[i]["value"];
  }
  auto made = conn->exec(ctx, create + ") DEFAULT CHARSET = utf8mb4", {});
  ASSERT_TRUE(made) << made.error().message();
  auto inserted = conn->exec(ctx, insert + ")", {});
  ASSERT_TRUE(inserted) << inserted.error().message();

  const SqlArg id[] = {SqlArg::ofInt(1)};
  // The argument span decides the route: empty means text protocol, one argument means a prepared
  // statement. It only views the id array above, which must outlive the loop.
  struct Path {
    const char* name;
    std::span<const SqlArg> args;
    const char* sql;
  };
  for (const Path& p : {Path{"text protocol", {}, "SELECT * FROM velk_values"},
                        Path{"prepared statement", id, "SELECT * FROM velk_values WHERE id = ?"}}) {
    SCOPED_TRACE(p.name);
    auto r = conn->query(ctx, p.sql, p.args);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->rowCount(), 1u);
    ASSERT_EQ(r->columnCount(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto& c = cases[i];
      SCOPED_TRACE(c["decl"] + " = " + c["value"]);
      // The result has the id column in front, so case i is found at column i + 1.
      EXPECT_EQ(r->columns()[i + 1].name, "c" + std::to_string(i));
      EXPECT_EQ(r->columns()[i + 1].databaseType, c["type"]);
      // The optional keys are tested with count(), because operator[] on a map would insert the
      // missing key. Binary values are compared as hex, which keeps failure output readable and
      // zero bytes visible.
      if (c.count("null")) {
        EXPECT_TRUE(r->isNull(0, i + 1));
      } else if (c.count("hex")) {
        ASSERT_FALSE(r->isNull(0, i + 1));
        EXPECT_EQ(hexOf(r->text(0, i + 1)), c["hex"]);
      } else {
        ASSERT_FALSE(r->isNull(0, i + 1));
        // FLOAT through a prepared statement comes as the exact 32-bit value,
        // where the text protocol rounds it to six digits.
        bool prepared = !p.args.empty();
        EXPECT_EQ(r->text(0, i + 1), prepared && c.count("prepared") ? c["prepared"] : c["text"]);
      }
    }
  }
}

TEST_F(MySQLConnTest, ArgumentsOfEveryKindAreBound) {
  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  // The length is given explicitly, since the first byte is NUL and a plain C string would end
  // there. The five bytes are 00 ff 27 5c 22, among them a quote, a backslash and a double quote;
  // HEX(?) returns them as 00FF275C22, so each one must arrive unchanged.
  std::string blob("\x00\xff'\\\"", 5);
  // The numbers are chosen to expose a wrong conversion. -9007199254740993 is one beyond what a
  // double holds exactly and would come back ending in 2; 18446744073709551615 is the largest
  // unsigned 64-bit value and would read as -1 if treated as signed. The text holds a quote and a
  // comment marker that would matter if it were pasted into the SQL.
  const SqlArg args[] = {SqlArg::null(),
                         SqlArg::ofBool(true),
                         SqlArg::ofInt(-9007199254740993),
                         SqlArg::ofUint(18446744073709551615ull),
                         SqlArg::ofDouble(0.5),
                         SqlArg::ofText("it's 中文; --"),
                         SqlArg::ofBytes(blob)};
  auto r = conn->query(Context().withTimeout(10s), "SELECT ? IS NULL, ?, ?, ?, ?, ?, HEX(?)", args);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text(0, 0), "1");
  EXPECT_EQ(r->text(0, 1), "1");
  EXPECT_EQ(r->text(0, 2), "-9007199254740993");
  EXPECT_EQ(r->text(0, 3), "18446744073709551615");
  EXPECT_EQ(r->text(0, 4), "0.5");
  EXPECT_EQ(r->text(0, 5), "it's 中文; --");
  EXPECT_EQ(r->text(0, 6), "00FF275C22");

  // Two placeholders but one argument: the call must fail without marking the connection broken,
  // and the large value below is then sent over the same connection.
  auto mismatch = conn->query(Context().withTimeout(10s), "SELECT ?, ?", std::span(args, 1));
  EXPECT_FALSE(mismatch);
  EXPECT_FALSE(conn->broken());

  // A large value comes back whole.
  std::string big(3 << 20, 'x');
  big[12345] = '\0';
  const SqlArg one[] = {SqlArg::ofBytes(big)};
  auto echoed = conn->query(Context().withTimeout(30s), "SELECT ?", one);
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->text(0, 0), big);
}

// Rows are fetched as they arrive, into buffers sized for the usual value:
// long values among short ones and NULLs each come back whole, in order.
TEST_F(MySQLConnTest, LongAndShortValuesOfManyRowsComeBackWhole) {
  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  Context ctx = Context().withTimeout(60s);
  ASSERT_TRUE(
      conn->exec(ctx, "CREATE TEMPORARY TABLE velk_long (id INT PRIMARY KEY, t MEDIUMTEXT, b LONGBLOB, n BIGINT)", {}));
  // The rule for 7 is tested before the one for 5: id 35 gets 40035 bytes, id 10 gets 16385 and id
  // 12 gets 36. Long values thus turn up between short ones at irregular distances.
  auto length = [](int id) { return id % 7 == 0 ? 40000 + id : id % 5 == 0 ? 16385 : id * 3; };
  for (int id = 1; id <= 200; ++id) {
    // The letter changes from row to row, id 1 giving 'b' and id 26 'a', so bytes left over from a
    // neighbouring row would show. For ids divisible by 11 the text column is NULL while the blob
    // still holds the value: id 77 has NULL beside 40077 bytes.
    std::string text(static_cast<std::size_t>(length(id)), static_cast<char>('a' + id % 26));
    const SqlArg args[] = {SqlArg::ofInt(id), id % 11 == 0 ? SqlArg::null() : SqlArg::ofText(text),
                           SqlArg::ofBytes(text), SqlArg::ofInt(-id)};
    ASSERT_TRUE(conn->exec(ctx, "INSERT INTO velk_long VALUES (?, ?, ?, ?)", args));
  }
  const SqlArg from[] = {SqlArg::ofInt(0)};
  auto r = conn->query(ctx, "SELECT id, t, b, n FROM velk_long WHERE id > ? ORDER BY id", from);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rowCount(), 200u);
  for (std::size_t row = 0; row < 200; ++row) {
    const int id = static_cast<int>(row) + 1;
    SCOPED_TRACE(id);
    const std::string text(static_cast<std::size_t>(length(id)), static_cast<char>('a' + id % 26));
    EXPECT_EQ(r->text(row, 0), std::to_string(id));
    if (id % 11 == 0) {
      EXPECT_TRUE(r->isNull(row, 1));
    } else {
      EXPECT_EQ(r->text(row, 1), text);
    }
    EXPECT_EQ(r->text(row, 2), text);
    EXPECT_EQ(r->text(row, 3), std::to_string(-id));
  }
  // The connection is ready for the next statement.
  auto next = conn->query(ctx, "SELECT ?", from);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->text(0, 0), "0");
}

TEST_F(MySQLConnTest, ServerErrorKeepsTheConnectionUsable) {
  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  const SqlArg arg[] = {SqlArg::ofInt(1)};
  // The same missing table is queried through the text protocol and then through a prepared
  // statement. Both must report 1146, and because they share one connection, the second round also
  // shows that the first error left it usable.
  for (auto args : {std::span<const SqlArg>{}, std::span<const SqlArg>(arg)}) {
    auto r = conn->query(
        Context().withTimeout(10s),
        args.empty() ? "SELECT * FROM velk_no_such_table" : "SELECT * FROM velk_no_such_table WHERE id = ?", args);
    ASSERT_FALSE(r);
    const Error* e = findError(r.error(), errMySQLServer);
    ASSERT_NE(e, nullptr) << r.error().message();
    EXPECT_EQ(e->detail(), "1146");
  }
  EXPECT_FALSE(conn->broken());
  EXPECT_TRUE(conn->query(Context().withTimeout(10s), "SELECT 1", {}));
}

// Affected rows are the rows changed (the connector's default), not the rows
// found: an UPDATE that writes the same value counts 0.
TEST_F(MySQLConnTest, AffectedRowsCountChangedRows) {
  auto pool = Pool::create(mysqlConnector(settings(false)));
  Context ctx = Context().withTimeout(30s);
  // Clears a table left behind by an interrupted run. It cannot be a temporary table, as the pool
  // may serve each call from a different connection.
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE IF EXISTS velk_affected"));
  ASSERT_TRUE(pool->exec(ctx, "CREATE TABLE velk_affected (id INT PRIMARY KEY, v INT)"));
  const SqlArg two[] = {SqlArg::ofInt(2)};
  const SqlArg seven[] = {SqlArg::ofInt(7)};
  struct Step {
    const char* sql;
    std::span<const SqlArg> args;
    std::int64_t affected;
  };
  // The steps build on each other and must keep their order. All rows start with v = 1, so setting
  // 1 changes none. Setting 2 for ids 2 and 3 changes two rows the first time and none the second,
  // and setting 7 changes all three. In the DELETE the same argument serves as the id.
  const Step steps[] = {
      {"INSERT INTO velk_affected VALUES (1, 1), (2, 1), (3, 1)", {}, 3},
      {"UPDATE velk_affected SET v = 1", {}, 0},
      {"UPDATE velk_affected SET v = ? WHERE id >= 2", two, 2},
      {"UPDATE velk_affected SET v = ? WHERE id >= 2", two, 0},
      {"UPDATE velk_affected SET v = ?", seven, 3},
      {"DELETE FROM velk_affected WHERE id = ?", two, 1},
      {"DELETE FROM velk_affected WHERE id = 99", {}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    auto n = pool->exec(ctx, s.sql, s.args);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, s.affected);
  }
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE velk_affected"));
}

TEST_F(MySQLConnTest, BatchCountsEveryStatementAndStopsAtTheFailingOne) {
  auto pool = Pool::create(mysqlConnector(settings(false)));
  Context ctx = Context().withTimeout(30s);
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE IF EXISTS velk_batched"));
  ASSERT_TRUE(pool->exec(ctx, "CREATE TABLE velk_batched (id INT PRIMARY KEY, v INT, t VARCHAR(20))"));
  auto tx = pool->begin(ctx, {});
  ASSERT_TRUE(tx) << tx.error().message();
  // One text executed again and again, texts beyond those kept prepared,
  // a statement that returns rows, and text statements between them.
  std::vector<std::vector<SqlArg>> args;
  std::vector<std::string> texts;
  std::vector<BatchStatement> batch;
  std::vector<std::int64_t> expected;
  // args and texts are filled completely before batch entries are built from them, so no later
  // growth can move the elements an entry refers to. Element i holds id i + 1, which makes args[4]
  // the row with id 5.
  for (int i = 1; i <= 40; ++i) args.push_back({SqlArg::ofInt(i), SqlArg::ofText("t" + std::to_string(i))});
  const std::string insert = "INSERT INTO velk_batched VALUES (?, 1, ?)";
  for (int i = 0; i < 20; ++i) {
    batch.push_back({insert, args[i]});
    expected.push_back(1);
  }
  texts.reserve(20);
  for (int i = 0; i < 20; ++i)
    texts.push_back("UPDATE velk_batched SET v = v + " + std::to_string(i + 1) + " WHERE id = ?");
  for (int i = 0; i < 20; ++i) {
    // The UPDATE has a single placeholder, so only the id is passed on and the text argument is
    // left off. Row 1 gains 1, row 2 gains 2 and so on, which leaves v = id + 1 everywhere.
    batch.push_back({texts[i], std::span<const SqlArg>(args[i]).first(1)});
    expected.push_back(1);
  }
  const SqlArg two[] = {SqlArg::ofInt(2)};
  // Ids 19 and 20 hold 20 and 21 at this point, so the first run changes two rows and the repeat
  // none. For a SELECT the count is the number of rows returned: ids 3 to 20 make 18, and 17 once
  // id 20 is deleted.
  batch.push_back({"UPDATE velk_batched SET v = ? WHERE id >= 19", two});
  expected.push_back(2);
  batch.push_back({"UPDATE velk_batched SET v = ? WHERE id >= 19", two});
  expected.push_back(0);
  batch.push_back({"SELECT id FROM velk_batched WHERE id > ?", two});
  expected.push_back(18);
  batch.push_back({"DELETE FROM velk_batched WHERE id = 20", {}});
  expected.push_back(1);
  batch.push_back({"SELECT id FROM velk_batched WHERE id > ?", two});
  expected.push_back(17);
  BatchOutcome done = (*tx)->execBatch(ctx, batch);
  ASSERT_FALSE(done.failure) << done.failure->message();
  EXPECT_EQ(done.affected, expected);
  auto row = (*tx)->queryRow(ctx, "SELECT COUNT(*), SUM(v), MAX(t) FROM velk_batched");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->text(0, 0), "19");
  EXPECT_EQ(row->text(0, 1), "191");  // ids 1 to 18 hold id + 1, id 19 holds 2
  // The column is text and compares character by character, so "t9" ranks above "t19".
  EXPECT_EQ(row->text(0, 2), "t9");

  // A duplicate key in the middle: the index and the error a single exec gives.
  std::vector<BatchStatement> failing = {{insert, args[30]}, {insert, args[31]}, {insert, args[4]}, {insert, args[32]}};
  BatchOutcome bad = (*tx)->execBatch(ctx, failing);
  ASSERT_TRUE(bad.failure);
  EXPECT_EQ(bad.affected, (std::vector<std::int64_t>{1, 1}));
  auto single = (*tx)->exec(ctx, insert, args[4]);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), bad.failure->message());
  EXPECT_EQ((*tx)->queryRow(ctx, "SELECT COUNT(*) FROM velk_batched")->text(0, 0), "21");
  // Rolling back ends the transaction before the table is dropped; an open one would make DROP
  // TABLE wait for its metadata lock. The count of 0 shows that both batches ran inside it.
  ASSERT_TRUE((*tx)->rollback(ctx));
  EXPECT_EQ(pool->queryRow(ctx, "SELECT COUNT(*) FROM velk_batched")->text(0, 0), "0");
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE velk_batched"));
}

TEST_F(MySQLConnTest, ReadOnlyRepeatableReadTransaction) {
  auto pool = Pool::create(mysqlConnector(settings(false)));
  Context ctx = Context().withTimeout(30s);
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE IF EXISTS velk_tx"));
  ASSERT_TRUE(pool->exec(ctx, "CREATE TABLE velk_tx (id INT PRIMARY KEY) ENGINE=InnoDB"));
  ASSERT_TRUE(pool->exec(ctx, "INSERT INTO velk_tx VALUES (1)"));
  struct Case {
    Isolation isolation;
    const char* countAfterOutsideInsert;
  };
  int next = 2;
  for (const Case& c : {Case{Isolation::repeatableRead, "1"}, Case{Isolation::readCommitted, "2"}}) {
    SCOPED_TRACE(c.countAfterOutsideInsert);
    ASSERT_TRUE(pool->exec(ctx, "DELETE FROM velk_tx WHERE id > 1"));
    auto tx = pool->begin(ctx, {.isolation = c.isolation, .readOnly = true});
    ASSERT_TRUE(tx) << tx.error().message();
    // InnoDB takes the repeatable-read snapshot at the first read, not at the start of the
    // transaction. Without this query the row inserted next from outside would be visible in both
    // cases.
    auto before = (*tx)->queryRow(ctx, "SELECT COUNT(*) FROM velk_tx");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->text(0, 0), "1");
    const SqlArg id[] = {SqlArg::ofInt(next++)};
    // Runs through the pool while the transaction keeps its own connection, so it is a separate
    // session whose insert commits at once. Repeatable read must go on counting 1, while read
    // committed sees 2.
    ASSERT_TRUE(pool->exec(ctx, "INSERT INTO velk_tx VALUES (?)", id));
    auto after = (*tx)->queryRow(ctx, "SELECT COUNT(*) FROM velk_tx");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text(0, 0), c.countAfterOutsideInsert);
    auto write = (*tx)->exec(ctx, "INSERT INTO velk_tx VALUES (100)");
    ASSERT_FALSE(write);
    const Error* e = findError(write.error(), errMySQLServer);
    ASSERT_NE(e, nullptr) << write.error().message();
    EXPECT_EQ(e->detail(), "1792");  // cannot execute in a read-only transaction
    // The refused write fails only that statement, so the transaction can still be committed. It
    // has to end here, before the next round and the final DROP.
    ASSERT_TRUE((*tx)->commit(ctx));
  }

  // A rolled-back write leaves nothing behind; an abandoned transaction rolls back too.
  {
    auto tx = pool->begin(ctx, {});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO velk_tx VALUES (200)"));
    ASSERT_TRUE((*tx)->rollback(ctx));
  }
  {
    auto tx = pool->begin(ctx, {.isolation = Isolation::serializable});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO velk_tx VALUES (201)"));
  }
  // Ids 200 and 201 are written only by the two transactions above. The inner scope has already
  // destroyed the second one, which was neither committed nor rolled back, so a count of 0 covers
  // both.
  auto left = pool->queryRow(ctx, "SELECT COUNT(*) FROM velk_tx WHERE id >= 200");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->text(0, 0), "0");
  ASSERT_TRUE(pool->exec(ctx, "DROP TABLE velk_tx"));
}

// Starts a 20 s sleep on the server and ends its context after 300 ms, over plain and TLS sessions
// and both protocols. The tag must tell a cancel from a deadline, and the call must return within
// a second of the trigger.
TEST_F(MySQLConnTest, SleepIsEndedByItsContext) {
  struct Case {
    const char* name;
    bool prepared;
    bool deadline;  // else cancelled
    const ErrorTag* tag;
  };
  const Case cases[] = {
      {"text, cancel", false, false, &errCancelled},
      {"text, deadline", false, true, &errDeadlineExceeded},
      {"prepared, cancel", true, false, &errCancelled},
      {"prepared, deadline", true, true, &errDeadlineExceeded},
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? ", tls" : ", plain"));
      auto conn = open(settings(tls, tls ? "skip-verify" : ""));
      ASSERT_TRUE(conn);
      Context ctx = c.deadline ? Context().withTimeout(300ms) : Context().withCancel();
      std::thread canceller;
      if (!c.deadline)
        canceller = std::thread([&] {
          std::this_thread::sleep_for(300ms);
          ctx.cancel();
        });
      const SqlArg seconds[] = {SqlArg::ofInt(20)};
      auto start = SteadyClock::now();
      auto r = c.prepared ? conn->query(ctx, "SELECT SLEEP(?)", seconds) : conn->query(ctx, "SELECT SLEEP(20)", {});
      auto took = SteadyClock::now() - start;
      // Joined before the first assertion that can leave the test: destroying a joinable
      // std::thread terminates the process, and the lambda refers to ctx by reference. The time
      // was taken beforehand, so the join does not count towards it.
      if (canceller.joinable()) canceller.join();
      ASSERT_FALSE(r);
      EXPECT_TRUE(isError(r.error(), *c.tag)) << r.error().message();
      EXPECT_LT(took, 1300ms);
      // The call gave up while the server's reply was still outstanding, so the connection can no
      // longer be used. A later query fails even with a fresh context.
      EXPECT_TRUE(conn->broken());
      auto again = conn->query(Context().withTimeout(5s), "SELECT 1", {});
      EXPECT_FALSE(again);
    }
  }
}

TEST_F(MySQLConnTest, ReadTimeLimitEndsAStalledQuery) {
  MySQLSettings s = settings(false);
  // The context allows 30 s and the server sleeps for 5 s, so only this limit can end the query
  // within the 2 s checked below. It is reported as a network time-out, not as the caller's
  // deadline.
  s.readTimeout = 300ms;
  auto conn = open(s);
  ASSERT_TRUE(conn);
  auto start = SteadyClock::now();
  auto r = conn->query(Context().withTimeout(30s), "SELECT SLEEP(5)", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errNetworkTimeout)) << r.error().message();
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_TRUE(conn->broken());
}

TEST_F(MySQLConnTest, ContextEndedBeforeTheCallLeavesTheConnectionIntact) {
  auto conn = open(settings(false));
  ASSERT_TRUE(conn);
  // Unlike a cancel during a running query, a context that has already ended must leave the
  // connection unbroken, and the next statement with a live context succeeds on it.
  Context ended = Context().withCancel();
  ended.cancel();
  auto r = conn->query(ended, "SELECT 1", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errCancelled));
  EXPECT_FALSE(conn->broken());
  auto next = conn->query(Context().withTimeout(5s), "SELECT 2", {});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->text(0, 0), "2");
}

TEST_F(MySQLConnTest, PoolUnderConcurrentCallersOpensAtMostFourConnections) {
  // Twenty callers share at most four connections, so most have to wait their turn. The short
  // sleep in the query makes the calls overlap, which the lower bound of 2 on maxOpenSeen relies
  // on.
  auto pool = Pool::create(mysqlConnector(settings(false)), PoolLimits{.maxOpen = 4, .maxIdle = 2});
  std::mutex mu;
  std::set<std::string> sessions;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&] {
      auto r = pool->query(Context().withTimeout(30s), "SELECT CONNECTION_ID(), SLEEP(0.05)");
      if (!r) {
        ++failures;
        return;
      }
      // The callers share one set, which needs the lock; the failure counter is atomic and does
      // not. Both are read only after all threads have been joined.
      std::lock_guard lock(mu);
      sessions.insert(std::string(r->text(0, 0)));
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool->maxOpenSeen(), 4);
  EXPECT_GE(pool->maxOpenSeen(), 2);
  // Stricter than the limit on open connections: closing one while callers wait and opening
  // another in its place would add a new session id here.
  EXPECT_LE(sessions.size(), 4u);
  // All callers are done, so the connections still open are the idle ones, and maxIdle keeps two
  // of them.
  EXPECT_EQ(pool->openCount(), 2);
  pool->close();
  EXPECT_EQ(pool->openCount(), 0);
}

TEST_F(MySQLConnTest, IdleConnectionIsReusedUntilTheServerKillsIt) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    auto pool =
        Pool::create(mysqlConnector(settings(tls, tls ? "skip-verify" : "")), PoolLimits{.maxOpen = 1, .maxIdle = 1});
    Context ctx = Context().withTimeout(30s);
    auto first = pool->queryRow(ctx, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(first) << first.error().message();
    // With maxOpen 1 the pool can hold only one session at a time, so an equal id on the second
    // query proves reuse. The id is kept as a string of its own for the KILL statement and the
    // last comparison.
    std::string id(first->text(0, 0));
    auto reused = pool->queryRow(ctx, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->text(0, 0), id);

    // The kill comes from a connection outside the pool, since the pool's only one is the target.
    auto killer = open(settings(tls, tls ? "skip-verify" : ""));
    ASSERT_TRUE(killer);
    ASSERT_TRUE(killer->exec(ctx, "KILL CONNECTION " + id, {}));
    // Gives the server time to close the session, so that the pool meets a dead idle connection.
    // The caller must not notice: the next query succeeds, under a new id.
    std::this_thread::sleep_for(200ms);
    auto after = pool->queryRow(ctx, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_NE(after->text(0, 0), id);
  }
}

}  // namespace
}  // namespace velk::database
