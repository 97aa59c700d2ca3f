// Catalog reading on the test servers: MariaDB standing in for OceanBase,
// PostgreSQL 15 standing in for KingbaseES (and, for the statements
// PostgreSQL can answer, openGauss). One table of cases runs on each
// engine: full tables against golden JSON, the schema's listing, the
// missing-table cause and incoming foreign keys. Then what only one engine
// has: ENUM/SET members read through a database named `oceanbase` that
// imitates OceanBase's internal column tables, so the real join runs; user
// types and owned sequences on PostgreSQL.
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

namespace velk::database {
namespace {

using testing::openAdapter;
using testing::testContext;

// The fixture's schema: a database of its own on MariaDB.
constexpr const char* kSchema = "velk_catalog";

// Member data as OceanBase stores it: varint count, then per member a
// varint length, the bytes and 0x00.
const std::vector<std::string>& oceanFixture() {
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
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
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

const std::vector<std::string>& kingbaseFixture() {
  static const std::vector<std::string> statements = {
      "CREATE SCHEMA velk_catalog",
      "CREATE TYPE velk_catalog.mood AS ENUM ('sad', 'ok', 'happy')",
      "CREATE TYPE velk_catalog.empty_mood AS ENUM ()",
      "CREATE TYPE velk_catalog.pair AS (a integer, b text)",
      "CREATE DOMAIN velk_catalog.plain_code AS character varying(8)",
      "CREATE DOMAIN velk_catalog.checked_code AS character varying(8) CHECK (VALUE <> '')",
      "CREATE DOMAIN velk_catalog.required_code AS character varying(8) NOT NULL",
      "CREATE DOMAIN velk_catalog.defaulted_code AS character varying(8) DEFAULT 'x'",
      "CREATE DOMAIN velk_catalog.mood_domain AS velk_catalog.mood",
      "CREATE TABLE velk_catalog.orders ("
      " region text NOT NULL,"
      " order_no integer NOT NULL,"
      " id bigint GENERATED BY DEFAULT AS IDENTITY,"
      " serial_no serial,"
      " placed_at timestamp with time zone NOT NULL DEFAULT now(),"
      " amount numeric(10,2) DEFAULT 0,"
      " note character varying(20) DEFAULT 'it''s',"
      " total numeric GENERATED ALWAYS AS (amount * 2) STORED,"
      " PRIMARY KEY (region, order_no))",
      "COMMENT ON TABLE velk_catalog.orders IS '订单'",
      "COMMENT ON COLUMN velk_catalog.orders.note IS '备注'",
      "CREATE UNIQUE INDEX orders_serial_key ON velk_catalog.orders (serial_no)",
      "CREATE INDEX orders_lower_note ON velk_catalog.orders (lower(note), amount)",
      "CREATE INDEX orders_amount_incl ON velk_catalog.orders (amount) INCLUDE (note)",
      "CREATE INDEX orders_recent ON velk_catalog.orders (placed_at) WHERE amount > 0",
      "CREATE INDEX orders_region_hash ON velk_catalog.orders USING hash (region)",
      "CREATE TABLE velk_catalog.order_lines ("
      " region text NOT NULL,"
      " order_no integer NOT NULL,"
      " line integer NOT NULL,"
      " always_id integer GENERATED ALWAYS AS IDENTITY,"
      " mood velk_catalog.mood DEFAULT 'ok',"
      " moods velk_catalog.mood[],"
      " ref regclass,"
      " acl aclitem[],"
      " flags bit(3),"
      " doc json,"
      " oids oid[],"
      " o oid,"
      " x xid,"
      " ov oidvector,"
      " ovs oidvector[],"
      " parent_line integer,"
      " PRIMARY KEY (region, order_no, line),"
      " CONSTRAINT order_lines_order_fk FOREIGN KEY (order_no, region)"
      " REFERENCES velk_catalog.orders (order_no, region),"
      " CONSTRAINT order_lines_parent_fk FOREIGN KEY (region, order_no, parent_line)"
      " REFERENCES velk_catalog.order_lines (region, order_no, line))",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
      "CREATE VIEW velk_catalog.order_totals AS"
      " SELECT region, count(*) AS orders, sum(amount) AS amount FROM velk_catalog.orders GROUP BY region",
      "COMMENT ON VIEW velk_catalog.order_totals IS '汇总'",
      "CREATE MATERIALIZED VIEW velk_catalog.order_regions AS SELECT DISTINCT region FROM velk_catalog.orders",
      "CREATE TABLE velk_catalog.typed ("
      " plain velk_catalog.plain_code, checked velk_catalog.checked_code, required velk_catalog.required_code,"
      " defaulted velk_catalog.defaulted_code, over_user velk_catalog.mood_domain, pair velk_catalog.pair,"
      " mood velk_catalog.mood, moods velk_catalog.mood[], empty velk_catalog.empty_mood)",
      // Each column draws from a sequence of its own kind.
      "CREATE TABLE velk_catalog.counters (owned bigserial, narrow serial, cached bigint, capped integer,"
      " shared integer,"
      " unowned integer, literal integer DEFAULT 7)",
      "CREATE SEQUENCE velk_catalog.cached_seq CACHE 20 OWNED BY velk_catalog.counters.cached",
      "ALTER TABLE velk_catalog.counters ALTER cached SET DEFAULT nextval('velk_catalog.cached_seq')",
      "CREATE SEQUENCE velk_catalog.capped_seq MAXVALUE 1000 OWNED BY velk_catalog.counters.capped",
      "ALTER TABLE velk_catalog.counters ALTER capped SET DEFAULT nextval('velk_catalog.capped_seq')",
      "CREATE SEQUENCE velk_catalog.shared_seq OWNED BY velk_catalog.counters.shared",
      "ALTER TABLE velk_catalog.counters ALTER shared SET DEFAULT nextval('velk_catalog.shared_seq')",
      "CREATE TABLE velk_catalog.shares (n integer DEFAULT nextval('velk_catalog.shared_seq'))",
      "CREATE SEQUENCE velk_catalog.free_seq",
      "ALTER TABLE velk_catalog.counters ALTER unowned SET DEFAULT nextval('velk_catalog.free_seq')",
      "CREATE TABLE velk_catalog.lonely (id integer PRIMARY KEY)",
  };
  return statements;
}

// What differs per engine: the server, the fixture and the statements that
// build it, and the golden files.
struct CatalogEngine {
  const char* name;  // of the stand-in server, in test names
  domain::Connection (*connection)();
  std::string (*password)();
  // The database the tests' adapter opens ("" for the connection's own).
  const char* database;
  // The schema argument that names the fixture's schema on the pool: ""
  // (the current database) on MariaDB.
  const char* poolSchema;
  // tests/data/catalog/<golden>_<table>.json
  const char* golden;
  const std::vector<std::string>& (*fixture)();
  // Building the fixture: one connection takes the lock, reads the marker
  // of the fixture that is there (one row, or none), and when it is not the
  // current one drops the schema, runs the fixture and marks it.
  const char* lock;
  const char* lockGranted;  // the lock's answer when it is held; nullptr: any answer
  const char* unlock;       // nullptr: released with the transaction
  const char* marker;
  const char* drop;
  const char* markPrefix;  // + version + "'"
};

const CatalogEngine kMariaDB{
    .name = "MariaDB",
    .connection = [] { return testing::mariaConnection(); },
    .password = testing::mariaPassword,
    .database = kSchema,
    .poolSchema = "",
    .golden = "ocean",
    .fixture = oceanFixture,
    .lock = "SELECT GET_LOCK('velk_catalog_fixture', 60)",
    .lockGranted = "1",
    .unlock = "SELECT RELEASE_LOCK('velk_catalog_fixture')",
    .marker = "SELECT SCHEMA_COMMENT FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'velk_catalog'",
    .drop = "DROP DATABASE IF EXISTS velk_catalog",
    .markPrefix = "ALTER DATABASE velk_catalog COMMENT '",
};

const CatalogEngine kPostgreSQL{
    .name = "PostgreSQL",
    .connection = [] { return testing::pgConnection("KingbaseES"); },
    .password = testing::pgPassword,
    .database = "",
    .poolSchema = kSchema,
    .golden = "kingbase",
    .fixture = kingbaseFixture,
    .lock = "SELECT pg_advisory_xact_lock(7212101)",
    .lockGranted = nullptr,
    .unlock = nullptr,
    .marker =
        "SELECT pg_catalog.obj_description(oid, 'pg_namespace') FROM pg_catalog.pg_namespace"
        " WHERE nspname = 'velk_catalog'",
    .drop = "DROP SCHEMA IF EXISTS velk_catalog CASCADE",
    .markPrefix = "COMMENT ON SCHEMA velk_catalog IS '",
};

// Builds the fixture once per fixture text; concurrent test processes wait
// on the lock and reuse what the first one built.
void ensureFixture(const CatalogEngine& e) {
  // Opened without a database: MariaDB's fixture database may not exist yet.
  auto setup = openAdapter(e.connection(), e.password());
  ASSERT_TRUE(setup) << "the " << e.name << " test server is needed";
  std::string version;
  for (const std::string& s : e.fixture()) version += s;
  version = std::to_string(std::hash<std::string>{}(version));
  auto tx = setup->BeginTx(testContext(), {});
  ASSERT_TRUE(tx) << tx.error().message();
  Tx& t = **tx;
  auto lock = t.query(testContext(), e.lock);
  ASSERT_TRUE(lock) << lock.error().message();
  if (e.lockGranted != nullptr) {
    ASSERT_EQ(lock->text(0, 0), e.lockGranted) << "lock timed out";
  }
  auto current = t.query(testContext(), e.marker);
  ASSERT_TRUE(current) << current.error().message();
  if (current->empty() || current->text(0, 0) != version) {
    auto dropped = t.exec(testContext(), e.drop);
    ASSERT_TRUE(dropped) << dropped.error().message();
    for (const std::string& s : e.fixture()) {
      auto r = t.exec(testContext(), s);
      ASSERT_TRUE(r) << s << ": " << r.error().message();
    }
    auto marked = t.exec(testContext(), e.markPrefix + version + "'");
    ASSERT_TRUE(marked) << marked.error().message();
  }
  if (e.unlock != nullptr) {
    ASSERT_TRUE(t.query(testContext(), e.unlock));
  }
  ASSERT_TRUE(t.commit(testContext()));
}

class CatalogLive : public ::testing::Test {
 protected:
  void open(const CatalogEngine& e) {
    engine_ = &e;
    ensureFixture(e);
    if (HasFatalFailure()) return;
    adapter_ = openAdapter(e.connection(), e.password(), e.database);
    ASSERT_TRUE(adapter_);
  }
  domain::DbTable table(std::string_view name) {
    auto t = Table(testContext(), *adapter_, engine_->poolSchema, name);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : domain::DbTable();
  }
  const domain::Column* column(const domain::DbTable& t, std::string_view name) {
    for (const domain::Column& c : t.columns)
      if (c.name == name) return &c;
    ADD_FAILURE() << "no column " << name << " in " << t.name;
    return nullptr;
  }
  std::string golden(std::string_view what) const {
    return "catalog/" + std::string(engine_->golden) + "_" + std::string(what) + ".json";
  }

  const CatalogEngine* engine_ = nullptr;
  std::unique_ptr<Adapter> adapter_;
};

// How ctest names the parameter.
void PrintTo(const CatalogEngine& e, std::ostream* out) { *out << e.name; }

class Catalog : public CatalogLive, public ::testing::WithParamInterface<CatalogEngine> {
 protected:
  void SetUp() override { open(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Engines, Catalog, ::testing::Values(kMariaDB, kPostgreSQL),
                         [](const auto& info) { return std::string(info.param.name); });

class CatalogMariaDB : public CatalogLive {
 protected:
  void SetUp() override { open(kMariaDB); }
};

class CatalogPostgres : public CatalogLive {
 protected:
  void SetUp() override { open(kPostgreSQL); }
};

TEST_P(Catalog, FullTablesMatchTheGoldenFiles) {
  for (const char* name : {
           "orders",        // keys, indexes, defaults; ENUM/SET members on OceanBase, identity on KingbaseES
           "order_lines",   // composite foreign keys; on KingbaseES marked types too
           "order_totals",  // a view has its definition
       }) {
    testing::expectGolden(table(name), golden(name));
  }
}

TEST_P(Catalog, TablesOfTheSchema) {
  auto listed = Tables(testContext(), *adapter_, kSchema);
  ASSERT_TRUE(listed) << listed.error().message();
  testing::expectGolden(*listed, golden("tables"));
}

TEST_P(Catalog, MissingTableFailsWithTheNoRowCause) {
  auto t = Table(testContext(), *adapter_, kSchema, "no_such_table");
  ASSERT_FALSE(t);
  EXPECT_TRUE(isError(t.error(), errNoRows));
  EXPECT_TRUE(t.error().message().starts_with("表 velk_catalog.no_such_table 不存在: ")) << t.error().message();
}

TEST_P(Catalog, IncomingForeignKeys) {
  const struct {
    const char* table;
    bool want;
  } cases[] = {{"orders", true}, {"order_lines", true}, {"lonely", false}, {"no_such_table", false}};
  auto tx = adapter_->BeginTx(testContext(), {.readOnly = true});
  ASSERT_TRUE(tx) << tx.error().message();
  for (const auto& c : cases) {
    auto onPool = HasIncomingForeignKey(testContext(), *adapter_, nullptr, engine_->poolSchema, c.table);
    ASSERT_TRUE(onPool) << onPool.error().message();
    EXPECT_EQ(*onPool, c.want) << c.table;
    auto inTx = HasIncomingForeignKey(testContext(), *adapter_, tx->get(), kSchema, c.table);
    ASSERT_TRUE(inTx) << inTx.error().message();
    EXPECT_EQ(*inTx, c.want) << c.table;
  }
  ASSERT_TRUE((*tx)->rollback(testContext()));
}

// The set-based read of many tables gives each table exactly as the read
// of that table alone: every object of the fixture (keys, composite and
// self-referencing foreign keys, expression, partial and hash indexes,
// views, user types, owned sequences, ENUM members), on the pool and in a
// transaction.
TEST_P(Catalog, ManyTablesReadAsEachAlone) {
  auto listed = Tables(testContext(), *adapter_, kSchema);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  for (const domain::DbTable& t : *listed) names.push_back(t.name);
  // Not in listing order: the answer keeps the order asked for.
  std::reverse(names.begin(), names.end());
  ASSERT_GE(names.size(), 5u);

  auto tx = adapter_->BeginTx(testContext(), {.readOnly = true});
  ASSERT_TRUE(tx) << tx.error().message();
  for (Tx* in : {static_cast<Tx*>(nullptr), tx->get()}) {
    auto many = TablesNamed(testContext(), *adapter_, in, engine_->poolSchema, names);
    ASSERT_TRUE(many) << many.error().message();
    ASSERT_EQ(many->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(json::encodeRecord((*many)[i]), json::encodeRecord(table(names[i]))) << names[i];
    }
  }
  ASSERT_TRUE((*tx)->rollback(testContext()));
}

TEST_P(Catalog, ManyTablesWithAMissingOneFailAsThatTableAlone) {
  const std::vector<std::string> names = {"orders", "no_such_table", "lonely"};
  std::string failed;
  auto many = TablesNamed(testContext(), *adapter_, nullptr, kSchema, names, &failed);
  ASSERT_FALSE(many);
  EXPECT_EQ(failed, "no_such_table");
  auto alone = Table(testContext(), *adapter_, kSchema, "no_such_table");
  ASSERT_FALSE(alone);
  EXPECT_EQ(many.error().message(), alone.error().message());
  EXPECT_TRUE(isError(many.error(), errNoRows));
}

// On MariaDB the schemas are the databases.
TEST_F(CatalogMariaDB, SchemasAndDatabases) {
  auto names = Schemas(testContext(), *adapter_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{kSchema});
  auto dbs = Databases(testContext(), *adapter_);
  ASSERT_TRUE(dbs) << dbs.error().message();
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), kSchema), dbs->end());
}

TEST_F(CatalogMariaDB, ChoiceMembersFromTheInternalTables) {
  domain::DbTable t = table("choices");
  const struct {
    const char* column;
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
    const domain::Column* col = column(t, c.column);
    ASSERT_NE(col, nullptr);
    ASSERT_EQ(col->oceanChoices.has_value(), c.members.has_value()) << c.column;
    if (!c.members) continue;
    EXPECT_EQ(col->oceanChoices->members, *c.members) << c.column;
    EXPECT_EQ(col->oceanChoices->charset, c.charset) << c.column;
  }
}

TEST_F(CatalogPostgres, MaterializedViewHasItsDefinitionAndNoIndexes) {
  domain::DbTable materialized = table("order_regions");
  EXPECT_EQ(materialized.kind, "view");
  EXPECT_NE(materialized.definition.find("DISTINCT"), std::string::npos) << materialized.definition;
  EXPECT_TRUE(materialized.indexes.empty());
}

TEST_F(CatalogPostgres, DatabasesAndSchemas) {
  auto dbs = Databases(testContext(), *adapter_);
  ASSERT_TRUE(dbs) << dbs.error().message();
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), velk::testing::requireEnv("VELK_TEST_PG_DATABASE")), dbs->end());
  EXPECT_EQ(std::find(dbs->begin(), dbs->end(), "template0"), dbs->end());
  EXPECT_TRUE(std::is_sorted(dbs->begin(), dbs->end()));

  auto names = Schemas(testContext(), *adapter_);
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_NE(std::find(names->begin(), names->end(), kSchema), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "public"), names->end());
  for (const std::string& n : *names) {
    EXPECT_FALSE(n.starts_with("pg_")) << n;
    EXPECT_NE(n, "information_schema");
  }
}

