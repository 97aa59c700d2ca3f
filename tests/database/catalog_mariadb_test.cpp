// Catalog reading on MariaDB standing in for OceanBase: full tables against
// golden JSON, listings, the missing-table cause, incoming foreign keys, and
// ENUM/SET members read through a database named `oceanbase` that imitates
// OceanBase's internal column tables, so the real join runs.
//
// MariaDB reports string defaults already quoted and the default of a
// nullable column without one as the text NULL, where OceanBase reports the
// raw text and SQL NULL. The fixture avoids both where it can; the virtual
// column (nullable by force) and the view's count column still carry
// MariaDB's own defaults ("NULL", "0") in the golden files.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "database/catalog.h"
#include "database/catalog_test_support.h"
#include "database/column_enrichments.h"

namespace velk::database {
namespace {

using testing::mariaConnection;
using testing::mariaPassword;
using testing::openAdapter;
using testing::testContext;

// The fixture statements spell this name out instead of using the constant, so a rename has to
// change both.
constexpr const char* kDatabase = "velk_catalog";

// Member data as OceanBase stores it: varint count, then per member a
// varint length, the bytes and 0x00.
const std::vector<std::string>& fixture() {
  // The order matters: order_lines refers to orders, so orders is created first. The oceanbase
  // database is not dropped with velk_catalog, so its tables are created only if absent, and this
  // fixture's own rows are deleted by id before they are inserted again; without that, a rebuild
  // would leave two rows per column and make the members ambiguous. Any edit to this text, even a
  // space, changes the hash in ensureFixture and causes a rebuild.
  static const std::vector<std::string> statements = {
      "CREATE DATABASE velk_catalog CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
      "CREATE TABLE velk_catalog.orders ("
      " region VARCHAR(8) NOT NULL,"
      " order_no INT NOT NULL,"
      " id BIGINT NOT NULL AUTO_INCREMENT,"
      " placed_at DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),"
      " amount DECIMAL(10,2) NOT NULL DEFAULT 0.00,"
      " qty INT DEFAULT 5,"
      " note VARCHAR(20) NOT NULL COMMENT '备注',"
      " doubled INT AS (qty * 2) VIRTUAL,"
      " status ENUM('new','it''s','a,b') NOT NULL,"
      " tags SET('x','y') NOT NULL,"
      " PRIMARY KEY (region, order_no),"
      " UNIQUE KEY orders_id (id),"
      " KEY orders_note_prefix (note(4)),"
      " KEY orders_placed (placed_at, amount)"
      ") COMMENT '订单'",
      "CREATE TABLE velk_catalog.order_lines ("
      " region VARCHAR(8) NOT NULL,"
      " order_no INT NOT NULL,"
      " line INT NOT NULL,"
      " parent_line INT DEFAULT 0,"
      " PRIMARY KEY (region, order_no, line),"
      " CONSTRAINT order_lines_order_fk FOREIGN KEY (region, order_no)"
      " REFERENCES velk_catalog.orders (region, order_no),"
      " CONSTRAINT order_lines_parent_fk FOREIGN KEY (region, order_no, parent_line)"
      " REFERENCES velk_catalog.order_lines (region, order_no, line)"
      ")",
      "CREATE VIEW velk_catalog.order_totals AS"
      " SELECT region, COUNT(*) AS orders FROM velk_catalog.orders GROUP BY region",
      "CREATE TABLE velk_catalog.choices ("
      " good ENUM('a','b') NOT NULL,"
      " `ascii` ENUM('a') CHARACTER SET ascii NOT NULL,"
      " latin ENUM('a') CHARACTER SET latin1 NOT NULL,"
      " broken ENUM('a') NOT NULL,"
      " twice SET('a') NOT NULL,"
      " unlisted ENUM('a') NOT NULL,"
      " n INT NOT NULL"
      ")",
      "CREATE TABLE velk_catalog.lonely (id INT PRIMARY KEY)",

      "CREATE DATABASE IF NOT EXISTS oceanbase",
      "CREATE TABLE IF NOT EXISTS oceanbase.__all_database"
      " (tenant_id BIGINT NOT NULL, database_id BIGINT NOT NULL, database_name VARCHAR(128) NOT NULL)",
      "CREATE TABLE IF NOT EXISTS oceanbase.__all_table (tenant_id BIGINT NOT NULL, table_id BIGINT NOT NULL,"
      " database_id BIGINT NOT NULL, table_name VARCHAR(256) NOT NULL)",
      "CREATE TABLE IF NOT EXISTS oceanbase.__all_column (tenant_id BIGINT NOT NULL, table_id BIGINT NOT NULL,"
      " column_name VARCHAR(128) NOT NULL, extended_type_info VARBINARY(4096))",
      "DELETE FROM oceanbase.__all_column WHERE tenant_id = 1 AND table_id IN (710001, 710002, 710003)",
      "DELETE FROM oceanbase.__all_table WHERE tenant_id = 1 AND database_id IN (7100, 7101)",
      "DELETE FROM oceanbase.__all_database WHERE tenant_id = 1 AND database_id IN (7100, 7101)",
      "INSERT INTO oceanbase.__all_database VALUES (1, 7100, 'velk_catalog'), (1, 7101, 'velk_catalog_other')",
      "INSERT INTO oceanbase.__all_table VALUES (1, 710001, 7100, 'orders'), (1, 710002, 7100, 'choices'),"
      " (1, 710003, 7101, 'orders')",
      "INSERT INTO oceanbase.__all_column VALUES"
      " (1, 710001, 'status', X'03036E65770004697427730003612C6200'),"
      " (1, 710001, 'tags', X'02017800017900'),"
      " (1, 710001, 'qty', X'01016100'),"
      " (1, 710002, 'good', X'030161000162000000'),"
      " (1, 710002, 'ascii', X'01016100'),"
      " (1, 710002, 'latin', X'01016100'),"
      " (1, 710002, 'broken', X'0201610001'),"
      " (1, 710002, 'twice', X'01016100'),"
      " (1, 710002, 'twice', X'01016100'),"
      " (1, 710002, 'n', X'01016100'),"
      // Same table name in another database: not joined to velk_catalog.
      " (1, 710003, 'status', X'0101780000')",
  };
  return statements;
}

// Builds the fixture only when the server does not already hold this exact one. The hash of all
// statements is kept as the database comment: an equal comment means nothing to do, anything else
// means drop and rebuild. The ASSERT macros only leave this function, so a caller has to check
// HasFatalFailure itself.
void ensureFixture() {
  // Opened without a database name, because velk_catalog may not exist yet.
  auto setup = openAdapter(mariaConnection(), mariaPassword());
  ASSERT_TRUE(setup) << "the MariaDB test server is needed";
  std::string version;
  for (const std::string& s : fixture()) version += s;
  version = std::to_string(std::hash<std::string>{}(version));
  // One connection holds the lock while the fixture is checked and built.
  auto tx = setup->BeginTx(testContext(), {});
  ASSERT_TRUE(tx) << tx.error().message();
  Tx& t = **tx;
  // GET_LOCK belongs to the server session, so every statement up to the release goes through this
  // one transaction. The transaction does not make the build atomic, since MariaDB commits
  // implicitly at each DDL statement; the named lock outlives those commits and is what keeps
  // parallel test processes apart. It answers 1 when taken and 0 after waiting 60 seconds.
  auto lock = t.query(testContext(), "SELECT GET_LOCK('velk_catalog_fixture', 60)");
  ASSERT_TRUE(lock && lock->text(0, 0) == "1") << (lock ? "lock timed out" : lock.error().message());
  const SqlArg args[] = {SqlArg::ofText(kDatabase)};
  auto current =
      t.query(testContext(), "SELECT SCHEMA_COMMENT FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", args);
  ASSERT_TRUE(current) << current.error().message();
  // An empty result means the database does not exist; it is tested first so that text(0, 0) is
  // read only when there is a row.
  if (current->empty() || current->text(0, 0) != version) {
    auto dropped = t.exec(testContext(), "DROP DATABASE IF EXISTS velk_catalog");
    ASSERT_TRUE(dropped) << dropped.error().message();
    for (const std::string& s : fixture()) {
      auto r = t.exec(testContext(), s);
      ASSERT_TRUE(r) << s << ": " << r.error().message();
    }
    // The mark is written last. If a statement above fails, the comment does not match and the
    // next run starts again from the DROP.
    auto marked = t.exec(testContext(), "ALTER DATABASE velk_catalog COMMENT '" + version + "'");
    ASSERT_TRUE(marked) << marked.error().message();
  }
  // Released before the commit, while the transaction still holds the session that took the lock.
  ASSERT_TRUE(t.query(testContext(), "SELECT RELEASE_LOCK('velk_catalog_fixture')"));
  ASSERT_TRUE(t.commit(testContext()));
}

// Gives each test its own adapter connected to velk_catalog, after making sure that the fixture
// exists.
class CatalogMariaDB : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureFixture();
    // A fatal failure in ensureFixture does not stop SetUp by itself; without this check the
    // adapter would be opened on a missing or half-built database.
    if (HasFatalFailure()) return;
    adapter = openAdapter(mariaConnection(), mariaPassword(), kDatabase);
    ASSERT_TRUE(adapter);
  }
  // Reads a table with an empty schema name, so the database the adapter was opened with has to be
  // filled in. A failed read is recorded as a non-fatal failure, because ASSERT cannot be used in
  // a function that returns a value, and the test goes on with an empty table.
  domain::DbTable table(std::string_view name) {
    auto t = Table(testContext(), *adapter, "", name);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : domain::DbTable();
  }
  std::unique_ptr<Adapter> adapter;
};

