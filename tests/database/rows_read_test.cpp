// Reading pages of rows from the test servers: MariaDB for OceanBase,
// PostgreSQL for openGauss and KingbaseES. Every value of a row is checked
// in its wire form, through the real drivers, projections and catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "database/connection_strings.h"
#include "database/rows.h"

namespace velk::database {
namespace {

Context tenSeconds() { return Context().withTimeout(std::chrono::seconds(10)); }

// The JSON of each row, keys in byte order.
std::vector<std::string> rowsJSON(const domain::RowPage& rows) {
  std::vector<std::string> out;
  // emplace_back returns the new empty string, and the row is appended straight into it.
  for (std::size_t r = 0; r < rows.size(); ++r) rows.appendRowJSON(out.emplace_back(), r);
  return out;
}

// Statements that reach the server, and transactions begun on the pool.
// `failInTx` makes statements inside a transaction that contain it fail;
// `failCommit` makes commits fail after committing.
struct Log {
  // Pool and transaction write to the same list, so it shows the order of statements across both.
  // A text is stored before its call, which means that failed statements appear as well.
  std::vector<std::string> statements;
  // Keeps the options and not just a number, so that tests can check isolation and read-only mode.
  std::vector<TxOptions> begins;
  int commits = 0;
  int rollbacks = 0;
  // Empty switches the failure off.
  std::string failInTx;
  bool failCommit = false;
};

// Wraps a real transaction and passes its calls on, so results still come from the server. The log
// is shared with the pool that began it and outlives the transaction, which lets a test count
// commits and rollbacks afterwards.
class RecordingTx final : public Tx {
 public:
  RecordingTx(std::unique_ptr<Tx> inner, std::shared_ptr<Log> log) : inner_(std::move(inner)), log_(std::move(log)) {}
  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    log_->statements.emplace_back(sql);
    // The emptiness check comes first because an empty text is found in any statement. A matching
    // statement is logged but not sent, so the real transaction stays healthy and can still be
    // rolled back.
    if (!log_->failInTx.empty() && sql.find(log_->failInTx) != std::string_view::npos) {
      return fail("injected statement failure");
    }
    return inner_->query(ctx, sql, args);
  }
  // Logged like a query, but failInTx has no effect here.
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    log_->statements.emplace_back(sql);
    return inner_->exec(ctx, sql, args);
  }
  Status commit(const Context& ctx) override {
    // Counted before the attempt, so a commit that fails is included in the number.
    ++log_->commits;
    Status done = inner_->commit(ctx);
    // The real commit runs first and frees the connection, and the failure is reported on top of
    // it. A genuine commit error is returned unchanged.
    if (done && log_->failCommit) return fail("injected commit failure");
    return done;
  }
  Status rollback(const Context& ctx) override {
    ++log_->rollbacks;
    return inner_->rollback(ctx);
  }

 private:
  std::unique_ptr<Tx> inner_;
  std::shared_ptr<Log> log_;
};

// Stands in for the pool inside an adapter, so the reader under test runs its normal path against
// the real server while its queries and transactions are noted.
class RecordingPool final : public Pool {
 public:
  RecordingPool(std::shared_ptr<Pool> inner, std::shared_ptr<Log> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    log_->statements.emplace_back(sql);
    return inner_->query(ctx, sql, args);
  }
  // Left out of the log on purpose of the checks on it: statements run directly through the pool's
  // exec do not show up in log_->statements.
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    return inner_->exec(ctx, sql, args);
  }
  Status ping(const Context& ctx) override { return inner_->ping(ctx); }
  Result<std::unique_ptr<Tx>> begin(const Context& ctx, const TxOptions& options) override {
    // Noted before the pool is asked, so an attempt that fails to begin counts too.
    log_->begins.push_back(options);
    auto tx = inner_->begin(ctx, options);
    if (!tx) return tx;
    // The wrapper shares the log with this pool, which is how statements inside the transaction
    // reach the same list.
    return std::unique_ptr<Tx>(std::make_unique<RecordingTx>(std::move(*tx), log_));
  }
  void close() override { inner_->close(); }
  int openCount() const override { return inner_->openCount(); }
  int maxOpenSeen() const override { return inner_->maxOpenSeen(); }

 private:
  std::shared_ptr<Pool> inner_;
  std::shared_ptr<Log> log_;
};

