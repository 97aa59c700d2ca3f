// The SQL access layer's PostgreSQL-protocol connection against the real
// test server: type names and texts of results, arguments, affected rows,
// transactions and cancellation.
#include <chrono>
#include <cmath>
#include <limits>

#include <unistd.h>

#include <gtest/gtest.h>

#include "database/pg_conn.h"
#include "pgwire/errors.h"
#include "support/test_env.h"

namespace velk::database {
namespace {

using velk::testing::requireEnv;
using namespace std::chrono_literals;

// Picks one of two listeners: the TLS port with full certificate verification, or the plain port
// with TLS switched off. User, password and database are the same for both, so a test changes
// nothing but the transport.
PgSettings settings(bool tlsServer = false) {
  PgSettings s;
  s.host = requireEnv("VELK_TEST_HOST");
  std::string port = requireEnv(tlsServer ? "VELK_TEST_PG_PORT" : "VELK_TEST_PG_PLAIN_PORT");
  // An empty port variable becomes port 0, because std::stoi would throw on an empty string.
  s.port = static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port));
  s.user = requireEnv("VELK_TEST_PG_SCRAM_USER");
  s.password = requireEnv("VELK_TEST_PG_SCRAM_PASSWORD");
  s.database = requireEnv("VELK_TEST_PG_DATABASE");
  s.sslMode = tlsServer ? pgwire::SslMode::verifyFull : pgwire::SslMode::disable;
  s.caFile = requireEnv("VELK_TEST_TLS_CA");
  return s;
}

// The deadline starts when this is called, so a call made per statement gives that statement its
// own ten seconds instead of a share of one budget.
Context tenSeconds() { return Context().withTimeout(10s); }