TEST_F(CatalogPostgres, EmptySchemaIsTheCurrentSchema) {
  auto tx = adapter_->BeginTx(testContext(), {});
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->exec(testContext(), "SET LOCAL search_path TO velk_catalog"));
  auto t = TxTable(testContext(), *adapter_, **tx, "", "lonely");
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->columns.size(), 1u);
  EXPECT_TRUE(t->columns[0].primaryKey);
  ASSERT_TRUE((*tx)->rollback(testContext()));
}

TEST_F(CatalogPostgres, UserTypesAndPlainDomains) {
  domain::DbTable t = table("typed");
  const struct {
    const char* column;
    const char* kind;
    const char* plainBase;
    bool array;
    std::vector<std::string> labels;
  } cases[] = {
      {"plain", "domain", "character varying(8)", false, {}},
      {"checked", "domain", "", false, {}},
      {"required", "domain", "", false, {}},
      {"defaulted", "domain", "", false, {}},
      {"over_user", "domain", "", false, {}},
      {"pair", "composite", "", false, {}},
      {"mood", "enum", "", false, {"sad", "ok", "happy"}},
      {"moods", "enum", "", true, {"sad", "ok", "happy"}},
      {"empty", "enum", "", false, {}},
  };
  for (const auto& c : cases) {
    const domain::Column* col = column(t, c.column);
    ASSERT_NE(col, nullptr);
    ASSERT_TRUE(col->pgType) << c.column;
    EXPECT_EQ(col->pgType->namespace_, kSchema) << c.column;
    EXPECT_EQ(col->pgType->kind, c.kind) << c.column;
    EXPECT_EQ(col->pgType->plainBase, c.plainBase) << c.column;
    EXPECT_EQ(col->pgType->array, c.array) << c.column;
    EXPECT_EQ(col->pgType->labels, c.labels) << c.column;
  }
  // An enum without labels writes no "labels" member.
  EXPECT_EQ(json::encodeRecord(*column(t, "empty")->pgType),
            R"({"namespace":"velk_catalog","name":"empty_mood","kind":"enum"})");
}

