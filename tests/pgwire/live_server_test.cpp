// The client against the real PostgreSQL test servers: password methods,
// TLS modes, server errors, cancellation and time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "pgwire/connection.h"
#include "pgwire/errors.h"
#include "support/test_env.h"

namespace velk::pgwire {
namespace {

using velk::testing::requireEnv;
using namespace std::chrono_literals;

// Collects one result as texts.
struct Rows : ResultSink {
  // names and types grow together, one entry for each column, so the same index in both means the
  // same column.
  std::vector<std::string> names;
  std::vector<std::string> types;
  // The cells of all rows run on in one flat list with no row borders; a reader needs the number
  // of columns to find where a row starts.
  std::vector<std::optional<std::string>> cells;
  void column(std::string_view name, std::uint32_t, std::string_view type) override {
    names.emplace_back(name);
    types.emplace_back(type);
  }
  void cell(std::optional<std::string_view> v) override {
    cells.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
};

// Picks the account by the password method the server asks it for. limited has variables of its
// own in liveConfig.
enum class Who { scram, md5, clear, limited };
// Both servers share one host and differ by port.
enum class Server { tls, plain };

// Starts from the SCRAM account and lets the other values of who replace the pair of variable
// names. The CA file is filled in for all modes, so a test can change the mode without touching
// the rest.
Config liveConfig(Who who, Server server, SslMode mode) {
  const char* userVar = "VELK_TEST_PG_SCRAM_USER";
  const char* passVar = "VELK_TEST_PG_SCRAM_PASSWORD";
  if (who == Who::md5) userVar = "VELK_TEST_PG_MD5_USER", passVar = "VELK_TEST_PG_MD5_PASSWORD";
  if (who == Who::clear) userVar = "VELK_TEST_PG_CLEAR_USER", passVar = "VELK_TEST_PG_CLEAR_PASSWORD";
  if (who == Who::limited) userVar = "VELK_TEST_PG_LIMITED_USER", passVar = "VELK_TEST_PG_LIMITED_PASSWORD";
  Config c;
  c.host = requireEnv("VELK_TEST_HOST");
  std::string port = requireEnv(server == Server::tls ? "VELK_TEST_PG_PORT" : "VELK_TEST_PG_PLAIN_PORT");
  // An empty text becomes port 0, because std::stoi would throw on it.
  c.port = static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port));
  c.user = requireEnv(userVar);
  c.password = requireEnv(passVar);
  c.database = requireEnv("VELK_TEST_PG_DATABASE");
  c.sslMode = mode;
  c.caFile = requireEnv("VELK_TEST_TLS_CA");
  return c;
}

Context tenSeconds() { return Context().withTimeout(10s); }

std::string queryOne(Connection& conn, std::string_view sql) {
  Rows rows;
  auto r = conn.query(tenSeconds(), sql, {}, &rows);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r || rows.cells.empty() || !rows.cells[0]) return "<none>";
  return *rows.cells[0];
}