// An adapter whose pool records what it is asked.
std::unique_ptr<Adapter> recordingAdapter(const domain::Connection& connection, const std::string& password,
                                          std::shared_ptr<Log> log) {
  auto ds = connectionDSN(password, connection.databases.empty() ? "" : connection.databases.front(), connection);
  if (!ds) {
    // Recorded without ASSERT because the function returns a value. The nullptr makes the caller
    // stop.
    ADD_FAILURE() << ds.error().message();
    return nullptr;
  }
  // The driver named by the parsed connection decides which protocol the pool speaks. Everything
  // above the connector is the same for both.
  Connector connector = ds->driver == Driver::mysql ? mysqlConnector(ds->mysql) : pgConnector(ds->pg);
  auto pool = std::make_shared<RecordingPool>(Pool::create(std::move(connector)), std::move(log));
  return std::make_unique<Adapter>(std::move(pool), ds->engine, connection.databases.front());
}

// Stops at the first failing statement, as later ones build on it. The ASSERT leaves this helper
// and not the test that called it, so the test goes on with a recorded failure.
void run(Adapter& adapter, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    auto done = adapter.ExecContext(tenSeconds(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
}

// ---- MariaDB (OceanBase) ----

class MariaDBRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh log per test, so counts and statements start from nothing.
    log_ = std::make_shared<Log>();
    adapter_ = recordingAdapter(testing::mariaConnection(), testing::mariaPassword(), log_);
    // A fatal failure here keeps the test body from running, so the tests can use adapter_ without
    // checking it.
    ASSERT_NE(adapter_, nullptr);
  }
  std::shared_ptr<Log> log_;
  std::unique_ptr<Adapter> adapter_;
};

