// Target guards: against a recorded openGauss / KingbaseES server (a double
// answering the exact statements) and on PostgreSQL standing in for
// KingbaseES's catalogs.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "pgwire/errors.h"
#include "support/fake_engine.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::fakeRows;

// Checks the guards that say whether a write may go ahead on its target. A guard returns an error
// when a statement fails, false when the target does not qualify and true when it does, so tests
// look at the result before its value. RecordedServer scripts exact statements and returns a log,
// which pins the text, number and order of what is sent. Inside a transaction the local-field
// guard locks the table, reads version and mode, then looks up the table and its dependents;
// without one it does only the two lookups. The fixture at the end runs the KingbaseES form on a
// real PostgreSQL.
Context tenSeconds() { return Context().withTimeout(10s); }

// The sparse guard compares this text byte for byte, including the double space near its end. One
// extra space in the server's answer is enough to fail it.
constexpr const char* kSparseVersion =
    "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025-03-21 18:39:45 commit 0 last mr  release";
constexpr const char* kKingbaseVersion = "KingbaseES V008R030C011";

// Returns the table's oid as text, or no row when the table does not qualify: it must be an
// ordinary, permanent, unpartitioned table without row security. COALESCE matters because
// reloptions is null on a table without options; NOT LIKE on null is null, which would drop such a
// table from the result.
constexpr const char* kPlainOpenGauss =
    "SELECT CAST(c.oid AS text) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
    "c.relnamespace WHERE n.nspname=$1 AND c.relname=$2 AND c.relkind='r' AND c.relpersistence='p' AND "
    "c.parttype='n' AND COALESCE(c.reloptions::text,' ') NOT LIKE '%enable_rowsecurity=true%'";
// Here row security is a column of its own. A partitioned parent has relkind 'p' and is excluded,
// but a partition has 'r' and passes; the inheritance check in the dependents query catches it.
constexpr const char* kPlainKingbase =
    "SELECT CAST(c.oid AS text) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
    "c.relnamespace WHERE n.nspname=$1 AND c.relname=$2 AND c.relkind='r' AND c.relpersistence='p' AND NOT "
    "c.relrowsecurity";
// Takes the oid text from the first query, casts it back and returns one row, t or f. Inheritance
// counts in both directions, as parent or as child. Internal triggers are not filtered out, so a
// foreign key on either side is enough for f.
constexpr const char* kDependentsKingbase =
    "SELECT NOT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE CAST($1 AS pg_catalog.oid) IN (i.inhrelid, "
    "i.inhparent)) AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger t WHERE t.tgrelid=CAST($1 AS "
    "pg_catalog.oid)) AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite r WHERE r.ev_class=CAST($1 AS "
    "pg_catalog.oid))";
// Adds the row-security policy catalog to the KingbaseES text, so an edit to the shared part
// changes both engines' expected statements. It uses the same $1, and a single argument is still
// sent.
const std::string kDependentsOpenGauss =
    std::string(kDependentsKingbase) +
    " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_rlspolicy p WHERE p.polrelid=CAST($1 AS pg_catalog.oid))";