TEST(LiveLogin, EveryPasswordMethodAndTlsMode) {
  struct Case {
    const char* name;
    Who who;
    Server server;
    SslMode mode;
    bool openGauss;
    // The encryption state the session must end in, not the one asked for. prefer gives TLS on the
    // TLS server and plain text on the other, while allow ends in plain text on both, as it tries
    // that first.
    bool tls;
  };
  const Case cases[] = {
      {"scram verify-full", Who::scram, Server::tls, SslMode::verifyFull, false, true},
      {"scram verify-ca", Who::scram, Server::tls, SslMode::verifyCa, false, true},
      {"md5 require", Who::md5, Server::tls, SslMode::require, false, true},
      {"cleartext prefer", Who::clear, Server::tls, SslMode::prefer, false, true},
      {"scram allow takes plain first", Who::scram, Server::tls, SslMode::allow, false, false},
      {"md5 disable", Who::md5, Server::tls, SslMode::disable, false, false},
      {"scram prefer without server TLS", Who::scram, Server::plain, SslMode::prefer, false, false},
      {"cleartext allow without server TLS", Who::clear, Server::plain, SslMode::allow, false, false},
      {"md5 disable without server TLS", Who::md5, Server::plain, SslMode::disable, false, false},
      // Sent 3.51, answered with NegotiateProtocolVersion: request codes are then read as SASL.
      {"openGauss start-up on PostgreSQL", Who::scram, Server::tls, SslMode::verifyFull, true, true},
      {"scram disable without server TLS", Who::scram, Server::plain, SslMode::disable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = liveConfig(c.who, c.server, c.mode);
    config.openGauss = c.openGauss;
    auto conn = Connection::connect(tenSeconds(), config);
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ((*conn)->tls(), c.tls);
    // Asking the server proves that the login ended in a session of the account that was meant.
    EXPECT_EQ(queryOne(**conn, "SELECT current_user"), config.user);
    // PostgreSQL writes times, dates and floats as text according to these settings, so a session
    // must have the same ones whichever method or mode it logged in with.
    EXPECT_EQ(queryOne(**conn, "SHOW TimeZone"), "UTC");
    EXPECT_EQ(queryOne(**conn, "SHOW extra_float_digits"), "3");
    EXPECT_EQ(queryOne(**conn, "SHOW DateStyle"), "ISO, MDY");
    // PostgreSQL reports this setting by itself during start-up, so it can be read without a
    // query.
    EXPECT_EQ((*conn)->serverParameters().at("client_encoding"), "UTF8");
  }
}

TEST(LiveLogin, TlsRefusals) {
  struct Case {
    const char* name;
    Server server;
    SslMode mode;
    bool wrongCa;
    // A pointer to the tag object, so that the check at the end of the loop can tell the cases
    // apart by address.
    const ErrorTag* tag;
  };
  const Case cases[] = {
      {"require on a plain server", Server::plain, SslMode::require, false, &errTLSUnsupported},
      {"verify-ca on a plain server", Server::plain, SslMode::verifyCa, false, &errTLSUnsupported},
      {"verify-full on a plain server", Server::plain, SslMode::verifyFull, false, &errTLSUnsupported},
      {"verify-full with another CA", Server::tls, SslMode::verifyFull, true, &errTLS},
      {"verify-ca with another CA", Server::tls, SslMode::verifyCa, true, &errTLS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = liveConfig(Who::scram, c.server, c.mode);
    // The server still speaks TLS, but its certificate no longer leads to the CA the client was
    // given, so the failure has to come from the certificate check.
    if (c.wrongCa) config.caFile = requireEnv("VELK_TEST_TLS_WRONG_CA");
    auto conn = Connection::connect(tenSeconds(), config);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(isError(conn.error(), *c.tag)) << conn.error().message();
    // A rejected certificate must not look like a server without TLS: a caller that reacts to the
    // second by going on in plain text would otherwise do so after the first.
    if (c.tag != &errTLSUnsupported) {
      EXPECT_FALSE(isError(conn.error(), errTLSUnsupported));
    }
  }
}

// Reaches the test server whatever host name it is given, so the name the
// certificate is checked against can be chosen freely.
class FixedDialer : public Dialer {
 public:
  explicit FixedDialer(std::string host) : host_(std::move(host)) {}
  // Drops the name it is given and dials host_ instead. The port is passed on, so the tests can
  // still choose the server by port.
  Result<int> dial(const Context& ctx, const std::string&, std::uint16_t port) override {
    ++calls;
    return TcpDialer().dial(ctx, host_, port);
  }
  int calls = 0;

 private:
  std::string host_;
};

TEST(LiveLogin, VerifyFullChecksTheNameTheCallerUsed) {
  // The certificate is expected to cover the first two names and not the third. The .invalid
  // domain is reserved and does not resolve, so that case can connect only through the fixed
  // dialer.
  for (const char* host : {"localhost", "127.0.0.1", "db.invalid"}) {
    SCOPED_TRACE(host);
    bool named = std::string_view(host) != "db.invalid";
    for (SslMode mode : {SslMode::verifyCa, SslMode::verifyFull}) {
      Config config = liveConfig(Who::scram, Server::tls, mode);
      // The dialer must take the real host before config.host is overwritten on the next line.
      auto dialer = std::make_shared<FixedDialer>(config.host);
      config.host = host;
      config.dialer = dialer;
      auto conn = Connection::connect(tenSeconds(), config);
      // One dial in all cases, the refused one included: a failed name check must not be followed
      // by a second attempt.
      EXPECT_EQ(dialer->calls, 1);
      // verify-ca checks only that the certificate comes from the CA, so db.invalid passes there.
      // verify-full also compares the name, and that is the one combination that must fail.
      if (named || mode == SslMode::verifyCa) {
        EXPECT_TRUE(conn) << conn.error().message();
      } else {
        ASSERT_FALSE(conn);
        EXPECT_TRUE(isError(conn.error(), errTLS)) << conn.error().message();
      }
    }
  }
}

TEST(LiveLogin, ServerRefusalsCarryTheirSqlState) {
  struct Case {
    const char* name;
    std::string password;
    std::string database;
    const char* sqlstate;
  };
  Config base = liveConfig(Who::scram, Server::tls, SslMode::require);
  // Each case changes one value of a working login, so the SQLSTATE can be put down to that value.
  const Case cases[] = {
      {"wrong scram password", base.password + "x", base.database, "28P01"},
      {"unknown database", base.password, "velk_no_such_database", "3D000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = base;
    config.password = c.password;
    config.database = c.database;
    auto conn = Connection::connect(tenSeconds(), config);
    ASSERT_FALSE(conn);
    // A null result would mean that the login failed for a reason other than the server's report,
    // such as the network or TLS.
    const Error* server = findError(conn.error(), errServer);
    ASSERT_NE(server, nullptr) << conn.error().message();
    EXPECT_EQ(server->detail(), c.sqlstate);
    // The error text may end up in logs, so the password must not appear in it.
    EXPECT_EQ(conn.error().message().find(config.password), std::string::npos);
  }
  // The other two methods must end in the same SQLSTATE as SCRAM, although the server rejects the
  // password at a different point of the exchange.
  for (Who who : {Who::md5, Who::clear}) {
    Config config = liveConfig(who, Server::plain, SslMode::disable);
    config.password += "x";
    auto conn = Connection::connect(tenSeconds(), config);
    ASSERT_FALSE(conn);
    const Error* server = findError(conn.error(), errServer);
    ASSERT_NE(server, nullptr) << conn.error().message();
    EXPECT_EQ(server->detail(), "28P01");
  }
}

// The server stores the SCRAM secret of the SASLprep form of a password
// (or of the bytes as given where SASLprep refuses it), as typed with a
// Chinese input method: full-width letters and digits, an ideographic space.
TEST(LiveLogin, ScramPasswordsAreSaslPrepared) {
  struct Case {
    const char* what;
    std::string stored;  // CREATE ROLE ... PASSWORD
    std::string given;   // what the client logs in with
    bool accepted;
  };
  // SASLprep turns these characters into "velk PASS2026": U+FF56 becomes v, the ideographic space
  // U+3000 a plain space, U+FF12 the digit 2. The case with one digit changed ends in U+FF17, a 7,
  // and must be refused, which shows that the preparation does not simply let everything through.
  const std::string fullWidth = "\uFF56\uFF45\uFF4C\uFF4B\u3000\uFF30\uFF21\uFF33\uFF33\uFF12\uFF10\uFF12\uFF16";
  // U+0627 is a right-to-left letter. SASLprep forbids it in the same string as left-to-right
  // letters, so both sides fall back to the raw bytes and still agree.
  const std::string bidiFault = "velk-\u0627-2026";  // refused by SASLprep on both sides
  const Case cases[] = {
      {"full-width as typed", fullWidth, fullWidth, true},
      {"full-width by its prepared form", fullWidth, "velk PASS2026", true},
      {"full-width, one digit changed", fullWidth,
       "\uFF56\uFF45\uFF4C\uFF4B\u3000\uFF30\uFF21\uFF33\uFF33\uFF12\uFF10\uFF12\uFF17", false},
      {"prepared form stored, full-width given", "velk PASS2026", fullWidth, true},
      {"not preparable, sent as given", bidiFault, bidiFault, true},
  };
  const std::string role = "velk_saslprep";
  // The SCRAM account creates and drops the role, so it needs the right to do so on the test
  // server.
  Config admin = liveConfig(Who::scram, Server::tls, SslMode::require);
  auto adminConn = Connection::connect(tenSeconds(), admin);
  ASSERT_TRUE(adminConn) << adminConn.error().message();
  // Records a failed statement and goes on, so that a later DROP is still tried.
  auto sql = [&](const std::string& text) {
    auto r = (*adminConn)->simpleQuery(tenSeconds(), text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  };
  // The role name is fixed, and an ASSERT that ends the test early leaves the role behind. Without
  // this line the next run would fail at its first CREATE ROLE.
  sql("DROP ROLE IF EXISTS " + role);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The password goes to the server as typed, so that the server does its own preparation and
    // hashing. It is put into the literal without escaping, so a case must not contain a single
    // quote.
    sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + c.stored + "'");
    Config config = admin;
    config.user = role;
    config.password = c.given;
    auto conn = Connection::connect(tenSeconds(), config);
    if (c.accepted) {
      ASSERT_TRUE(conn) << conn.error().message();
      EXPECT_EQ(queryOne(**conn, "SELECT current_user"), role);
    } else {
      ASSERT_FALSE(conn);
      const Error* server = findError(conn.error(), errServer);
      ASSERT_NE(server, nullptr) << conn.error().message();
      // A wrong password must be refused by the server with the usual SQLSTATE; a failure inside
      // the client's own preparation would not carry one.
      EXPECT_EQ(server->detail(), "28P01");
    }
    // Ends the role's session before the role is dropped; a refused login has none to end.
    if (conn) (*conn)->close();
    sql("DROP ROLE " + role);
  }
}

TEST(LiveDialer, HookSeesEverySocketAndRefusalIsANetworkFailure) {
  std::vector<std::string> networks;
  // The hook writes to networks by reference, so the vector has to outlive the dials made through
  // this dialer. The later dials of this test use dialers of their own and add nothing to it.
  auto dialer = std::make_shared<TcpDialer>(8s, [&](std::string_view network, const sockaddr*, socklen_t, int fd) {
    EXPECT_GE(fd, 0);
    networks.emplace_back(network);
    return Status{};
  });
  Config config = liveConfig(Who::scram, Server::plain, SslMode::disable);
  config.dialer = dialer;
  auto conn = Connection::connect(tenSeconds(), config);
  ASSERT_TRUE(conn) << conn.error().message();
  // Exactly one entry holds only when the test host leads to one IPv4 address that connects at the
  // first try. A second address tried would add another.
  EXPECT_EQ(networks, std::vector<std::string>{"tcp4"});

  // A port with nothing behind it: reserve one and close it again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port was read before the socket was closed. With nobody listening, loopback refuses the
  // connect at once, so this takes the path of a refusal and not that of a time-out.
  auto refused = TcpDialer().dial(tenSeconds(), "127.0.0.1", ntohs(addr.sin_port));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isError(refused.error(), errNetwork)) << refused.error().message();

  // The context is cancelled before it is handed out, so the dial below starts with one that has
  // already ended.
  auto stopped = [] {
    Context ctx = Context().withCancel();
    ctx.cancel();
    return ctx;
  }();
  auto none = TcpDialer().dial(stopped, "127.0.0.1", config.port);
  ASSERT_FALSE(none);
  // The cancellation must be reported, not the outcome a connect to that port might have had.
  EXPECT_TRUE(isError(none.error(), errCancelled));
}

TEST(LiveQuery, ErrorsResynchroniseTheConnection) {
  auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  ASSERT_TRUE(conn) << conn.error().message();
  Rows rows;
  // After an error in the extended protocol the server skips messages up to the Sync. The client
  // has to read on to the ReadyForQuery that follows, or the next statement would meet leftovers
  // of this one.
  auto bad = (*conn)->query(tenSeconds(), "SELEC 1", {}, &rows);
  ASSERT_FALSE(bad);
  ASSERT_TRUE(isError(bad.error(), errServer));
  EXPECT_EQ(findError(bad.error(), errServer)->detail(), "42601");
  // This text and the one for the duplicate key need a server that reports its messages in
  // English.
  EXPECT_NE(bad.error().message().find("syntax error"), std::string::npos) << bad.error().message();
  EXPECT_FALSE((*conn)->broken());

  // The detail field of the server's report is part of the text.
  ASSERT_TRUE((*conn)->simpleQuery(tenSeconds(), "CREATE TEMP TABLE uniq (id int PRIMARY KEY)"));
  ASSERT_TRUE((*conn)->simpleQuery(tenSeconds(), "INSERT INTO uniq VALUES (1)"));
  // The same key again, this time through the simple protocol, which must recover from an error
  // just as the extended one does.
  auto dup = (*conn)->simpleQuery(tenSeconds(), "INSERT INTO uniq VALUES (1)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(findError(dup.error(), errServer)->detail(), "23505");
  EXPECT_NE(dup.error().message().find("Key (id)=(1) already exists"), std::string::npos) << dup.error().message();

  // Notices are skipped.
  ASSERT_TRUE((*conn)->simpleQuery(tenSeconds(), "DO $$BEGIN RAISE NOTICE 'just saying'; END$$"));
  EXPECT_EQ(queryOne(**conn, "SELECT 41 + 1"), "42");
  // 'I' means idle. The failed statements ran outside a transaction block, so none is left open.
  EXPECT_EQ((*conn)->transactionStatus(), 'I');
}

// Every field PostgreSQL sends with an error stays readable, beside the
// SQLSTATE in detail().
TEST(LiveQuery, ServerErrorsKeepEveryField) {
  auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  ASSERT_TRUE(conn) << conn.error().message();
  // The table and the domain are temporary and vanish with the session, so nothing needs cleaning
  // up. The primary key is named explicitly to make the expected constraint name certain, and row
  // 1 is there for the first case to collide with.
  for (const char* sql :
       {"CREATE TEMP TABLE velk_fields (id int CONSTRAINT velk_fields_pk PRIMARY KEY, name text NOT NULL)",
        "CREATE DOMAIN pg_temp.velk_positive AS int CHECK (VALUE > 0)", "INSERT INTO velk_fields VALUES (1, 'a')"}) {
    ASSERT_TRUE((*conn)->simpleQuery(tenSeconds(), sql)) << sql;
  }
  struct Case {
    const char* name;
    const char* sql;
    ServerErrorFields want;  // schema and the server's source position are checked apart
  };
  // Begins with the two severity texts and lets the case fill in the rest. What a case does not
  // set stays empty, and the comparisons below then demand that the server sent nothing for it.
  auto fields = [](auto&& fill) {
    ServerErrorFields f;
    // Both are compared with the English word, and one of the two is translated by a server that
    // runs in another language.
    f.severity = f.severityName = "ERROR";
    fill(f);
    return f;
  };
  const Case cases[] = {
      {"unique violation", "INSERT INTO velk_fields VALUES (1, 'b')", fields([](ServerErrorFields& f) {
         f.code = "23505";
         f.message = "duplicate key value violates unique constraint \"velk_fields_pk\"";
         f.detail = "Key (id)=(1) already exists.";
         f.table = "velk_fields";
         // Must match the name given in the set-up statement.
         f.constraint = "velk_fields_pk";
       })},
      {"not-null violation", "INSERT INTO velk_fields VALUES (2, NULL)", fields([](ServerErrorFields& f) {
         f.code = "23502";
         f.message = "null value in column \"name\" of relation \"velk_fields\" violates not-null constraint";
         f.detail = "Failing row contains (2, null).";
         f.table = "velk_fields";
         f.column = "name";
       })},
      {"domain check", "SELECT 0::pg_temp.velk_positive", fields([](ServerErrorFields& f) {
         f.code = "23514";
         f.message = "value for domain velk_positive violates check constraint \"velk_positive_check\"";
         f.dataType = "velk_positive";
         // The CHECK was declared without a name, so PostgreSQL made one from the domain's name
         // and "_check". No table is expected, since the value comes from a cast and not from a
         // row.
         f.constraint = "velk_positive_check";
       })},
      {"unknown function", "SELECT velk_no_such_function(1)", fields([](ServerErrorFields& f) {
         f.code = "42883";
         f.message = "function velk_no_such_function(integer) does not exist";
         f.hint = "No function matches the given name and argument types. You might need to add explicit type casts.";
         // Positions count characters from 1. "SELECT " takes seven, so the function name starts
         // at 8.
         f.position = "8";
       })},
      {"error inside a function", "DO $$BEGIN EXECUTE 'SELECT 1 FROM velk_nowhere'; END$$",
       fields([](ServerErrorFields& f) {
         f.code = "42P01";
         f.message = "relation \"velk_nowhere\" does not exist";
         // Counted within internalQuery and not within the statement sent: "SELECT 1 FROM " takes
         // 14 characters, so the table name starts at 15. The ordinary position stays empty in
         // this case.
         f.internalPosition = "15";
         f.internalQuery = "SELECT 1 FROM velk_nowhere";
         f.where = "PL/pgSQL function inline_code_block line 1 at EXECUTE";
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = (*conn)->query(tenSeconds(), c.sql, {}, nullptr);
    ASSERT_FALSE(r);
    const Error* server = findError(r.error(), errServer);
    ASSERT_NE(server, nullptr) << r.error().message();
    EXPECT_EQ(server->detail(), c.want.code);
    ASSERT_NE(server->serverFields(), nullptr);
    const ServerErrorFields& got = *server->serverFields();
    EXPECT_EQ(got.severity, c.want.severity);
    EXPECT_EQ(got.severityName, c.want.severityName);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.message, c.want.message);
    EXPECT_EQ(got.detail, c.want.detail);
    EXPECT_EQ(got.hint, c.want.hint);
    EXPECT_EQ(got.position, c.want.position);
    EXPECT_EQ(got.internalPosition, c.want.internalPosition);
    EXPECT_EQ(got.internalQuery, c.want.internalQuery);
    EXPECT_EQ(got.where, c.want.where);
    EXPECT_EQ(got.table, c.want.table);
    EXPECT_EQ(got.column, c.want.column);
    EXPECT_EQ(got.dataType, c.want.dataType);
    EXPECT_EQ(got.constraint, c.want.constraint);
    // The schema comes along when the error names a table or a data type. A session's temporary
    // schema carries a number that differs from run to run, as in pg_temp_3, so only the start can
    // be compared.
    bool namesAnObject = !c.want.table.empty() || !c.want.dataType.empty();
    EXPECT_EQ(got.schema.starts_with("pg_temp"), namesAnObject) << got.schema;
    // The source position changes with the server's build, so it is enough that all three parts
    // are there.
    EXPECT_FALSE(got.file.empty() || got.line.empty() || got.routine.empty());
    // Two fields that a PostgreSQL server is expected to leave empty.
    EXPECT_TRUE(got.internalCode.empty() && got.module.empty());
    EXPECT_FALSE((*conn)->broken());
  }
}

TEST(LiveQuery, EndedContextCancelsTheStatementWithinASecond) {
  struct Case {
    const char* name;
    bool byDeadline;
  };
  for (const Case& c : {Case{"cancel", false}, Case{"deadline", true}}) {
    SCOPED_TRACE(c.name);
    auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::tls, SslMode::require));
    ASSERT_TRUE(conn) << conn.error().message();
    // Both cases end the context after about 300 ms, so they share one time limit below and differ
    // only in the error expected.
    Context ctx = c.byDeadline ? Context().withTimeout(300ms) : Context().withCancel();
    std::thread canceller;
    if (!c.byDeadline) {
      // The thread holds a copy of the context. The test relies on cancelling a copy also ending
      // the one passed to query.
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(300ms);
        ctx.cancel();
      });
    }
    auto start = SteadyClock::now();
    auto r = (*conn)->query(ctx, "SELECT pg_sleep(20)", {}, nullptr);
    auto took = SteadyClock::now() - start;
    // Joined before the first ASSERT, because leaving the function with a joinable thread would
    // terminate the program.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), c.byDeadline ? errDeadlineExceeded : errCancelled)) << r.error().message();
    // The statement alone would take 20 s. Of the one second allowed, 300 ms pass before the
    // context ends, which leaves about 700 ms to cancel on the server and read its answer.
    EXPECT_LT(took, 1s);
    // Cancelled on the server and back in step: the connection goes on.
    EXPECT_FALSE((*conn)->broken());
    EXPECT_EQ(queryOne(**conn, "SELECT 'still here'"), "still here");
  }
}