// A failed connect is recorded with EXPECT and returned as nullptr, since ASSERT cannot be used in
// a function that returns a value. Callers have to check the pointer before using it.
std::unique_ptr<Conn> open(const PgSettings& s) {
  auto conn = openPgConn(tenSeconds(), s);
  EXPECT_TRUE(conn) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

TEST(PgConnTypes, ColumnTypeNamesAndTexts) {
  struct Case {
    const char* expr;
    const char* type;
    // nullopt expects SQL NULL, which the loop checks through isNull and keeps apart from an empty
    // text.
    std::optional<std::string> text;
  };
  // Several texts differ from the input because the server normalises them: char(4) pads 'ab' to
  // four characters, jsonb sorts its keys while json keeps the spacing, and the uuid comes back in
  // lower case. The timestamptz row expects a UTC session: 05:04:05.12+02 is two hours ahead, so
  // it reads 03:04:05.12+00.
  const Case cases[] = {
      {"CAST(-32768 AS int2)", "INT2", "-32768"},
      {"CAST(2147483647 AS int4)", "INT4", "2147483647"},
      {"CAST(-9223372036854775808 AS int8)", "INT8", "-9223372036854775808"},
      {"CAST(NULL AS int4)", "INT4", std::nullopt},
      {"CAST('12345678901234567890.123456789' AS numeric)", "NUMERIC", "12345678901234567890.123456789"},
      {"CAST('NaN' AS numeric)", "NUMERIC", "NaN"},
      {"CAST(0.1 AS float4)", "FLOAT4", "0.1"},
      {"CAST(0.1 AS float8)", "FLOAT8", "0.1"},
      {"CAST(1e-7 AS float8)", "FLOAT8", "1e-07"},
      {"CAST(0.30000000000000004 AS float8)", "FLOAT8", "0.30000000000000004"},
      {"CAST('NaN' AS float8)", "FLOAT8", "NaN"},
      {"CAST('Infinity' AS float8)", "FLOAT8", "Infinity"},
      {"CAST('-Infinity' AS float4)", "FLOAT4", "-Infinity"},
      {"CAST('h\xc3\xa9llo' AS text)", "TEXT", "h\xc3\xa9llo"},
      {"CAST('ab' AS varchar(5))", "VARCHAR", "ab"},
      {"CAST('ab' AS char(4))", "BPCHAR", "ab  "},
      {"CAST('x' AS \"char\")", "CHAR", "x"},
      {"CAST('abc' AS name)", "NAME", "abc"},
      {"CAST(42 AS oid)", "OID", "42"},
      {"CAST('\\x00ff' AS bytea)", "BYTEA", "\\x00ff"},
      {"true", "BOOL", "t"},
      {"CAST('2024-01-02' AS date)", "DATE", "2024-01-02"},
      {"CAST('10:00' AS time)", "TIME", "10:00:00"},
      {"CAST('10:00:00.5+02' AS timetz)", "TIMETZ", "10:00:00.5+02"},
      {"CAST('2024-01-02 03:04:05.120' AS timestamp)", "TIMESTAMP", "2024-01-02 03:04:05.12"},
      {"CAST('2024-01-02 05:04:05.12+02' AS timestamptz)", "TIMESTAMPTZ", "2024-01-02 03:04:05.12+00"},
      {"CAST('1 year 2 mons 3 days 04:05:06' AS interval)", "INTERVAL", "1 year 2 mons 3 days 04:05:06"},
      {"CAST('A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11' AS uuid)", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"CAST('{\"b\":1,  \"a\":2}' AS json)", "JSON", "{\"b\":1,  \"a\":2}"},
      {"CAST('{\"b\":1,  \"a\":[2]}' AS jsonb)", "JSONB", "{\"a\": [2], \"b\": 1}"},
      {"CAST('<a/>' AS xml)", "XML", "<a/>"},
      {"CAST(B'0101' AS bit(4))", "BIT", "0101"},
      {"CAST(B'101' AS varbit)", "VARBIT", "101"},
      {"CAST('192.168.0.1/24' AS inet)", "INET", "192.168.0.1/24"},
      {"CAST('10.0.0.0/8' AS cidr)", "CIDR", "10.0.0.0/8"},
      {"CAST('08:00:2b:01:02:03' AS macaddr)", "MACADDR", "08:00:2b:01:02:03"},
      {"ARRAY[1, 2, NULL]::int4[]", "_INT4", "{1,2,NULL}"},
      {"ARRAY['a b', 'c']::text[]", "_TEXT", "{\"a b\",c}"},
      {"ARRAY[[1.5], [2]]::numeric[]", "_NUMERIC", "{{1.5},{2}}"},
      {"ARRAY['2024-01-02']::date[]", "_DATE", "{2024-01-02}"},
      {"CAST('sad' AS pg_temp.velk_mood)", "", "sad"},  // a type the client does not know
  };
  auto conn = open(settings());
  ASSERT_TRUE(conn);
  // The enum lives in the session's temporary schema, so it has to be created on the same
  // connection that selects it, and it disappears with that connection. The server assigns its
  // type number at creation, which is why the last case expects an empty type name with the text
  // still intact.
  ASSERT_TRUE(conn->exec(tenSeconds(), "CREATE TYPE pg_temp.velk_mood AS ENUM ('sad', 'ok')", {}));
  for (const Case& c : cases) {
    // Names the failing expression, since all cases share the assertions below.
    SCOPED_TRACE(c.expr);
    auto r = conn->query(tenSeconds(), std::string("SELECT ") + c.expr + " AS v", {});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->columnCount(), 1u);
    EXPECT_EQ(r->columns()[0].name, "v");
    EXPECT_EQ(r->columns()[0].databaseType, c.type);
    ASSERT_EQ(r->rowCount(), 1u);
    if (c.text) {
      // Checked before the text so that an unexpected NULL is reported as NULL and not as a text
      // mismatch.
      ASSERT_FALSE(r->isNull(0, 0));
      EXPECT_EQ(r->text(0, 0), *c.text);
    } else {
      EXPECT_TRUE(r->isNull(0, 0));
    }
  }
}