// A recorded server: statements answered by their exact text with one
// column (no cell: no row); what was asked is logged with its arguments.
class RecordedServer {
 public:
  // The adapter is opened on the fake's database "app" once, and the tests reach the guards
  // through it.
  explicit RecordedServer(const char* engine) : fake_(engine), adapter_(fake_.adapter("app")) {}
  void answer(const std::string& sql, std::optional<std::string> cell) {
    // No cell means a result with one column and no rows, which differs from a row holding null.
    // It stands for a lookup that found nothing, and also for a statement such as LOCK TABLE that
    // returns no rows.
    fake_.onExact(sql, cell ? fakeRows({{std::move(cell)}}) : fakeRows({}, 1));
  }
  void fails(const std::string& sql, Error err) { fake_.onExact(sql, fakeFailure(std::move(err))); }
  // Scripts the two replies that identify an instance. The mode statement is passed in because
  // KingbaseES uses SHOW database_mode and openGauss SHOW sql_compatibility.
  void instance(const char* version, const char* modeStatement, const char* mode) {
    answer("SELECT pg_catalog.version()", version);
    answer(modeStatement, mode);
  }
  Adapter& adapter() { return *adapter_; }
  std::unique_ptr<Tx> begin() {
    auto tx = adapter_->BeginTx(tenSeconds(), {Isolation::readCommitted, false});
    EXPECT_TRUE(tx);
    // On failure the null pointer sends a guard down its path without a transaction; the
    // expectation above has already failed the test by then.
    return tx ? std::move(*tx) : nullptr;
  }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    const auto statements = fake_.statements();
    const auto arguments = fake_.arguments();
    // Both lists run in parallel, so arguments[i] belongs to statements[i]. An entry reads as the
    // statement followed by " | " and each argument, for example the lookup text, then " | sales |
    // orders".
    for (std::size_t i = 0; i < statements.size(); ++i) {
      std::string entry = statements[i];
      for (const std::string& a : arguments[i]) entry += " | " + a;
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  // Must stay declared before adapter_, which is built from it: members are initialised in
  // declaration order and destroyed in reverse.
  FakeEngine fake_;
  std::unique_ptr<Adapter> adapter_;
};

TEST(LocalFieldGuard, OceanBaseAlwaysFailsWithoutAQuery) {
  RecordedServer s("OceanBase");
  auto tx = s.begin();
  auto ok = s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), tx.get(), "app", "t", "v", "m");
  ASSERT_TRUE(ok);
  // The refusal is a plain false, not an error, and it comes even with an open transaction. The
  // empty log shows that not even the table lock was sent.
  EXPECT_FALSE(*ok);
  EXPECT_TRUE(s.log().empty());
}

TEST(LocalFieldGuard, WithoutTransactionOnlyTheCatalogDecides) {
  struct Case {
    const char* engine;
    std::optional<std::string> oid;
    // The dependents query's answer. In the row without an oid it is "t", so the false expected
    // there can come only from the missing table row.
    std::optional<std::string> free;
    bool want;
  };
  const Case cases[] = {
      {"openGauss", "16384", "t", true},       {"openGauss", "16384", "f", false},
      {"openGauss", std::nullopt, "t", false},  // not a plain table
      {"KingbaseES", "16384", "t", true},      {"KingbaseES", "16384", "f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.oid.value_or("none") + " " + c.free.value_or(""));
    const bool gauss = std::string_view(c.engine) == "openGauss";
    RecordedServer s(c.engine);
    const std::string plain = gauss ? kPlainOpenGauss : kPlainKingbase;
    const std::string dependents = gauss ? kDependentsOpenGauss : kDependentsKingbase;
    s.answer(plain, c.oid);
    s.answer(dependents, c.free);
    // The null transaction skips lock and instance check, which is why the placeholder version and
    // mode do not matter.
    auto ok = s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), nullptr, "sales", "orders", "any", "any");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, c.want);
    std::vector<std::string> want = {plain + " | sales | orders"};
    // The oid from the first reply must come back as the argument of the second statement. With no
    // oid there is nothing to ask about, so the dependents query must not appear in the log.
    if (c.oid) want.push_back(dependents + " | " + *c.oid);
    EXPECT_EQ(s.log(), want);  // no lock, no instance check
  }
}