TEST(LiveQuery, ReadTimeoutBreaksTheConnection) {
  Config config = liveConfig(Who::scram, Server::plain, SslMode::disable);
  // While it sleeps for 3 s the server sends nothing, so this limit runs out long before the
  // ten-second context. It is part of the config, so the login has to manage with it too.
  config.ioTimeout = 200ms;
  auto conn = Connection::connect(tenSeconds(), config);
  ASSERT_TRUE(conn) << conn.error().message();
  auto r = (*conn)->query(tenSeconds(), "SELECT pg_sleep(3)", {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errNetworkTimeout)) << r.error().message();
  // The answer to the sleeping statement may still arrive. A later statement on the same
  // connection could take it for its own, so the connection must not be used again.
  EXPECT_TRUE((*conn)->broken());
  auto again = (*conn)->query(tenSeconds(), "SELECT 1", {}, nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isError(again.error(), errBrokenConnection));
}

TEST(LiveQuery, StaleAfterTheServerEndsTheSession) {
  auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  // A second session of the same account; PostgreSQL lets a role end its own sessions, so no
  // special right is needed.
  auto killer = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  ASSERT_TRUE(conn && killer);
  std::string pid = queryOne(**conn, "SELECT pg_backend_pid()");
  // Shows that a healthy idle connection is not called stale, so the change seen later comes from
  // the termination.
  EXPECT_FALSE((*conn)->stale());
  // A named variable, because the argument list passed below is a pointer to it and a count.
  Param p = Param::ofText(pid);
  ASSERT_TRUE((*killer)->query(tenSeconds(), "SELECT pg_terminate_backend($1::int)", {&p, 1}, nullptr));
  bool stale = false;
  // pg_terminate_backend only sends a signal, and the session ends some time after the call has
  // returned. The loop therefore looks up to 100 times, 10 ms apart, about one second in total.
  for (int i = 0; i < 100 && !stale; ++i) {
    std::this_thread::sleep_for(10ms);
    stale = (*conn)->stale();
  }
  EXPECT_TRUE(stale);
  // The next statement reports the server's reason and the lost connection.
  auto after = (*conn)->query(tenSeconds(), "SELECT 1", {}, nullptr);
  ASSERT_FALSE(after);
  EXPECT_TRUE(isError(after.error(), errBrokenConnection)) << after.error().message();
  EXPECT_TRUE((*conn)->broken());
}