TEST(PgConnArgs, EveryArgumentKindReachesTheServer) {
  // The same arguments and expected texts are used with binaryParameters off and on, so the
  // setting may change how bytes travel but not what the server receives.
  for (bool binaryBytes : {false, true}) {
    SCOPED_TRACE(binaryBytes ? "binary byte arguments" : "text byte arguments");
    PgSettings s = settings();
    s.binaryParameters = binaryBytes;
    auto conn = open(s);
    ASSERT_TRUE(conn);
    // The values sit at the edges of each kind. The largest uint64 does not fit int8, so the query
    // casts it to numeric. The byte string is built with an explicit length of 4 because its first
    // byte is NUL: the bytes are 00, ff, a backslash (5c) and x (78), hence the expected
    // \x00ff5c78.
    const SqlArg args[] = {
        SqlArg::ofInt(std::numeric_limits<std::int64_t>::min()),
        SqlArg::ofUint(std::numeric_limits<std::uint64_t>::max()),
        SqlArg::ofDouble(0.1),
        SqlArg::ofDouble(std::nan("")),
        SqlArg::ofDouble(-std::numeric_limits<double>::infinity()),
        SqlArg::ofBool(true),
        SqlArg::ofText("it's \"quoted\" $1"),
        SqlArg::ofBytes(std::string("\x00\xff\\x", 4)),
        SqlArg::null(),
        SqlArg::ofText("untyped"),
    };
    auto r = conn->query(tenSeconds(),
                         "SELECT $1::int8, $2::numeric, $3::float8, $4::float8, $5::float8, $6::bool, $7::text, "
                         "$8::bytea, $9::int4, $10",
                         args);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->rowCount(), 1u);
    // Covers the first eight columns, and the loop takes its length from this array. Column 8 is
    // the NULL and column 9 the parameter without a cast, and both need a different check.
    const char* expected[] = {"-9223372036854775808", "18446744073709551615", "0.1", "NaN", "-Infinity", "t",
                              "it's \"quoted\" $1",   "\\x00ff5c78"};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(r->text(0, i), expected[i]) << i;
    EXPECT_TRUE(r->isNull(0, 8));
    EXPECT_EQ(r->text(0, 9), "untyped");
    // $10 has no cast in the statement, so the server chooses its type, and PostgreSQL settles on
    // text for such a parameter in a select list.
    EXPECT_EQ(r->columns()[9].databaseType, "TEXT");
  }
}

TEST(PgConnExec, AffectedRowsOfEachStatement) {
  auto conn = open(settings());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(tenSeconds(), "CREATE TEMP TABLE t (id int PRIMARY KEY, v text)", {}));
  struct Case {
    const char* sql;
    std::int64_t rows;
  };
  // The order matters, because each count depends on the rows the earlier statements left. Three
  // rows go in, id > 1 matches two, id <> 2 deletes rows 1 and 3, the insert of id 2 then
  // conflicts and counts 0, and the last delete finds the one remaining row.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')", 3},
      {"UPDATE t SET v = 'x' WHERE id > 1", 2},
      {"UPDATE t SET v = 'y' WHERE id > 99", 0},
      {"DELETE FROM t WHERE id <> 2", 2},
      {"INSERT INTO t VALUES (2, 'z') ON CONFLICT (id) DO NOTHING", 0},
      {"DELETE FROM t", 1},
  };
  for (const Case& c : cases) {
    auto n = conn->exec(tenSeconds(), c.sql, {});
    ASSERT_TRUE(n) << c.sql << ": " << n.error().message();
    EXPECT_EQ(*n, c.rows) << c.sql;
  }
  // The same count has to come back when the statement carries arguments. The table is empty by
  // now, so id 7 cannot collide.
  const SqlArg args[] = {SqlArg::ofInt(7), SqlArg::ofText("seven")};
  auto n = conn->exec(tenSeconds(), "INSERT INTO t VALUES ($1, $2)", args);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
}