TEST(LocalFieldGuard, InsideATransactionLocksThenChecksTheInstance) {
  // The table name contains a double quote, which has to be doubled inside the quoted identifier.
  // ONLY keeps the lock off child tables.
  const std::string lock = "LOCK TABLE ONLY \"sales\".\"or\"\"ders\" IN SHARE ROW EXCLUSIVE MODE";
  struct Case {
    const char* engine;
    const char* modeStatement;
    const char* serverVersion;
    const char* serverMode;
    bool reachesCatalog;
  };
  const Case cases[] = {
      {"KingbaseES", "SHOW database_mode", kKingbaseVersion, "mysql", true},
      {"KingbaseES", "SHOW database_mode", "KingbaseES V008R030C012", "mysql", false},  // upgraded
      {"KingbaseES", "SHOW database_mode", kKingbaseVersion, "MYSQL", false},           // exact bytes
      {"openGauss", "SHOW sql_compatibility", kSparseVersion, "A", true},
      {"openGauss", "SHOW sql_compatibility", kSparseVersion, "B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.serverVersion + " " + c.serverMode);
    const bool gauss = std::string_view(c.engine) == "openGauss";
    RecordedServer s(c.engine);
    s.answer(lock, std::nullopt);
    s.instance(c.serverVersion, c.modeStatement, c.serverMode);
    // The catalog replies are favourable in every row, so a false result can come only from the
    // instance check.
    s.answer(gauss ? kPlainOpenGauss : kPlainKingbase, "16384");
    s.answer(gauss ? kDependentsOpenGauss : kDependentsKingbase, "t");
    auto tx = s.begin();
    // The plan's version and mode stay the same per engine, while the case varies what the server
    // reports.
    const char* planVersion = gauss ? kSparseVersion : kKingbaseVersion;
    const char* planMode = gauss ? "A" : "mysql";
    auto ok =
        s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), tx.get(), "sales", "or\"ders", planVersion, planMode);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, c.reachesCatalog);
    auto log = s.log();
    // Stops the test before the indexing below if fewer entries were logged.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], lock);
    EXPECT_EQ(log[1], "SELECT pg_catalog.version()");
    EXPECT_EQ(log[2], c.modeStatement);
    // Five entries are lock, version, mode, table and dependents; three means the guard stopped
    // after the mode. The mode is asked even when the version already differs, as the upgraded
    // KingbaseES row shows.
    EXPECT_EQ(log.size(), c.reachesCatalog ? 5u : 3u);
  }
}

TEST(LocalFieldGuard, ErrorsAreReturnedWithFalse) {
  const Error denied(pgwire::errServer, "permission denied", "42501");
  const std::string lock = "LOCK TABLE ONLY \"s\".\"t\" IN SHARE ROW EXCLUSIVE MODE";
  {
    RecordedServer s("KingbaseES");
    // A refused lock ends the guard at once: one log entry, and the server's SQLSTATE survives in
    // the returned error.
    s.fails(lock, denied);
    auto tx = s.begin();
    auto ok = s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), tx.get(), "s", "t", "v", "m");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().detail(), "42501");
    EXPECT_EQ(s.log().size(), 1u);
  }
  {
    RecordedServer s("KingbaseES");
    s.answer(lock, std::nullopt);
    s.answer("SELECT pg_catalog.version()", kKingbaseVersion);
    // The lock and the version query succeed here, so the error comes from the last step of the
    // instance check. It must reach the caller as an error and not be read as a changed mode.
    s.fails("SHOW database_mode", Error(pgwire::errServer, "unrecognized configuration parameter", "42704"));
    auto tx = s.begin();
    auto ok = s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), tx.get(), "s", "t", kKingbaseVersion, "mysql");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().detail(), "42704");
  }
  {
    RecordedServer s("openGauss");
    // Without a transaction the table lookup is the first statement, so its failure is the first
    // error that can occur.
    s.fails(kPlainOpenGauss, denied);
    auto ok = s.adapter().CheckLocalFieldUpdateTarget(tenSeconds(), nullptr, "s", "t", "v", "m");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().detail(), "42501");
  }
}