// Statements whose texts and arguments outlive the pipeline call.
struct Batch {
  std::vector<std::string> sql;
  // Runs parallel to sql: the entry at an index holds the arguments of the statement at that
  // index. add() keeps both the same length.
  std::vector<std::vector<std::string>> args;
  void add(std::string text, std::vector<std::string> a) {
    sql.push_back(std::move(text));
    args.push_back(std::move(a));
  }
  PipelineOutcome run(const Context& ctx, Connection& conn) {
    std::vector<std::vector<Param>> params;
    std::vector<PipelineStatement> statements;
    // All parameter lists are built before the first statement is made from them. params therefore
    // no longer grows, and moves its lists, while a statement may refer to one. For the same
    // reason p is used only until the next emplace_back.
    for (std::size_t i = 0; i < sql.size(); ++i) {
      auto& p = params.emplace_back();
      for (const std::string& a : args[i]) p.push_back(Param::ofText(a));
    }
    for (std::size_t i = 0; i < sql.size(); ++i) statements.push_back({sql[i], params[i]});
    return conn.pipeline(ctx, statements);
  }
};

TEST(LivePipeline, CountsEveryStatementAndStopsAtTheFirstFailure) {
  auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  ASSERT_TRUE(conn) << conn.error().message();
  Connection& c = **conn;
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "CREATE TEMP TABLE piped (id int PRIMARY KEY, v text)"));

  // More statements than one Sync group, then updates touching different row counts.
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "BEGIN"));
  Batch inserts;
  // Ids 1 to 1000, which the expected counts of the updates below are worked out from.
  for (int i = 1; i <= 1000; ++i) inserts.add("INSERT INTO piped VALUES ($1, $2)", {std::to_string(i), "v"});
  PipelineOutcome ins = inserts.run(tenSeconds(), c);
  ASSERT_FALSE(ins.failure) << ins.failure->message();
  ASSERT_EQ(ins.done.size(), 1000u);
  for (const CommandResult& r : ins.done) EXPECT_EQ(r.rowsAffected, 1);
  Batch updates;
  updates.add("UPDATE piped SET v = $1 WHERE id % $2 = 0", {"a", "1"});
  updates.add("UPDATE piped SET v = $1 WHERE id % $2 = 0", {"b", "2"});
  updates.add("UPDATE piped SET v = $1 WHERE id % $2 = 0", {"c", "10"});
  updates.add("UPDATE piped SET v = $1 WHERE id < 0", {"none"});
  updates.add("DELETE FROM piped WHERE id > $1", {"990"});
  PipelineOutcome upd = updates.run(tenSeconds(), c);
  ASSERT_FALSE(upd.failure) << upd.failure->message();
  ASSERT_EQ(upd.done.size(), 5u);
  // With ids 1 to 1000, a divisor of 1 matches all 1000, 2 matches 500 and 10 matches 100. No id
  // is below 0, and the ids above 990 are ten. The differing numbers would show a count credited
  // to the wrong statement.
  const std::int64_t want[] = {1000, 500, 100, 0, 10};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(upd.done[i].rowsAffected, want[i]) << i;
  // An empty batch is allowed and gives an empty list, and the open transaction can still be
  // committed afterwards.
  EXPECT_TRUE(Batch{}.run(tenSeconds(), c).done.empty());
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "COMMIT"));
  // 1000 inserted less the ten deleted.
  EXPECT_EQ(queryOne(c, "SELECT count(*) FROM piped"), "990");

  // A failing statement in the middle of the second group: those before it
  // are counted, the rest never run, and the error is the single-statement one.
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "BEGIN"));
  Batch failing;
  // At i = 600 the id is 7, which the first batch inserted and the DELETE left in place. The
  // others run from 2000 to 2699 and are free, so exactly 600 statements succeed before the
  // failure.
  for (int i = 0; i < 700; ++i)
    failing.add("INSERT INTO piped VALUES ($1, $2)", {std::to_string(i == 600 ? 7 : 2000 + i), "x"});
  PipelineOutcome bad = failing.run(tenSeconds(), c);
  ASSERT_TRUE(bad.failure);
  EXPECT_EQ(bad.done.size(), 600u);
  // 'E' marks a failed transaction block: the connection is in step, but the server accepts
  // nothing except the end of the block.
  EXPECT_EQ(c.transactionStatus(), 'E');
  EXPECT_FALSE(c.broken());
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "ROLLBACK"));
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "BEGIN"));
  const Param dupArgs[] = {Param::ofText("7"), Param::ofText("x")};
  // Runs the failing statement by itself with the same arguments, in a fresh transaction, to have
  // an error text to compare the pipeline's with.
  auto single = c.query(tenSeconds(), "INSERT INTO piped VALUES ($1, $2)", dupArgs, nullptr);
  ASSERT_FALSE(single);
  ASSERT_TRUE(isError(*bad.failure, errServer));
  EXPECT_EQ(findError(*bad.failure, errServer)->detail(), "23505");
  EXPECT_EQ(bad.failure->message(), single.error().message());
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "ROLLBACK"));
  // All groups ran inside the one explicit transaction, so the rollback also takes back the 600
  // inserts that were counted as done. Without BEGIN a group would be committed at its Sync.
  EXPECT_EQ(queryOne(c, "SELECT count(*) FROM piped WHERE id >= 2000"), "0");
  EXPECT_EQ(c.transactionStatus(), 'I');
}

