// Field checks, driver settings and the stored connection strings, without
// a server.
#include <sstream>

#include <gtest/gtest.h>

#include "base/record.h"
#include "database/adapter.h"
#include "database/connection_strings.h"
#include "support/test_env.h"

namespace velk::database {

// One line of the test data file: connection fields going in, then the expected outcome. Keys
// missing from a line keep the defaults here, so a line needs to state only what matters to its
// case.
struct FieldCase {
  std::string name;
  std::string engine;
  std::string host;
  std::int64_t port = 0;
  std::string username;
  std::string database;
  std::string connectionString;
  std::string mode;
  std::string error;    // expected message; empty when the fields pass
  std::string address;  // expected when they pass
  std::string driver;
  std::string tls;   // the TLS value handed to the driver
  std::string user;  // expected user when it differs from the username
};
BOOST_DESCRIBE_STRUCT(FieldCase, (),
                      (name, engine, host, port, username, database, connectionString, mode, error, address, driver,
                       tls, user))

namespace {

// Turns the driver into the text used in the data file. The switch has no default, so compilers
// that check enum switches can warn when an enumerator is added.
const char* driverText(Driver d) {
  switch (d) {
    case Driver::mysql: return "mysql";
    case Driver::openGauss: return "opengauss";
    case Driver::postgres: return "postgres";
  }
  return "?";
}

// Uses the hyphenated sslmode spellings, verify-ca and verify-full, so the result can be compared
// directly with the tls column.
const char* sslmodeText(pgwire::SslMode m) {
  switch (m) {
    case pgwire::SslMode::disable: return "disable";
    case pgwire::SslMode::allow: return "allow";
    case pgwire::SslMode::prefer: return "prefer";
    case pgwire::SslMode::require: return "require";
    case pgwire::SslMode::verifyCa: return "verify-ca";
    case pgwire::SslMode::verifyFull: return "verify-full";
  }
  return "?";
}

// Copies only the input columns. The database is left out because the caller passes it to
// connectionDSN as a separate argument.
domain::Connection connectionOf(const FieldCase& c) {
  domain::Connection conn;
  conn.engine = c.engine;
  conn.host = c.host;
  conn.port = c.port;
  conn.username = c.username;
  conn.connectionString = c.connectionString;
  conn.mode = c.mode;
  return conn;
}

// Runs each data line through connectionDSN and compares either the error message or the resulting
// driver settings. The ASSERT checks end the whole test at the first failing line, while EXPECT
// failures let the later lines run.
TEST(ConnectionFields, ChecksInOrderAndBuildsTheDriverSettings) {
  std::istringstream lines(velk::testing::readTestData("database/adapter_fields.jsonl"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // Blank lines are skipped before counting, so they do not help to reach the minimum at the
    // end.
    if (line.empty()) continue;
    auto c = json::decodeRecord<FieldCase>(line);
    ASSERT_TRUE(c) << line;
    ++count;
    // Adds the case name to failure output, as the assertions below do not say which data line
    // they belong to.
    SCOPED_TRACE(c->name);
    auto ds = connectionDSN("pw", c->database, connectionOf(*c));
    // A line with an error expects no settings at all, so the remaining columns are not looked at.
    if (!c->error.empty()) {
      ASSERT_FALSE(ds);
      EXPECT_EQ(ds.error().message(), c->error);
      continue;
    }
    ASSERT_TRUE(ds) << ds.error().message();
    EXPECT_EQ(ds->address, c->address);
    EXPECT_EQ(driverText(ds->driver), c->driver);
    // The user sent to the server can differ from the stored username; a line fills the user
    // column only in that case.
    const std::string user = c->user.empty() ? c->username : c->user;
    // The driver decides which half of the settings is meaningful: mysql with its own TLS names,
    // or pg with an sslmode.
    if (ds->driver == Driver::mysql) {
      EXPECT_EQ(ds->mysql.tls, c->tls);
      EXPECT_EQ(ds->mysql.user, user);
      EXPECT_EQ(ds->mysql.password, "pw");
      EXPECT_EQ(ds->mysql.database, c->database);
      EXPECT_EQ(ds->mysql.dialTimeout, std::chrono::seconds(8));
      EXPECT_EQ(ds->mysql.readTimeout, std::chrono::seconds(120));
      EXPECT_EQ(ds->mysql.writeTimeout, std::chrono::seconds(120));
      // 67108864 bytes is 64 MiB, that is 64 * 1024 * 1024.
      EXPECT_EQ(ds->mysql.maxPacket, 67108864u);
    } else {
      EXPECT_EQ(sslmodeText(ds->pg.sslMode), c->tls);
      EXPECT_EQ(ds->pg.user, user);
      EXPECT_EQ(ds->pg.password, "pw");
      EXPECT_EQ(ds->pg.database, c->database);
      EXPECT_EQ(ds->pg.dialTimeout, std::chrono::seconds(8));
      // These two flags tell the PostgreSQL-protocol engines apart: binary parameters are expected
      // for KingbaseES alone, and the openGauss flag for openGauss alone.
      EXPECT_EQ(ds->pg.binaryParameters, c->engine == "KingbaseES");
      EXPECT_EQ(ds->pg.openGauss, c->engine == "openGauss");
    }
  }
  // Without a minimum count, an empty or truncated data file would pass with no case checked.
  EXPECT_GE(count, 50);
}

TEST(ConnectionFields, UnknownEngineNameEscapesBytesThatAreNotText) {
  domain::Connection c;
  // The bytes 0xff and 0x01 must appear in the message as the visible characters \xff and \x01, so
  // that the message stays printable text.
  c.engine = std::string("x\xff\x01y");
  c.host = "db1";
  c.port = 1;
  c.username = "u";
  auto ds = connectionDSN("", "app", c);
  ASSERT_FALSE(ds);
  EXPECT_EQ(ds.error().message(), "不支持的数据库引擎 \"x\\xff\\x01y\"。");
}

TEST(ConnectionFields, TLSModeOfAConnectionString) {
  // The mode comes back in lower case, or empty when none is found. Both forms, key=value and URL,
  // are read: in the first a repeated sslmode takes the last value, in the second the first. Keys
  // must match whole, so xsslmode does not count. URL values are percent-decoded and trimmed,
  // turning %20Require%20 into require. A non-numeric port, a bad escape such as %zz or an
  // unclosed bracket makes the URL unreadable and gives an empty mode.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"host=db1 port=5432", ""},
      {"sslmode=require", "require"},
      {"SSLMODE=Disable", "disable"},
      {"  host=db1\tsslmode='VERIFY-FULL'  ", "verify-full"},
      {"sslmode=require sslmode=disable", "disable"},  // the last piece wins
      {"sslmode=''verify-ca''", "verify-ca"},
      {"xsslmode=require", ""},
      {"postgresql://h/db?sslmode=disable", "disable"},
      {"postgresql://u:p@h:5432/db?application_name=x&sslmode=%20Require%20", "require"},
      {"postgresql://h/db?sslmode=disable&sslmode=require", "disable"},  // the first value
      {"postgresql://h:port/db?sslmode=disable", ""},                    // not a URL
      {"postgresql://h/db%zz?sslmode=disable", ""},
      {"postgresql://[::1/db?sslmode=disable", ""},
      {"postgresql://h/db", ""},
  };
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(configuredTLSMode(text), mode) << text;
  }
}

// The order a stored password's TLS floor is compared in.
TEST(ConnectionFields, TLSStrengthOfAConnectionString) {
  using domain::Engine;
  struct Case {
    Engine engine;
    const char* text;
    std::optional<int> strength;
  };
  // The rank is only comparable within one engine. The PostgreSQL family runs from disable at 0 to
  // verify-full at 5, while OceanBase has its own scale from false at 0 to true at 3, so a 3 means
  // require in one and true in the other. An empty string ranks as the mode the engine opens with:
  // 2 for openGauss, 0 for OceanBase. A mode that the engine does not accept, or text that cannot
  // be parsed, has no rank.
  const Case cases[] = {
      {Engine::openGauss, "sslmode=disable", 0},
      {Engine::openGauss, "sslmode=allow", 1},
      {Engine::openGauss, "", 2},  // opens with prefer
      {Engine::openGauss, "host=db1", 2},
      {Engine::openGauss, "sslmode=Prefer", 2},
      {Engine::openGauss, "sslmode=require", 3},
      {Engine::openGauss, "postgresql://h/db?sslmode=verify-ca", 4},
      {Engine::openGauss, "sslmode=verify-full", 5},
      {Engine::openGauss, "sslmode=strict", std::nullopt},
      {Engine::kingbaseES, "sslmode=allow", std::nullopt},  // refused on KingbaseES
      {Engine::kingbaseES, "", 2},
      {Engine::oceanBase, "", 0},
      {Engine::oceanBase, "u@tcp(h:1)/db", 0},
      {Engine::oceanBase, "u@tcp(h:1)/db?tls=false", 0},
      {Engine::oceanBase, "u@tcp(h:1)/db?tls=preferred", 1},
      {Engine::oceanBase, "u@tcp(h:1)/db?tls=skip-verify", 2},
      {Engine::oceanBase, "u@tcp(h:1)/db?tls=true", 3},
      {Engine::oceanBase, "u@tcp(h:1)/db?tls=custom", std::nullopt},
      {Engine::oceanBase, "not a dsn", std::nullopt},
      {Engine::other, "sslmode=require", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tlsStrength(c.engine, c.text), c.strength) << c.text;

  // The second argument is the candidate and the third the floor; equal strength passes. If either
  // has no rank the answer is false, so strict fails even against disable, the lowest floor.
  EXPECT_TRUE(tlsAtLeast(Engine::openGauss, "sslmode=verify-full", "sslmode=require"));
  EXPECT_TRUE(tlsAtLeast(Engine::openGauss, "sslmode=require", "sslmode=require"));
  EXPECT_FALSE(tlsAtLeast(Engine::openGauss, "sslmode=disable", "sslmode=require"));
  EXPECT_FALSE(tlsAtLeast(Engine::openGauss, "sslmode=strict", "sslmode=disable"));
  EXPECT_FALSE(tlsAtLeast(Engine::openGauss, "sslmode=verify-full", "sslmode=strict"));
}

// The stored string is rebuilt from the connection's fields; from the given string only the TLS
// setting is carried over. Host, user and database written in that string are dropped, along with
// its password.
TEST(SafeConnectionStrings, HoldNoPasswordAndEscapeEveryPart) {
  struct Case {
    const char* engine;
    const char* host;
    std::int64_t port;
    const char* username;
    std::vector<std::string> databases;
    const char* connectionString;
    const char* want;
  };
  // OceanBase results percent-encode the database name, so a/b becomes a%2Fb, and put an IPv6 host
  // in brackets. The other engines get quoted key=value pairs with a backslash before each quote
  // or backslash. TLS values are normalized: TRUE becomes true and 0 becomes false. With two
  // databases only the first is kept, and with none OceanBase ends in a bare slash. A blank
  // connection string succeeds with an empty result.
  const Case cases[] = {
      {"OceanBase",
       "10.0.0.5",
       2881,
       "app_user",
       {"my db"},
       "app_user:s3cret@tcp(other:1)/x?tls=skip-verify",
       "app_user@tcp(10.0.0.5:2881)/my%20db?tls=skip-verify"},
      {"OceanBase",
       "::1",
       2881,
       "u",
       {"a/b?c#d%"},
       "u@tcp(h)/x?tls=TRUE",
       "u@tcp([::1]:2881)/a%2Fb%3Fc%23d%25?tls=true"},
      {"OceanBase",
       "db1",
       2881,
       "u",
       {"$&+-.:=@_~!*'()中"},
       "u@tcp(h)/x?tls=0",
       "u@tcp(db1:2881)/$&+-.:=@_~%21%2A%27%28%29%E4%B8%AD?tls=false"},
      {"OceanBase", "db1", 2881, "u", {}, "u:s3cret@tcp(h)/x", "u@tcp(db1:2881)/"},
      {"KingbaseES",
       "db1",
       54321,
       "sys'op",
       {"app"},
       "sslmode=require",
       "host='db1' port=54321 user='sys\\'op' dbname='app' sslmode=require"},
      // The configured mode, not the require that KingbaseES connects with.
      {"KingbaseES",
       "db1",
       54321,
       "system",
       {"app", "other"},
       "sslmode=prefer",
       "host='db1' port=54321 user='system' dbname='app' sslmode=prefer"},
      {"openGauss",
       " db1 ",
       5432,
       "a\\b",
       {"d'b"},
       "password=s3cret host=x",
       "host=' db1 ' port=5432 user='a\\\\b' dbname='d\\'b' sslmode=prefer"},
      {"openGauss",
       "::1",
       5432,
       "u",
       {"app"},
       "postgresql://u:s3cret@h/db?sslmode=VERIFY-CA",
       "host='::1' port=5432 user='u' dbname='app' sslmode=verify-ca"},
      {"openGauss", "db1", 5432, "u", {"app"}, "  \t ", ""},
  };
  for (const Case& c : cases) {
    domain::Connection conn;
    conn.engine = c.engine;
    conn.host = c.host;
    conn.port = c.port;
    conn.username = c.username;
    conn.databases = c.databases;
    conn.connectionString = c.connectionString;
    auto safe = SafeConnectionString(conn);
    ASSERT_TRUE(safe) << c.connectionString << ": " << safe.error().message();
    EXPECT_EQ(*safe, c.want);
    // Several inputs carry the password s3cret; this search states the rule directly, apart from
    // the exact comparison above.
    EXPECT_EQ(safe->find("s3cret"), std::string::npos);
  }
}

// One connection is changed step by step, so the order matters: each stage repairs the previous
// fault before bringing in the next.
TEST(SafeConnectionStrings, RefusesWhatCannotBeOpened) {
  domain::Connection conn;
  conn.engine = "KingbaseES";
  conn.host = "db1";
  conn.port = 54321;
  conn.username = "u";
  conn.connectionString = "sslmode=require";
  // Without databases a PostgreSQL-family connection cannot keep a string.
  auto noDatabase = SafeConnectionString(conn);
  ASSERT_FALSE(noDatabase);
  EXPECT_EQ(noDatabase.error().message(), "请选择要连接的数据库。");

  conn.databases = {"app"};
  // A database is now chosen, which leaves port 0, just below the allowed range, as the fault to
  // be reported.
  conn.port = 0;
  auto badPort = SafeConnectionString(conn);
  ASSERT_FALSE(badPort);
  EXPECT_EQ(badPort.error().message(), "端口必须是 1 至 65535 的整数。");

  conn.engine = "OceanBase";
  conn.port = 2881;
  // mine is not a TLS value known for OceanBase. The string is refused as a whole instead of being
  // stored with the setting dropped.
  conn.connectionString = "u:s3cret@tcp(h)/x?tls=mine";
  auto badTLS = SafeConnectionString(conn);
  ASSERT_FALSE(badTLS);
  EXPECT_EQ(badTLS.error().message(), "无法解析 OceanBase MySQL 连接字符串。");
}

TEST(Quoting, DoublesTheEnginesQuoteCharacter) {
  using domain::Engine;
  // Only the engine's own quote character is doubled; the other kind passes through unchanged. For
  // KingbaseES, a name of two double quotes becomes six: each is doubled, and one is added at
  // either end.
  EXPECT_EQ(domain::quoteIdentifier(Engine::oceanBase, "a`b\"c"), "`a``b\"c`");
  EXPECT_EQ(domain::quoteIdentifier(Engine::openGauss, "a\"b`c"), "\"a\"\"b`c\"");
  EXPECT_EQ(domain::quoteIdentifier(Engine::kingbaseES, "\"\""), "\"\"\"\"\"\"");
  EXPECT_EQ(domain::quoteIdentifier(Engine::kingbaseES, ""), "\"\"");

  // Building names needs no server, so the first argument can be null. With an empty schema
  // OceanBase falls back to the adapter's database, here shop, and leaves out the prefix if that
  // is empty too. openGauss writes the bare table name and does not use app as a prefix.
  Adapter ocean(nullptr, Engine::oceanBase, "shop");
  EXPECT_EQ(ocean.Qualified("", "t"), "`shop`.`t`");
  EXPECT_EQ(ocean.Qualified("s`x", "t"), "`s``x`.`t`");
  Adapter oceanNoDatabase(nullptr, Engine::oceanBase, "");
  EXPECT_EQ(oceanNoDatabase.Qualified("", "t"), "`t`");
  Adapter gauss(nullptr, Engine::openGauss, "app");
  EXPECT_EQ(gauss.Qualified("", "t"), "\"t\"");
  EXPECT_EQ(gauss.Qualified("public", "a\"b"), "\"public\".\"a\"\"b\"");
  EXPECT_EQ(gauss.Quote("x"), "\"x\"");
}

TEST(AdapterInfo, JSONKeysInTheirOrder) {
  // The values are positional, so they depend on the declaration order of Info. The engine is an
  // enum here but is written as its name, KingbaseES.
  Info info{domain::Engine::kingbaseES, "KingbaseES V008R030C011", "mysql", "app", "public", "postgresql", "system"};
  EXPECT_EQ(
      json::encodeRecord(info),
      "{\"engine\":\"KingbaseES\",\"version\":\"KingbaseES V008R030C011\",\"mode\":\"mysql\",\"database\":\"app\","
      "\"schema\":\"public\",\"protocol\":\"postgresql\",\"user\":\"system\"}");
}

}  // namespace
}  // namespace velk::database