TEST_F(CatalogMariaDB, TableWithKeysIndexesDefaultsAndChoices) {
  testing::expectGolden(table("orders"), "catalog/ocean_orders.json");
}

// Both foreign keys start with region and order_no, and the second one points back at order_lines
// itself, so columns have to be grouped by constraint name and kept in key order.
TEST_F(CatalogMariaDB, TableWithCompositeForeignKeys) {
  testing::expectGolden(table("order_lines"), "catalog/ocean_order_lines.json");
}

TEST_F(CatalogMariaDB, ViewHasItsDefinition) {
  testing::expectGolden(table("order_totals"), "catalog/ocean_order_totals.json");
}

TEST_F(CatalogMariaDB, TablesAndSchemas) {
  auto listed = Tables(testContext(), *adapter, kDatabase);
  ASSERT_TRUE(listed) << listed.error().message();
  testing::expectGolden(*listed, "catalog/ocean_tables.json");
  auto names = Schemas(testContext(), *adapter);
  ASSERT_TRUE(names);
  // Schemas lists just the connected database, while Databases below covers the server. The server
  // also holds at least oceanbase, so that list is only searched for the name, not compared as a
  // whole.
  EXPECT_EQ(*names, std::vector<std::string>{kDatabase});
  auto dbs = Databases(testContext(), *adapter);
  ASSERT_TRUE(dbs) << dbs.error().message();
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), kDatabase), dbs->end());
}