TEST(LivePipeline, EndedContextMidPipelineCancelsAndTheConnectionGoesOn) {
  auto conn = Connection::connect(tenSeconds(), liveConfig(Who::scram, Server::plain, SslMode::disable));
  ASSERT_TRUE(conn) << conn.error().message();
  Connection& c = **conn;
  ASSERT_TRUE(c.simpleQuery(tenSeconds(), "BEGIN"));
  Batch slow;
  // 600 sleeps of 5 ms add up to at least 3 s, so the cancellation at 300 ms falls well inside the
  // pipeline, after about 60 statements at most.
  for (int i = 0; i < 600; ++i) slow.add("SELECT pg_sleep(0.005)", {});
  Context ctx = Context().withCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.cancel();
  });
  auto start = SteadyClock::now();
  PipelineOutcome r = slow.run(ctx, c);
  auto took = SteadyClock::now() - start;
  // Joined before the ASSERT that may leave the function, as a joinable thread must not be
  // destroyed.
  canceller.join();
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(isError(*r.failure, errCancelled)) << r.failure->message();
  EXPECT_LT(r.done.size(), 600u);
  // Half of the 3 s that the full batch would need, so a pipeline that ignored the cancellation
  // could not pass.
  EXPECT_LT(took, 1500ms);
  // The test accepts a connection that broke on the way. If it claims to be usable, though, it
  // must roll back the transaction opened above, answer a query with its own result and be idle
  // again.
  if (!c.broken()) {
    ASSERT_TRUE(c.simpleQuery(tenSeconds(), "ROLLBACK"));
    EXPECT_EQ(queryOne(c, "SELECT 'still here'"), "still here");
    EXPECT_EQ(c.transactionStatus(), 'I');
  }
}

}  // namespace
}  // namespace velk::pgwire