TEST(PgConnTx, ReadOnlyRepeatableReadRefusesWrites) {
  auto conn = open(settings());
  ASSERT_TRUE(conn);
  // A real table: read-only transactions still write temporary ones.
  const std::string table = "velk_pg_tx_" + std::to_string(::getpid());
  // The process id in the name keeps test processes that run at the same time on one server apart.
  ASSERT_TRUE(conn->exec(tenSeconds(), "CREATE TABLE " + table + " (id int)", {}));
  // Drops the table even when an ASSERT leaves the test early. It is declared after conn and holds
  // a reference to it, so it is destroyed first, while the connection is still open. The result is
  // discarded because a destructor has no way to report it.
  struct DropAtEnd {
    Conn& conn;
    std::string table;
    ~DropAtEnd() { (void)conn.exec(Context().withTimeout(10s), "DROP TABLE IF EXISTS " + table, {}); }
  } drop{*conn, table};

  ASSERT_TRUE(conn->begin(tenSeconds(), {Isolation::repeatableRead, true}));
  // Asks the server for its own view of the transaction, which shows that both options were really
  // sent with begin.
  auto level = conn->query(tenSeconds(),
                           "SELECT current_setting('transaction_isolation'), "
                           "current_setting('transaction_read_only')",
                           {});
  ASSERT_TRUE(level) << level.error().message();
  EXPECT_EQ(level->text(0, 0), "repeatable read");
  EXPECT_EQ(level->text(0, 1), "on");
  auto write = conn->exec(tenSeconds(), "INSERT INTO " + table + " VALUES (1)", {});
  ASSERT_FALSE(write);
  // The server's error is looked up inside the returned one, and its detail carries the SQLSTATE.
  // 25006 is PostgreSQL's code for a write in a read-only transaction, so a failure for another
  // reason does not pass.
  const Error* server = findError(write.error(), pgwire::errServer);
  ASSERT_NE(server, nullptr) << write.error().message();
  EXPECT_EQ(server->detail(), "25006");
  // The failed transaction cannot be committed; saying so is the only honest answer.
  EXPECT_FALSE(conn->commit(tenSeconds()));
  // A refused commit ends the transaction but not the session. The next begin on the same
  // connection depends on that.
  EXPECT_FALSE(conn->broken());

  // Row 1 is committed under serializable isolation, then row 2 is rolled back under default
  // options. The final count of 1 therefore checks both endings at once.
  ASSERT_TRUE(conn->begin(tenSeconds(), {Isolation::serializable, false}));
  auto inTx = conn->query(tenSeconds(), "SELECT current_setting('transaction_isolation')", {});
  ASSERT_TRUE(inTx);
  EXPECT_EQ(inTx->text(0, 0), "serializable");
  ASSERT_TRUE(conn->exec(tenSeconds(), "INSERT INTO " + table + " VALUES (1)", {}));
  ASSERT_TRUE(conn->commit(tenSeconds()));
  ASSERT_TRUE(conn->begin(tenSeconds(), {}));
  ASSERT_TRUE(conn->exec(tenSeconds(), "INSERT INTO " + table + " VALUES (2)", {}));
  ASSERT_TRUE(conn->rollback(tenSeconds()));
  auto rows = conn->query(tenSeconds(), "SELECT count(*) FROM " + table, {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->text(0, 0), "1");
}

TEST(PgConnQuery, NulInQueryTextIsRefusedBeforeSending) {
  auto conn = open(settings());
  ASSERT_TRUE(conn);
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of the literal. As a plain C string it would end at the
  // NUL, and the harmless "SELECT 1" would be sent and succeed.
  EXPECT_FALSE(conn->query(tenSeconds(), "SELECT 1\0; DROP TABLE x"sv, {}));
  // A NUL at the very end counts too: this view is nine characters long, not eight.
  EXPECT_FALSE(conn->exec(tenSeconds(), "SELECT 1\0"sv, {}));
  // A refusal before sending leaves the protocol state untouched, so the connection stays usable,
  // as the query after it confirms.
  EXPECT_FALSE(conn->broken());
  EXPECT_TRUE(conn->query(tenSeconds(), "SELECT 1", {}));
}

TEST(PgConnQuery, LargeResultComesBackWholeAndInOrder) {
  // Runs over the TLS listener, so the large result also passes through the encrypted stream.
  auto conn = open(settings(true));
  ASSERT_TRUE(conn);
  auto r = conn->query(tenSeconds(), "SELECT g, repeat('x', g % 50) FROM generate_series(1, 100000) g ORDER BY g", {});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rowCount(), 100000u);
  // Samples every 9973rd row, from 0 to 99730. ORDER BY makes row i hold g = i + 1, so row 9973
  // has the text "9974" and a filler of 9974 % 50 = 24 characters.
  for (std::size_t i = 0; i < r->rowCount(); i += 9973) {
    EXPECT_EQ(r->text(i, 0), std::to_string(i + 1));
    EXPECT_EQ(r->text(i, 1).size(), (i + 1) % 50);
  }
  // The sampling stops at row 99730, so the last row is checked on its own to catch a cut-off
  // tail.
  EXPECT_EQ(r->text(99999, 0), "100000");
}