// The protected-storage and sparse-vector guards: the plan's recorded
// version and mode must be a baseline, and the live server must still be it.
TEST(InstanceGuards, BaselineThenUnchangedServer) {
  // Names the same build as kSparseVersion but ends differently. The protected-storage guard
  // accepts it and the sparse guard does not.
  const std::string gaussProtected = std::string("(openGauss-lite 7.0.0-RC1 build 10d38387) compiled today");
  struct Case {
    const char* name;
    const char* engine;
    bool sparse;  // which guard
    std::string planVersion;
    const char* planMode;
    std::string serverVersion;
    const char* serverMode;
    // False when the plan's own version or mode is already refused. Nothing is sent then, so the
    // empty server values in those rows are not read.
    bool queries;
    bool want;
  };
  // Mode spelling is treated differently by the two guards: protected storage takes "MySQL" and
  // lower-case "a", while the sparse guard insists on "A".
  const Case cases[] = {
      {"kingbase baseline unchanged", "KingbaseES", false, kKingbaseVersion, "MySQL", kKingbaseVersion, "MySQL", true,
       true},
      {"kingbase upgraded", "KingbaseES", false, kKingbaseVersion, "mysql", "KingbaseES V008R030C012", "mysql", true,
       false},
      {"kingbase mode changed", "KingbaseES", false, kKingbaseVersion, "mysql", kKingbaseVersion, "oracle", true,
       false},
      {"kingbase not a baseline", "KingbaseES", false, "KingbaseES V008R030C012", "mysql", "", "", false, false},
      {"openGauss protected, lower-case mode", "openGauss", false, gaussProtected, "a", gaussProtected, "a", true,
       true},
      {"openGauss protected, another build", "openGauss", false, "(openGauss 7.0.0) x", "A", "", "", false, false},
      {"sparse exact build", "openGauss", true, kSparseVersion, "A", kSparseVersion, "A", true, true},
      {"sparse needs upper-case A", "openGauss", true, kSparseVersion, "a", "", "", false, false},
      {"sparse needs the exact text", "openGauss", true, gaussProtected, "A", "", "", false, false},
      {"sparse on KingbaseES", "KingbaseES", true, kSparseVersion, "A", "", "", false, false},
      {"sparse server changed", "openGauss", true, kSparseVersion, "A", std::string(kSparseVersion) + " ", "A", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedServer s(c.engine);
    const bool kingbase = std::string_view(c.engine) == "KingbaseES";
    s.answer("SELECT pg_catalog.version()", c.serverVersion);
    s.answer(kingbase ? "SHOW database_mode" : "SHOW sql_compatibility", c.serverMode);
    auto tx = s.begin();
    auto ok = c.sparse ? s.adapter().CheckOpenGaussSparseTarget(tenSeconds(), tx.get(), c.planVersion, c.planMode)
                       : s.adapter().CheckPGProtectedTarget(tenSeconds(), tx.get(), c.planVersion, c.planMode);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, c.want);
    // Two statements, version and mode, even in the rows where the version alone has changed.
    EXPECT_EQ(s.log().size(), c.queries ? 2u : 0u);

    // Without a transaction both are false at once.
    auto none = c.sparse ? s.adapter().CheckOpenGaussSparseTarget(tenSeconds(), nullptr, c.planVersion, c.planMode)
                         : s.adapter().CheckPGProtectedTarget(tenSeconds(), nullptr, c.planVersion, c.planMode);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The count is the same as before, so the call without a transaction added no statement.
    EXPECT_EQ(s.log().size(), c.queries ? 2u : 0u);
  }
}

TEST(InstanceGuards, InstanceErrorIsReturned) {
  RecordedServer s("openGauss");
  // The error must keep its tag on the way out, so that a caller can still tell a lost connection
  // from a target that does not qualify.
  s.fails("SELECT pg_catalog.version()", Error(errBrokenConnection, "gone"));
  auto tx = s.begin();
  auto ok = s.adapter().CheckOpenGaussSparseTarget(tenSeconds(), tx.get(), kSparseVersion, "A");
  ASSERT_FALSE(ok);
  EXPECT_TRUE(isError(ok.error(), errBrokenConnection));
}