TEST_F(CatalogPostgres, OwnedSequences) {
  domain::DbTable t = table("counters");
  const struct {
    const char* column;
    bool owned;
  } cases[] = {
      {"owned", true},     // bigserial: plain, owned, used by this default only
      {"narrow", false},   // serial: its sequence stops at 2^31 - 1
      {"cached", false},   // a cache of 20
      {"capped", false},   // a custom maximum
      {"shared", false},   // another table's default draws from it too
      {"unowned", false},  // the column does not own it
      {"literal", false},  // not a sequence default
  };
  for (const auto& c : cases) {
    const domain::Column* col = column(t, c.column);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->ownedSequence, c.owned) << c.column << " default " << col->defaultValue.value_or("none");
  }
}

// openGauss's own column query reads pg_attrdef.adgencol, which PostgreSQL
// does not have; its other statements are the same and run here.
// MariaDB compares names in a list without regard to case, where it looks
// one name up exactly: tables whose names differ only in case stay apart.
TEST_F(CatalogMariaDB, ManyTablesTellNamesOfAnotherCaseApart) {
  Queryer& q = adapter_->db();
  for (const char* sql : {"DROP DATABASE IF EXISTS velk_catalog_case", "CREATE DATABASE velk_catalog_case",
                          "CREATE TABLE velk_catalog_case.cx (a INT PRIMARY KEY)",
                          "CREATE TABLE velk_catalog_case.CX (b INT, c INT, KEY cx_b (b))",
                          "CREATE TABLE velk_catalog_case.other (d INT)"}) {
    auto done = q.exec(testContext(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
  const CatalogScope scope{domain::Engine::oceanBase, "velk_catalog_case"};
  const std::vector<std::string> names = {"cx", "other"};
  auto many = readTables(testContext(), q, scope, "", names);
  ASSERT_TRUE(many) << many.error().message();
  ASSERT_EQ(many->size(), 2u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto alone = readTable(testContext(), q, scope, "", names[i]);
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_EQ(json::encodeRecord((*many)[i]), json::encodeRecord(*alone)) << names[i];
  }
  EXPECT_EQ((*many)[0].columns.size(), 1u);
  ASSERT_TRUE(q.exec(testContext(), "DROP DATABASE velk_catalog_case"));
}

// Names that need quoting inside the statement's array of names.
TEST_F(CatalogPostgres, ManyTablesWithNamesToQuote) {
  auto tx = adapter_->BeginTx(testContext(), {});
  ASSERT_TRUE(tx) << tx.error().message();
  Tx& t = **tx;
  const std::vector<std::string> names = {"we\"ird\\name", "a,b {c}", "NULL", "orders"};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    std::string quoted;
    for (char c : names[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto made = t.exec(testContext(), "CREATE TABLE velk_catalog.\"" + quoted + "\" (id integer PRIMARY KEY, n" +
                                          std::to_string(i) + " text)");
    ASSERT_TRUE(made) << made.error().message();
  }
  auto many = TablesNamed(testContext(), *adapter_, &t, kSchema, names);
  ASSERT_TRUE(many) << many.error().message();
  ASSERT_EQ(many->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto alone = TxTable(testContext(), *adapter_, t, kSchema, names[i]);
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_EQ(json::encodeRecord((*many)[i]), json::encodeRecord(*alone)) << names[i];
  }
  ASSERT_TRUE(t.rollback(testContext()));
}

TEST_F(CatalogPostgres, OpenGaussStatementsThatPostgreSQLAnswers) {
  auto gauss = openAdapter(testing::pgConnection("openGauss"), testing::pgPassword());
  ASSERT_TRUE(gauss);
  CatalogScope scope{domain::Engine::openGauss, ""};
  auto idx = indexes(testContext(), gauss->db(), scope, kSchema, "orders");
  ASSERT_TRUE(idx) << idx.error().message();
  auto kingbaseTable = table("orders");
  EXPECT_EQ(json::encodeRecord(*idx), json::encodeRecord(kingbaseTable.indexes));
  auto keys = foreignKeys(testContext(), gauss->db(), scope, kSchema, "order_lines");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(json::encodeRecord(*keys), json::encodeRecord(table("order_lines").foreignKeys));
  auto incoming = HasIncomingForeignKey(testContext(), *gauss, nullptr, kSchema, "orders");
  ASSERT_TRUE(incoming) << incoming.error().message();
  EXPECT_TRUE(*incoming);
}

}  // namespace
}  // namespace velk::database