TEST(PgConnQuery, DeadlineCancelsALongStatement) {
  auto conn = open(settings(true));
  ASSERT_TRUE(conn);
  auto start = SteadyClock::now();
  // The statement would sleep for 20 seconds against a 400 ms deadline, so returning within one
  // second means the call did not wait for the statement to finish.
  auto r = conn->exec(Context().withTimeout(400ms), "SELECT pg_sleep(20)", {});
  EXPECT_LT(SteadyClock::now() - start, 1s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errDeadlineExceeded)) << r.error().message();
  // Running out of time must leave the connection in step with the server, not merely abandoned
  // halfway through an answer.
  EXPECT_FALSE(conn->broken());
}

TEST(PgConnOpen, ThroughAPoolAndItsRefusals) {
  auto pool = Pool::create(pgConnector(settings(true)));
  ASSERT_TRUE(pool->ping(tenSeconds()));
  // A query that matches nothing succeeds on the server, and queryRow turns the empty result into
  // errNoRows so that a caller cannot mistake it for a row.
  auto none = pool->queryRow(tenSeconds(), "SELECT 1 WHERE false");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isError(none.error(), errNoRows));
  auto one = pool->queryRow(tenSeconds(), "SELECT $1::int + 1", std::vector<SqlArg>{SqlArg::ofInt(1)});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->text(0, 0), "2");
  pool->close();

  // What the adapter reacts to: a KingbaseES server without TLS, a wrong password.
  PgSettings plain = settings();
  // Overrides the disabled TLS of the plain settings while keeping the plain port. The connect has
  // to fail with a distinct error and not fall back to an unencrypted session.
  plain.sslMode = pgwire::SslMode::require;
  auto noTls = openPgConn(tenSeconds(), plain);
  ASSERT_FALSE(noTls);
  EXPECT_TRUE(isError(noTls.error(), pgwire::errTLSUnsupported)) << noTls.error().message();

  PgSettings wrong = settings(true);
  wrong.password = "velk-not-the-password";
  auto refused = openPgConn(tenSeconds(), wrong);
  ASSERT_FALSE(refused);
  // Checked before the next line dereferences the same lookup. 28P01 is PostgreSQL's code for a
  // wrong password.
  ASSERT_NE(findError(refused.error(), pgwire::errServer), nullptr);
  EXPECT_EQ(findError(refused.error(), pgwire::errServer)->detail(), "28P01");
  // Connection errors may end up in front of users or in logs, so the password that was tried must
  // not appear in the message.
  EXPECT_EQ(refused.error().message().find(wrong.password), std::string::npos);
}