// On PostgreSQL the KingbaseES catalog queries run as they are.
class LocalFieldGuardOnPostgreSQL : public ::testing::Test {
 protected:
  // Runs before each test and rebuilds the schema from nothing, so tables made by an earlier test
  // or an aborted run cannot interfere. There is no matching clean-up, and the schema stays on the
  // server after the last test.
  void SetUp() override {
    auto a = Adapter::Open(tenSeconds(), testing::pgPassword(), "", testing::pgConnection("KingbaseES"));
    ASSERT_TRUE(a) << a.error().message();
    adapter_ = std::move(*a);
    // The order matters: a parent comes before its partition or child, plain before the table that
    // references it, and the function before its trigger.
    const char* setup[] = {
        "DROP SCHEMA IF EXISTS velk_guards CASCADE",
        "CREATE SCHEMA velk_guards",
        "CREATE TABLE velk_guards.plain (id int PRIMARY KEY, v text)",
        "CREATE TABLE velk_guards.parted (id int) PARTITION BY RANGE (id)",
        "CREATE TABLE velk_guards.part1 PARTITION OF velk_guards.parted FOR VALUES FROM (0) TO (10)",
        "CREATE UNLOGGED TABLE velk_guards.unlogged (id int)",
        "CREATE TABLE velk_guards.secured (id int)",
        "ALTER TABLE velk_guards.secured ENABLE ROW LEVEL SECURITY",
        "CREATE TABLE velk_guards.parent (id int)",
        "CREATE TABLE velk_guards.child () INHERITS (velk_guards.parent)",
        "CREATE TABLE velk_guards.referencing (id int REFERENCES velk_guards.plain (id))",
        "CREATE TABLE velk_guards.ruled (id int)",
        "CREATE RULE velk_no_delete AS ON DELETE TO velk_guards.ruled DO INSTEAD NOTHING",
        "CREATE TABLE velk_guards.triggered (id int)",
        "CREATE FUNCTION velk_guards.noop() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
        "CREATE TRIGGER velk_noop BEFORE INSERT ON velk_guards.triggered FOR EACH ROW EXECUTE FUNCTION "
        "velk_guards.noop()",
        "CREATE VIEW velk_guards.shown AS SELECT id FROM velk_guards.unlogged",
    };
    // Statements run one at a time. A fatal failure in SetUp keeps the test body from running on a
    // half-built schema.
    for (const char* sql : setup) ASSERT_TRUE(adapter_->ExecContext(tenSeconds(), sql)) << sql;
  }
  std::unique_ptr<Adapter> adapter_;
};

TEST_F(LocalFieldGuardOnPostgreSQL, OnlyAPlainTableWithoutDependentsPasses) {
  // The tables fail at different points. Partitioned, unlogged, row-secured, view and missing
  // names give no row in the first lookup; partition, inheritance, foreign key, rule and trigger
  // are found by the dependents query. Either way the answer is false without an error, even for a
  // table that does not exist.
  const std::pair<const char*, bool> cases[] = {
      {"plain", false},  // referenced by a foreign key: its internal triggers count
      {"parted", false},    {"part1", false}, {"unlogged", false},    {"secured", false},
      {"parent", false},    {"child", false}, {"referencing", false}, {"ruled", false},
      {"triggered", false}, {"shown", false}, {"missing", false},
  };
  for (const auto& [table, want] : cases) {
    auto ok = adapter_->CheckLocalFieldUpdateTarget(tenSeconds(), nullptr, "velk_guards", table, "", "");
    ASSERT_TRUE(ok) << table << ": " << ok.error().message();
    EXPECT_EQ(*ok, want) << table;
  }
  // The one table expected to pass: permanent, with no key, rule, trigger or relative. It is made
  // here because SetUp leaves it out.
  ASSERT_TRUE(adapter_->ExecContext(tenSeconds(), "CREATE TABLE velk_guards.lone (id int, v text)"));
  auto lone = adapter_->CheckLocalFieldUpdateTarget(tenSeconds(), nullptr, "velk_guards", "lone", "", "");
  ASSERT_TRUE(lone) << lone.error().message();
  EXPECT_TRUE(*lone);
  // A temporary table lives in its own schema and is not permanent.
  auto tx = adapter_->BeginTx(tenSeconds(), {});
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->exec(tenSeconds(), "CREATE TEMPORARY TABLE velk_guards_temp (id int) ON COMMIT DROP"));
  // Asked inside the transaction because the temporary schema belongs to that session; another
  // connection would get its own or none.
  auto schema = (*tx)->queryRow(tenSeconds(), "SELECT nspname FROM pg_namespace WHERE oid = pg_my_temp_schema()");
  ASSERT_TRUE(schema);
  auto temp =
      adapter_->CheckLocalFieldUpdateTarget(tenSeconds(), nullptr, schema->text(0, 0), "velk_guards_temp", "", "");
  ASSERT_TRUE(temp);
  EXPECT_FALSE(*temp);
  EXPECT_TRUE((*tx)->rollback(tenSeconds()));
}