TEST_F(MariaDBRows, EveryValueInItsWireForm) {
  // The table is dropped at the start and not at the end, so leftovers of an earlier run do not
  // matter.
  run(*adapter_,
      {
          "DROP TABLE IF EXISTS rows_wire",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
          "CREATE TABLE rows_wire (id INT PRIMARY KEY, big BIGINT, ubig BIGINT UNSIGNED, f FLOAT, d DOUBLE, "
          "dt DATE, tm TIME(3), dtm DATETIME(6), ts TIMESTAMP(3) NULL, vb VARBINARY(8), bl BLOB, b BIT(4), "
          "b64 BIT(64), g GEOMETRY, tx VARCHAR(20), dec1 DECIMAL(10,2), y YEAR, e ENUM('x','y'))",
          // Inserted out of key order: the page comes back in key order.
          "INSERT INTO rows_wire (id, big, ubig, f, d) VALUES (3, -9007199254740992, 0, -0.5, 1e300)",
          "INSERT INTO rows_wire VALUES (1, 9007199254740991, 18446744073709551615, 0.1, 0.1, '2024-01-02', "
          "'10:00:00', '2024-01-02 03:04:05.12', '2024-01-02 03:04:05.120', x'00ff', x'', b'0101', "
          "b'1111111111111111111111111111111111111111111111111111111111111111', ST_GeomFromText('POINT(1 2)'), "
          "'h\xC3\xA9llo', 1.5, 2024, 'y')",
          // A FLOAT needing more than six digits keeps its exact 32-bit value.
          "INSERT INTO rows_wire (id, big, ubig, f) VALUES (2, 9007199254740992, 9007199254740991, 16777215)",
          "SET STATEMENT sql_mode='' FOR INSERT INTO rows_wire (id, ts) VALUES (4, '0000-00-00 00:00:00')",
      });
  // The empty schema falls back to the connection's database, which shows up as `velk_test` in the
  // statement checked below.
  auto rows = Rows(tenSeconds(), *adapter_, "", "rows_wire", 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  // Integers turn into strings beyond 9007199254740991, the largest value that a double-based JSON
  // reader keeps exact, and this holds for both signs and for unsigned columns. Bits carry a
  // prefix before their base64: b'0101' is the byte 05, hence "b64:BQ==". Other bytes are plain
  // base64, so x'00ff' is "AP8=", while an empty blob is "" and not null. FLOAT 0.1 is widened to
  // 0.10000000149011612, its exact 32-bit value. The zero timestamp stays text because it is no
  // real date.
  const std::vector<std::string> want = {
      R"({"b":"b64:BQ==","b64":"b64://////////8=","big":9007199254740991,"bl":"","d":0.1,"dec1":"1.50",)"
      R"("dt":"2024-01-02","dtm":"2024-01-02 03:04:05.120000","e":"y","f":0.10000000149011612,)"
      R"("g":"AAAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA==","id":1,"tm":"10:00:00.000","ts":"2024-01-02T03:04:05.12Z",)"
      R"("tx":"héllo","ubig":"18446744073709551615","vb":"AP8=","y":2024})",
      R"({"b":null,"b64":null,"big":"9007199254740992","bl":null,"d":null,"dec1":null,"dt":null,"dtm":null,)"
      R"("e":null,"f":16777215,"g":null,"id":2,"tm":null,"ts":null,"tx":null,"ubig":9007199254740991,"vb":null,"y":null})",
      R"({"b":null,"b64":null,"big":"-9007199254740992","bl":null,"d":1e+300,"dec1":null,"dt":null,"dtm":null,)"
      R"("e":null,"f":-0.5,"g":null,"id":3,"tm":null,"ts":null,"tx":null,"ubig":0,"vb":null,"y":null})",
      R"({"b":null,"b64":null,"big":null,"bl":null,"d":null,"dec1":null,"dt":null,"dtm":null,)"
      R"("e":null,"f":null,"g":null,"id":4,"tm":null,"ts":"0000-00-00 00:00:00.000","tx":null,"ubig":null,)"
      R"("vb":null,"y":null})",
  };
  EXPECT_EQ(rowsJSON(*rows), want);
  // The page is the last statement, so nothing was read after it, and a table without follow-up
  // reads needs no transaction.
  EXPECT_EQ(log_->statements.back(), "SELECT * FROM `velk_test`.`rows_wire` ORDER BY `id` LIMIT ? OFFSET ?");
  EXPECT_TRUE(log_->begins.empty());
}

TEST_F(MariaDBRows, CompositeKeyOrderAndPaging) {
  // The unique key is declared before the primary one, and the primary key lists b before a, the
  // reverse of the columns. An order taken from the wrong index or from the column list would
  // show.
  run(*adapter_, {
                     "DROP TABLE IF EXISTS rows_paged",
                     "CREATE TABLE rows_paged (a INT, b INT, v VARCHAR(4), UNIQUE KEY by_v (v), PRIMARY KEY (b, a))",
                     "INSERT INTO rows_paged VALUES (2, 1, 'p'), (1, 2, 'q'), (1, 1, 'r'), (3, 0, 's')",
                 });
  // 100001 is the largest limit accepted; the next test has 100002 refused.
  auto all = Rows(tenSeconds(), *adapter_, "velk_test", "rows_paged", 100001, 0);
  ASSERT_TRUE(all) << all.error().message();
  // Sorted by b and then a, the pairs (a, b) are (3,0), (1,1), (2,1), (1,2).
  EXPECT_EQ(rowsJSON(*all), (std::vector<std::string>{R"({"a":3,"b":0,"v":"s"})", R"({"a":1,"b":1,"v":"r"})",
                                                      R"({"a":2,"b":1,"v":"p"})", R"({"a":1,"b":2,"v":"q"})"}));
  EXPECT_EQ(log_->statements.back(), "SELECT * FROM `velk_test`.`rows_paged` ORDER BY `b`, `a` LIMIT ? OFFSET ?");
  // Offset 1 skips the row 's', and limit 2 takes 'r' and 'p' from the same order.
  auto page = Rows(tenSeconds(), *adapter_, "", "rows_paged", 2, 1);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(rowsJSON(*page), (std::vector<std::string>{R"({"a":1,"b":1,"v":"r"})", R"({"a":2,"b":1,"v":"p"})"}));
  // An offset beyond the last row is a valid request and gives an empty page, not an error.
  auto past = Rows(tenSeconds(), *adapter_, "", "rows_paged", 2, 10);
  ASSERT_TRUE(past) << past.error().message();
  EXPECT_TRUE(past->empty());
}

TEST_F(MariaDBRows, LimitsAndOffsetsOutOfRangeAreRefusedBeforeAnyQuery) {
  // Pairs of limit and offset just outside the range: a limit of zero, one above the maximum, a
  // negative offset and a negative limit.
  const std::pair<std::int64_t, std::int64_t> refused[] = {{0, 0}, {100002, 0}, {1, -1}, {-5, 0}};
  for (const auto& [limit, offset] : refused) {
    // The table does not exist, so a check made after the lookup would return a different error.
    auto rows = Rows(tenSeconds(), *adapter_, "", "no_such_table", limit, offset);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "分页行数或偏移量超出允许范围。");
    EXPECT_TRUE(isError(rows.error(), errRowPageRange));
  }
  EXPECT_TRUE(log_->statements.empty());
  // With a limit inside the range, the same call gets as far as looking for the table and fails
  // there instead.
  auto missing = Rows(tenSeconds(), *adapter_, "", "no_such_table", 100001, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isError(missing.error(), errNoRows)) << missing.error().message();
}