// Each column of choices shows one outcome of the join. The metadata for good lists an empty third
// member that its ENUM definition lacks, so the expected {"a", "b", ""} can only come from the
// internal tables and not from the column type.
TEST_F(CatalogMariaDB, ChoiceMembersFromTheInternalTables) {
  domain::DbTable t = table("choices");
  const struct {
    const char* column;
    // No value means that the column must carry no oceanChoices at all; charset is then not
    // compared.
    std::optional<std::vector<std::string>> members;
    const char* charset;
  } cases[] = {
      {"good", std::vector<std::string>{"a", "b", ""}, "utf8mb4"},
      {"ascii", std::vector<std::string>{"a"}, "ascii"},
      {"latin", std::nullopt, ""},   // a character set other than the four
      {"broken", std::nullopt, ""},  // malformed member data
      {"twice", std::nullopt, ""},   // two metadata rows: ambiguous
      {"unlisted", std::nullopt, ""},
      {"n", std::nullopt, ""},  // not a choice column
  };
  for (const auto& c : cases) {
    auto it = std::find_if(t.columns.begin(), t.columns.end(), [&](auto& col) { return col.name == c.column; });
    ASSERT_NE(it, t.columns.end()) << c.column;
    ASSERT_EQ(it->oceanChoices.has_value(), c.members.has_value()) << c.column;
    if (!c.members) continue;
    EXPECT_EQ(it->oceanChoices->members, *c.members) << c.column;
    EXPECT_EQ(it->oceanChoices->charset, c.charset) << c.column;
  }
}

TEST_F(CatalogMariaDB, MissingTableFailsWithTheNoRowCause) {
  auto t = Table(testContext(), *adapter, kDatabase, "no_such_table");
  ASSERT_FALSE(t);
  EXPECT_TRUE(isError(t.error(), errNoRows));
  // Only the start of the message is compared, since the text of the cause follows it. The
  // database name has to appear in it.
  EXPECT_TRUE(t.error().message().starts_with("表 velk_catalog.no_such_table 不存在: ")) << t.error().message();
}

// order_lines counts as referenced only through its own parent_line key, so a self-reference is
// enough. A table that does not exist answers false and is not an error.
TEST_F(CatalogMariaDB, IncomingForeignKeys) {
  const struct {
    const char* table;
    bool want;
  } cases[] = {{"orders", true}, {"order_lines", true}, {"lonely", false}, {"no_such_table", false}};
  auto tx = adapter->BeginTx(testContext(), {.readOnly = true});
  ASSERT_TRUE(tx) << tx.error().message();
  for (const auto& c : cases) {
    // Each case runs twice: without a transaction and with an empty schema name, then inside the
    // read-only transaction with the database named. Both ways must agree.
    auto onPool = HasIncomingForeignKey(testContext(), *adapter, nullptr, "", c.table);
    ASSERT_TRUE(onPool) << onPool.error().message();
    EXPECT_EQ(*onPool, c.want) << c.table;
    auto inTx = HasIncomingForeignKey(testContext(), *adapter, tx->get(), kDatabase, c.table);
    ASSERT_TRUE(inTx) << inTx.error().message();
    EXPECT_EQ(*inTx, c.want) << c.table;
  }
  ASSERT_TRUE((*tx)->rollback(testContext()));
}

}  // namespace
}  // namespace velk::database