// The lock comes first and conflicts with writers but not with readers.
// (PostgreSQL releases a transaction's locks at its first error, so the
// failing instance check below ends the lock at once.)
TEST_F(LocalFieldGuardOnPostgreSQL, LockWaitsForWritersButNotForReaders) {
  ASSERT_TRUE(adapter_->ExecContext(tenSeconds(), "CREATE TABLE velk_guards.lone (id int, v text)"));
  struct Case {
    const char* other;  // what another transaction holds the table with
    // SHARE ROW EXCLUSIVE conflicts with the ROW EXCLUSIVE lock an INSERT takes, but not with the
    // ACCESS SHARE of a SELECT or the ROW SHARE of FOR SHARE.
    bool waits;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM velk_guards.lone", false},
      {"SELECT id FROM velk_guards.lone FOR SHARE", false},
      {"INSERT INTO velk_guards.lone VALUES (1, 'x')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    auto other = adapter_->BeginTx(tenSeconds(), {});
    ASSERT_TRUE(other);
    // The table lock taken here lasts until this transaction rolls back, so it is still held when
    // the guard asks for its own.
    ASSERT_TRUE((*other)->exec(tenSeconds(), c.other));
    auto tx = adapter_->BeginTx(tenSeconds(), {});
    ASSERT_TRUE(tx);
    // The short deadline ends the wait in the INSERT row, since the other transaction is not
    // released until later in the loop.
    auto ok = adapter_->CheckLocalFieldUpdateTarget(Context().withTimeout(500ms), tx->get(), "velk_guards", "lone",
                                                    kKingbaseVersion, "mysql");
    // The guard fails in every row, and the kind of error tells whether it got past the lock.
    ASSERT_FALSE(ok);
    if (c.waits) {
      EXPECT_TRUE(isError(ok.error(), errDeadlineExceeded)) << ok.error().message();
    } else {
      // Past the lock: PostgreSQL has no database_mode for the instance check.
      EXPECT_EQ(ok.error().detail(), "42704") << ok.error().message();
    }
    // Ends the guard's transaction before the other one rolls back, so that no lock is left for
    // the next round.
    tx->reset();
    EXPECT_TRUE((*other)->rollback(tenSeconds()));
  }

  // A missing table: the lock statement fails first, with its error.
  auto tx = adapter_->BeginTx(tenSeconds(), {});
  ASSERT_TRUE(tx);
  // Inside a transaction a missing table is an error, 42P01 from the lock statement, whereas
  // without one the lookup simply answers false. The empty version and mode are not reached.
  auto missing = adapter_->CheckLocalFieldUpdateTarget(tenSeconds(), tx->get(), "velk_guards", "missing", "", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "42P01");
}

}  // namespace
}  // namespace velk::database