TEST(PgConnBatch, PipelinedInATransactionWithCountsArgumentsAndTheFailingIndex) {
  auto pool = Pool::create(pgConnector(settings()));
  // Everything runs on one transaction, because a temporary table is visible to the session that
  // created it and to no other.
  auto tx = pool->begin(tenSeconds(), {});
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->exec(tenSeconds(), "CREATE TEMP TABLE batched (id int8 PRIMARY KEY, t text, b bytea, f float8)"));
  std::vector<std::vector<SqlArg>> args;
  // Ids run from 1 to 300, and every third text is NULL, which makes exactly 100 NULL rows for the
  // UPDATE below. The two-byte value starts with NUL, hence the explicit length.
  for (int i = 1; i <= 300; ++i)
    args.push_back({SqlArg::ofInt(i), i % 3 == 0 ? SqlArg::null() : SqlArg::ofText("t" + std::to_string(i)),
                    SqlArg::ofBytes(std::string("\0\xff", 2)), SqlArg::ofDouble(0.5)});
  const std::string insert = "INSERT INTO batched VALUES ($1, $2, $3, $4)";
  std::vector<BatchStatement> batch;
  for (const auto& a : args) batch.push_back({insert, a});
  const SqlArg none[] = {SqlArg::ofInt(1000)};
  // Statement 300 of the batch, counted from zero. It depends on the inserts before it having run,
  // and it touches the 100 rows with a NULL text. Statement 301 deletes ids above 1000, of which
  // there are none.
  batch.push_back({"UPDATE batched SET f = 1 WHERE t IS NULL", {}});
  batch.push_back({"DELETE FROM batched WHERE id > $1", none});
  BatchOutcome done = (*tx)->execBatch(tenSeconds(), batch);
  ASSERT_FALSE(done.failure) << done.failure->message();
  ASSERT_EQ(done.affected.size(), 302u);
  EXPECT_EQ(done.affected[0], 1);
  EXPECT_EQ(done.affected[300], 100);
  EXPECT_EQ(done.affected[301], 0);
  // The sum is 200 rows at 0.5 plus 100 rows at 1, which gives 200. max(t) compares text, so "t98"
  // beats "t299", and "t99" does not exist because 99 is a multiple of three.
  auto row = (*tx)->queryRow(tenSeconds(), "SELECT count(*), sum(f), min(encode(b, 'hex')), max(t) FROM batched");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->text(0, 0), "300");
  EXPECT_EQ(row->text(0, 1), "200");
  EXPECT_EQ(row->text(0, 2), "00ff");
  EXPECT_EQ(row->text(0, 3), "t98");

  // A duplicate key in the middle: the index and the error a single exec gives.
  std::vector<BatchStatement> failing(batch.begin() + 290, batch.begin() + 300);
  // The copied range holds the inserts of ids 291 to 300, which already exist. With the UPDATE in
  // front, statement 0 succeeds on 300 rows and statement 1 hits the duplicate key.
  failing.insert(failing.begin(), {"UPDATE batched SET f = 2", {}});
  BatchOutcome bad = (*tx)->execBatch(tenSeconds(), failing);
  ASSERT_TRUE(bad.failure);
  // The number of counts doubles as the index of the failing statement: one count means that
  // statement 1 failed. 23505 is the code for a unique violation.
  ASSERT_EQ(bad.affected.size(), 1u);
  EXPECT_EQ(bad.affected[0], 300);
  ASSERT_TRUE(isError(*bad.failure, pgwire::errServer));
  EXPECT_EQ(findError(*bad.failure, pgwire::errServer)->detail(), "23505");
  ASSERT_TRUE((*tx)->rollback(tenSeconds()));
  auto again = pool->begin(tenSeconds(), {});
  ASSERT_TRUE(again) << again.error().message();
  // The rollback removed the first table together with its rows, so it has to be created again.
  ASSERT_TRUE(
      (*again)->exec(tenSeconds(), "CREATE TEMP TABLE batched (id int8 PRIMARY KEY, t text, b bytea, f float8)"));
  // A NUL in a later statement's text: those before it still run.
  const std::vector<BatchStatement> nul = {{"SELECT 1", {}}, {std::string_view("SELECT \0", 8), {}}};
  // The second text is eight characters long including its NUL and is refused by the client. The
  // transaction is not aborted by that, otherwise the insert that follows would fail.
  BatchOutcome refused = (*again)->execBatch(tenSeconds(), nul);
  EXPECT_EQ(refused.affected.size(), 1u);
  EXPECT_TRUE(refused.failure);
  ASSERT_TRUE((*again)->exec(tenSeconds(), insert, args[290]));
  // args[290] is the row with id 291, the one the batch failed on. Inserting it twice on its own
  // repeats the same violation, so the two messages can be compared word for word.
  auto single = (*again)->exec(tenSeconds(), insert, args[290]);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), bad.failure->message());
  ASSERT_TRUE((*again)->rollback(tenSeconds()));
}

}  // namespace
}  // namespace velk::database