// ---- PostgreSQL (openGauss, KingbaseES) ----

// KingbaseES: PostgreSQL answers its catalog queries as they are.
class PostgresRows : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<Log>();
    adapter_ = recordingAdapter(testing::pgConnection("KingbaseES", true), testing::pgPassword(), log_);
    ASSERT_NE(adapter_, nullptr);
    // A schema per test: ctest runs the tests side by side.
    for (char c : std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
      // Lower case, because PostgreSQL folds unquoted names in the set-up statements while the
      // reader quotes the schema exactly as given. The cast to unsigned char is needed because
      // std::tolower is undefined for negative values.
      schema_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // An interrupted run may have left the schema behind, so it is dropped with its contents
    // before being created.
    run(*adapter_, {"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", "CREATE SCHEMA " + schema_});
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when adapter_ may be null. A failed drop is
    // ignored, since the next SetUp drops the schema again.
    if (adapter_) (void)adapter_->ExecContext(tenSeconds(), "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }
  std::shared_ptr<Log> log_;
  std::unique_ptr<Adapter> adapter_;
  std::string schema_ = "velk_rows_";
};

TEST_F(PostgresRows, EveryValueInItsWireForm) {
  const std::string t = schema_ + ".wire";
  // Row 3 goes in first and row 2 leaves most columns NULL, so the page has to restore key order
  // and tell NULL from empty values such as '' and '\x'.
  run(*adapter_,
      {
          "CREATE TABLE " + t +
              " (id int PRIMARY KEY, i8 int8, f4 float4, f8 float8, d date, tm time, ttz timetz, "
              "ts timestamp, tstz timestamptz, by bytea, bt bit(4), tx text, n numeric, ch \"char\", cha \"char\"[], "
              "b bool, iv interval, arr int4[])",
          "INSERT INTO " + t +
              " VALUES (3, -9007199254740992, 'NaN', '-Infinity', '-infinity', '00:00', "
              "'10:00:00-03', '2024-01-02 03:04:05', '2024-01-02 03:04:05.5+00', '\\x', B'0000', '', 0, NULL, "
              "'{A,NULL}', false, '-1 day', '{}')",
          "INSERT INTO " + t +
              " VALUES (1, 9007199254740991, 0.1, 'NaN', '2024-01-02', '10:00', '10:00:00+05:30', "
              "'2024-01-02 03:04:05.120', '2024-01-02 03:04:05.120+00', '\\x00ff', B'0101', 'h\xC3\xA9llo', 1.50, 'A', "
              "'{A,B}', true, '1 mon 2 days', '{1,2}')",
          "INSERT INTO " + t +
              " (id, i8, f4, f8, d, tm, ttz, ts) VALUES (2, 9007199254740992, 'Infinity', "
              "'Infinity', 'infinity', '24:00:00', '24:00:00+00', 'infinity')",
      });
  auto rows = Rows(tenSeconds(), *adapter_, schema_, "wire", 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  // JSON has no number for NaN or the infinities, so they become the strings "NaN", "+Inf" and
  // "-Inf". A "char" is read as its code: 'A' is 65, and '{A,NULL}' becomes
  // "pg-char-array:{65,NULL}". numeric stays a string to keep its scale, as in "1.50". A timetz at
  // +00 ends in Z, and -03 is written as -03:00. Unlike the MariaDB FLOAT, float4 0.1 stays 0.1
  // because the server sends it as that text.
  const std::vector<std::string> want = {
      R"({"arr":"{1,2}","b":true,"bt":"0101","by":"AP8=","ch":65,"cha":"pg-char-array:{65,66}","d":"2024-01-02",)"
      R"("f4":0.1,"f8":"NaN","i8":9007199254740991,"id":1,"iv":"1 mon 2 days","n":"1.50",)"
      R"("tm":"10:00:00","ts":"2024-01-02 03:04:05.12","tstz":"2024-01-02T03:04:05.12Z","ttz":"10:00:00+05:30",)"
      R"("tx":"héllo"})",
      R"({"arr":null,"b":null,"bt":null,"by":null,"ch":null,"cha":null,"d":"infinity","f4":"+Inf","f8":"+Inf",)"
      R"("i8":"9007199254740992","id":2,"iv":null,"n":null,"tm":"24:00:00","ts":"infinity","tstz":null,)"
      R"("ttz":"24:00:00Z","tx":null})",
      R"({"arr":"{}","b":false,"bt":"0000","by":"","ch":null,"cha":"pg-char-array:{65,NULL}","d":"-infinity",)"
      R"("f4":"NaN","f8":"-Inf","i8":"-9007199254740992","id":3,"iv":"-1 days","n":"0","tm":"00:00:00",)"
      R"("ts":"2024-01-02 03:04:05","tstz":"2024-01-02T03:04:05.5Z","ttz":"10:00:00-03:00","tx":""})",
  };
  EXPECT_EQ(rowsJSON(*rows), want);
  const std::string q = "\"" + schema_ + "\".\"wire\"";
  // Two columns need a cast, so all columns are listed by name. The casts finish the work inside
  // the page query, which is why no transaction is begun.
  EXPECT_EQ(log_->statements.back(),
            "SELECT \"id\", \"i8\", \"f4\", \"f8\", \"d\", \"tm\", \"ttz\", \"ts\", \"tstz\", \"by\", \"bt\", \"tx\", "
            "\"n\", CAST(\"ch\" AS pg_catalog.int4) AS \"ch\", CAST(\"cha\" AS pg_catalog.int4[]) AS \"cha\", "
            "\"b\", \"iv\", \"arr\" FROM " +
                q + " ORDER BY \"id\" LIMIT $1 OFFSET $2");
  EXPECT_TRUE(log_->begins.empty());
}

TEST_F(PostgresRows, PlainTableWithoutKeyIsReadWithStarAndNoOrder) {
  // One row is enough here: without a primary key there is no ORDER BY, and the order of several
  // rows would be up to the server.
  run(*adapter_,
      {"CREATE TABLE " + schema_ + ".heap (v int, w text)", "INSERT INTO " + schema_ + ".heap VALUES (1, 'a')"});
  auto rows = Rows(tenSeconds(), *adapter_, schema_, "heap", 1, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rowsJSON(*rows), std::vector<std::string>{R"({"v":1,"w":"a"})"});
  EXPECT_EQ(log_->statements.back(), "SELECT * FROM \"" + schema_ + "\".\"heap\" LIMIT $1 OFFSET $2");
}

TEST_F(PostgresRows, ReferenceColumnsAreReadInsideOneSnapshot) {
  // The regclass column points at its own table, an object that is certain to exist when the name
  // is looked up.
  run(*adapter_, {"CREATE TABLE " + schema_ + ".refs (id int PRIMARY KEY, r regclass, rs regtype[])",
                  "INSERT INTO " + schema_ + ".refs VALUES (1, '" + schema_ + ".refs', '{int4}')"});
  auto rows = Rows(tenSeconds(), *adapter_, schema_, "refs", 5, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // Rows opened this transaction by itself. Repeatable read makes the page and the later lookups
  // see one state, so an object renamed or dropped in between cannot give a name that does not fit
  // the page.
  ASSERT_EQ(log_->begins.size(), 1u);
  EXPECT_EQ(log_->begins[0].isolation, Isolation::repeatableRead);
  EXPECT_TRUE(log_->begins[0].readOnly);
  // The page first; the reference lookups follow inside the same snapshot.
  ASSERT_FALSE(log_->statements.empty());
  // Compares just the first 32 characters, enough to recognise the lookup without tying the test
  // to its full text.
  EXPECT_EQ(log_->statements.back().substr(0, 32), "SELECT CAST(t.oid AS text), n.ns");
  // Searched for anywhere in the log, as catalog queries may come before the page and lookups come
  // after it.
  EXPECT_NE(std::find(log_->statements.begin(), log_->statements.end(),
                      "SELECT \"id\", CAST(CAST(\"r\" AS pg_catalog.oid) AS text) AS \"r\", "
                      "pg_catalog.encode(pg_catalog.array_send(\"rs\"), 'hex') AS \"rs\" FROM \"" +
                          schema_ + "\".\"refs\" ORDER BY \"id\" LIMIT $1 OFFSET $2"),
            log_->statements.end());
  // Only the 21-character prefix is fixed.
  EXPECT_EQ(rows->find(0, "r").text.substr(0, 21), "pg-catalog-reference:");

  // The caller's transaction is the snapshot: none is opened.
  auto tx = adapter_->BeginTx(tenSeconds(), TxOptions{Isolation::repeatableRead, true});
  ASSERT_TRUE(tx) << tx.error().message();
  // The first star unwraps the result and the second the owning pointer, which leaves the Tx
  // itself.
  auto inTx = TxRows(tenSeconds(), *adapter_, **tx, schema_, "refs", 5, 0);
  ASSERT_TRUE(inTx) << inTx.error().message();
  // One begin came from Rows above and one from BeginTx here, so TxRows added none.
  EXPECT_EQ(log_->begins.size(), 2u);  // the test's own
  EXPECT_EQ(rowsJSON(*inTx), rowsJSON(*rows));
  // TxRows leaves the transaction open, and ending it is up to whoever began it.
  ASSERT_TRUE((*tx)->commit(tenSeconds()));
}

// The snapshot of its own ends with the read: a failure inside it rolls it
// back, and a failed commit fails the page.
TEST_F(PostgresRows, SnapshotFailuresFailThePage) {
  run(*adapter_, {"CREATE TABLE " + schema_ + ".refs (id int PRIMARY KEY, r regclass)",
                  "INSERT INTO " + schema_ + ".refs VALUES (1, '" + schema_ + ".refs')"});
  // This is the tail of the page statement, so the page query fails once the snapshot is already
  // open.
  log_->failInTx = " LIMIT $1 OFFSET $2";
  auto failed = Rows(tenSeconds(), *adapter_, schema_, "refs", 5, 0);
  ASSERT_FALSE(failed);
  // The caller gets the error that caused the failure, with the rollback done on the side: one
  // rollback and no commit.
  EXPECT_EQ(failed.error().message(), "injected statement failure");
  EXPECT_EQ(log_->begins.size(), 1u);
  EXPECT_EQ(log_->rollbacks, 1);
  EXPECT_EQ(log_->commits, 0);

  // Cleared so that the page itself is read successfully and the commit is the one thing left to
  // fail.
  log_->failInTx.clear();
  log_->failCommit = true;
  auto uncommitted = Rows(tenSeconds(), *adapter_, schema_, "refs", 5, 0);
  ASSERT_FALSE(uncommitted);
  EXPECT_EQ(uncommitted.error().message(), "injected commit failure");
  // The counters run on from the first half: this is the second begin, and the first commit that
  // was attempted.
  EXPECT_EQ(log_->begins.size(), 2u);
  EXPECT_EQ(log_->commits, 1);
}

// Text that is not UTF-8 would be replaced on its way to the target: the
// page fails instead. A SQL_ASCII database with a SQL_ASCII client encoding
// hands such bytes out unchanged.
TEST(PostgresRowsText, InvalidUTF8FailsThePage) {
  auto log = std::make_shared<Log>();
  domain::Connection connection = testing::pgConnection("KingbaseES", true);
  auto admin = recordingAdapter(connection, testing::pgPassword(), log);
  ASSERT_NE(admin, nullptr);
  // A database with its own encoding has to be made from template0, since PostgreSQL refuses a
  // differing encoding with the default template. The first statement removes what an aborted run
  // left behind.
  run(*admin, {"DROP DATABASE IF EXISTS velk_rows_ascii",
               "CREATE DATABASE velk_rows_ascii ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"});
  // Changed after the admin adapter was built, so the admin stays on the original database and can
  // later drop this one.
  connection.databases = {"velk_rows_ascii"};
  {
    // The inner block closes this adapter and its transaction before the DROP DATABASE below,
    // which PostgreSQL refuses while sessions are connected.
    auto adapter = recordingAdapter(connection, testing::pgPassword(), log);
    ASSERT_NE(adapter, nullptr);
    // In a SQL_ASCII database chr(233) is the single byte E9, which is not valid UTF-8 on its own.
    // The column good is there so that the error has to name the right field.
    run(*adapter, {"CREATE TABLE bytes (id int PRIMARY KEY, good text, bad text)",
                   "INSERT INTO bytes VALUES (1, 'ok', 'caf' || chr(233))"});
    auto tx = adapter->BeginTx(tenSeconds(), TxOptions{});
    ASSERT_TRUE(tx) << tx.error().message();
    // SET LOCAL lasts until the end of this transaction, so the page has to be read through the
    // same one with TxRows. Another pooled connection would not have the setting.
    ASSERT_TRUE((*tx)->exec(tenSeconds(), "SET LOCAL client_encoding = 'SQL_ASCII'"));
    auto rows = TxRows(tenSeconds(), *adapter, **tx, "public", "bytes", 5, 0);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "无法无损读取字段 bad: 数据库返回了没有可用文本编码的字节");
  }
  run(*admin, {"DROP DATABASE velk_rows_ascii"});
}

}  // namespace
}  // namespace velk::database
