// What only openGauss, KingbaseES or OceanBase can answer, against recorded
// servers: openGauss type spelling and the DB4AI snapshot-name type, the
// same specifics in a read of several tables at once, type
// descriptions read once per type, protected storage on the baseline
// builds, owned-sequence dependency rows, OceanBase member queries that are
// refused, collection markers, and how failures are worded.
#include <gtest/gtest.h>

#include "database/catalog.h"
#include "database/catalog_columns.h"
#include "database/catalog_test_support.h"
#include "database/kingbase_owned_sequences.h"
#include "database/ocean_choices.h"
#include "database/pg_protected_storage.h"
#include "database/pg_type_dependencies.h"

namespace velk::database {
namespace {

using testing::testContext;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::FakeReply;
using velk::testing::FakeRow;
using velk::testing::fakeRows;
using velk::testing::FakeStatement;

// The width is given separately because an empty result has no row to take it from.
FakeReply noRows(std::size_t columns) { return fakeRows({}, columns); }

// Fragments that pick out each statement.
constexpr const char* kPGHeader = "COALESCE(pg_catalog.obj_description(c.oid,'pg_class'),'')";
// These fragments tie the tests to the wording of the SQL: a query reworded in the catalog code
// has to keep its fragment, or the fragment here has to change with it. Each must be specific
// enough not to match another statement of the same read.
constexpr const char* kPGColumns = "JOIN pg_catalog.pg_type declared";
constexpr const char* kPGIndexes = "FROM pg_catalog.pg_index i";
constexpr const char* kPGForeignKeys = "ON c.oid = con.conrelid";
constexpr const char* kPGView = "pg_catalog.pg_get_viewdef";
constexpr const char* kTypeDescription = "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n";
constexpr const char* kEnumLabels = "FROM pg_catalog.pg_enum";
constexpr const char* kSnapshotShape = "a.attname = 'schema'";
constexpr const char* kVersion = "SELECT pg_catalog.version()";
constexpr const char* kOpenGaussMode = "SHOW sql_compatibility";
constexpr const char* kKingbaseMode = "SHOW database_mode";
constexpr const char* kEncryptedColumns = "c.relname = 'gs_encrypted_columns'";
constexpr const char* kEncryptionCatalogs = "'sysencrypt'";
constexpr const char* kAttributes = "COALESCE(a.attoptions::text, ' ')";
constexpr const char* kSequenceCatalog = "to_regclass('pg_catalog.pg_sequence')";
constexpr const char* kOwnedSequence = "pg_get_serial_sequence";
constexpr const char* kDependencies = "FROM pg_catalog.pg_depend WHERE";
constexpr const char* kOceanHeader = "FROM information_schema.TABLES";
constexpr const char* kOceanColumns = "FROM information_schema.COLUMNS WHERE";
constexpr const char* kOceanIndexes = "FROM information_schema.STATISTICS";
constexpr const char* kOceanForeignKeys = "FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA";
constexpr const char* kOceanChoices = "oceanbase.__all_column";

// The protected-storage cases below treat this build text as the accepted one; with only the last
// digit of the build changed, the answer is already "unverified".
constexpr const char* kGaussBaseline = "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025-03-21 18:39:45";
constexpr const char* kKingbaseBaseline = "KingbaseES V008R030C011";

// Stands for SQL NULL in a recorded row, as opposed to "" for an empty text.
std::optional<std::string> null() { return std::nullopt; }

// One row of the PostgreSQL-family column query.
FakeRow pgColumn(const char* name, const char* type, std::optional<std::string> marker = null(),
                 const char* dependency = "0", bool array = false, std::optional<std::string> localType = null(),
                 std::optional<std::string> defaultText = null()) {
  // The eleven values follow the column order of the query, so a column added there needs a value
  // at the same place here. A dependency of "0" means no type has to be looked up; another number
  // is the type id that the type description query is later asked with.
  return {name, type, "t", defaultText, "", "f", null(), dependency, array ? "t" : "f", marker, localType};
}

// One row of the OceanBase column query.
FakeRow oceanColumn(const char* name, const char* type, bool autoIncrement = false) {
  // Twelve values in query order, one more than a PostgreSQL-family row. Auto-increment is
  // reported as the text "auto_increment" in the seventh value and as NULL otherwise.
  return {name, type, "0",    null(), "", "0", autoIncrement ? std::optional<std::string>("auto_increment") : null(),
          "0",  "0",  null(), null(), "0"};
}

// Records the four statements of a single-table read for an ordinary table without indexes or
// foreign keys. The widths 11 and 5 are those of the single-table statements; the set-based ones
// have one column more for the table's name.
void recordTable(FakeEngine& q, const char* name, std::vector<FakeRow> columns) {
  q.onContaining(kPGHeader, fakeRows({{name, "r", ""}}));
  q.onContaining(kPGColumns, fakeRows(std::move(columns), 11));
  q.onContaining(kPGIndexes, noRows(5));
  q.onContaining(kPGForeignKeys, noRows(5));
}

// Answers the mode query of both engines alike, so that a test can count which of the two was
// actually asked.
void recordProtected(FakeEngine& q, const char* version, const char* mode) {
  q.onContaining(kVersion, fakeRows({{version}}));
  q.onContaining(kOpenGaussMode, fakeRows({{mode}}));
  q.onContaining(kKingbaseMode, fakeRows({{mode}}));
}

// Reads one table whose columns each need a different enrichment and compares the result with the
// golden file, then checks which statements were sent and how often.
TEST(CatalogRecorded, OpenGaussColumnsAndTheirEnrichments) {
  FakeEngine q("openGauss");
  recordTable(q, "gauss_types",
              {
                  pgColumn("flags", "bit(8)", "pg_catalog"),
                  pgColumn("ids", "oidvector", "oidvector", "0", false, "pg_catalog.oidvector"),
                  pgColumn("emb", "vector(3)", "pg-vector"),
                  pgColumn("doc", "json", "pg_catalog"),
                  pgColumn("ref", "regclass", "pg-ref"),
                  pgColumn("snap", "snapshot_name", null(), "9001"),
                  pgColumn("snaps", "snapshot_name[]", null(), "9001", true),
                  pgColumn("m1", "shop.mood", null(), "9002"),
                  pgColumn("m2", "shop.mood[]", null(), "9002", true),
                  pgColumn("secret", "byteawithoutordercol", "pg-protected-scalar"),
                  pgColumn("n", "integer", null(), "0", false, null(), std::string("nextval('s'::regclass)")),
              });
  // Both types are described by the same statement text, so the reply is chosen by the type id
  // given as the first argument.
  q.on(FakeStatement::containing(kTypeDescription).withFirstArgument("9001"),
       fakeRows({{"db4ai", "snapshot_name", "c", null()}}));
  q.on(FakeStatement::containing(kTypeDescription).withFirstArgument("9002"),
       fakeRows({{"shop", "mood", "e", null()}}));
  q.onContaining(kEnumLabels, fakeRows({{"sad"}, {"ok"}}));
  q.onContaining(kSnapshotShape, fakeRows({{"t"}}));
  recordProtected(q, kGaussBaseline, "a");
  q.onContaining(kEncryptedColumns, fakeRows({{"t"}}));
  q.onContaining(kAttributes,
                 fakeRows({{"n", "t", " ", "t", " ", "f", "f"}, {"secret", "t", " ", "t", " ", "f", "f"}}));

  auto t = readTable(testContext(), q.db(), {domain::Engine::openGauss, "postgres"}, "shop", "gauss_types");
  ASSERT_TRUE(t) << t.error().message();
  testing::expectGolden(*t, "catalog/opengauss_recorded_types.json");

  // openGauss's own column markers, and no sequence checks there.
  ASSERT_EQ(q.asked(kPGColumns), 1);
  // The header statement comes first and the column query second, hence index 1.
  const std::string sql = q.statements()[1];
  EXPECT_NE(sql.find("COALESCE(d.adgencol = 's', false)"), std::string::npos);
  EXPECT_NE(sql.find("CAST(NULL AS text)"), std::string::npos);
  EXPECT_EQ(sql.find("to_jsonb"), std::string::npos);
  // Column n has a nextval default, which would make it a candidate on KingbaseES, so this count
  // shows that the engine decides and not the default.
  EXPECT_EQ(q.asked(kSequenceCatalog), 0);
  // Each type is described once per read; the snapshot shape checked once.
  EXPECT_EQ(q.asked(kTypeDescription), 2);
  EXPECT_EQ(q.asked(kEnumLabels), 1);
  EXPECT_EQ(q.asked(kSnapshotShape), 1);
}

// A row of a set-based statement: the table's name comes last.
FakeRow ofTable(FakeRow row, const char* table) {
  // The row is taken by value, so the same single-table row builders serve both kinds of
  // statement.
  row.emplace_back(table);
  return row;
}

// Found in each set-based PostgreSQL-family statement, where the second parameter is the array of
// table names.
constexpr const char* kNameList = "= ANY($2::pg_catalog.name[])";

// Several tables at once: the set-based statements carry each engine's own
// column markers, and the enrichments still run table by table with that
// table's name.
TEST(CatalogRecorded, ManyTablesKeepEachEnginesSpecifics) {
  {
    SCOPED_TRACE("openGauss");
    FakeEngine q("openGauss");
    q.onContaining(kPGHeader, fakeRows({{"gauss_types", "r", ""}, {"plain", "r", ""}}));
    // The row of plain comes before those of gauss_types, the reverse of the requested order, so
    // rows have to be assigned by their table name and not by position.
    q.onContaining(kPGColumns,
                   fakeRows({
                       ofTable(pgColumn("id", "integer"), "plain"),
                       ofTable(pgColumn("m1", "shop.mood", null(), "9002"), "gauss_types"),
                       ofTable(pgColumn("secret", "byteawithoutordercol", "pg-protected-scalar"), "gauss_types"),
                   }));
    q.onContaining(kPGIndexes, fakeRows({{"plain_pkey", "t", "t", "id", "f", "plain"}}));
    q.onContaining(kPGForeignKeys, noRows(6));
    q.on(FakeStatement::containing(kTypeDescription).withFirstArgument("9002"),
         fakeRows({{"shop", "mood", "e", null()}}));
    q.onContaining(kEnumLabels, fakeRows({{"sad"}, {"ok"}}));
    recordProtected(q, kGaussBaseline, "a");
    q.onContaining(kEncryptedColumns, fakeRows({{"t"}}));
    // Only the sixth value is set here, the mark for an encrypted column, and that is why secret
    // is expected to be "encrypted".
    q.onContaining(kAttributes, fakeRows({{"secret", "t", " ", "t", " ", "t", "f"}}));

    const std::vector<std::string> names = {"gauss_types", "plain"};
    auto tables = readTables(testContext(), q.db(), {domain::Engine::openGauss, "postgres"}, "shop", names);
    ASSERT_TRUE(tables) << tables.error().message();
    ASSERT_EQ(tables->size(), 2u);
    const domain::DbTable& typed = (*tables)[0];
    ASSERT_EQ(typed.columns.size(), 2u);
    ASSERT_TRUE(typed.columns[0].pgType);
    EXPECT_EQ(typed.columns[0].pgType->labels, (std::vector<std::string>{"sad", "ok"}));
    // The recorded type has no schema; the protected-scalar marker is what makes the reader put
    // pg_catalog in front.
    EXPECT_EQ(typed.columns[1].type, "pg_catalog.byteawithoutordercol");
    EXPECT_EQ(typed.columns[1].pgProtectedStorage, "encrypted");
    EXPECT_TRUE(typed.indexes.empty());
    const domain::DbTable& plain = (*tables)[1];
    ASSERT_EQ(plain.columns.size(), 1u);
    // The column row says nothing about keys; the flag is derived from plain_pkey, the primary
    // index that covers id.
    EXPECT_TRUE(plain.columns[0].primaryKey);
    ASSERT_EQ(plain.indexes.size(), 1u);
    EXPECT_EQ(plain.indexes[0].columns, std::vector<std::string>{"id"});

    EXPECT_EQ(q.asked(kPGColumns), 1);
    // Header, columns, indexes and foreign keys, one statement each for both tables together. A
    // read that went table by table would ask more often.
    EXPECT_EQ(q.asked(kNameList), 4);
    for (const std::string& sql : q.statements()) {
      if (sql.find(kPGColumns) == std::string::npos) continue;
      EXPECT_NE(sql.find("COALESCE(d.adgencol = 's', false)"), std::string::npos);
      EXPECT_EQ(sql.find("to_jsonb"), std::string::npos);
    }
    // All names travel as one array literal with each name quoted, so the statement text stays the
    // same for any number of tables.
    EXPECT_EQ(q.arguments().front(), (std::vector<std::string>{"shop", R"({"gauss_types","plain"})"}));
    // Protected storage only for the table that has such a column.
    EXPECT_EQ(q.asked(kAttributes), 1);
    EXPECT_EQ(q.asked(kSequenceCatalog), 0);
  }
  {
    SCOPED_TRACE("KingbaseES");
    FakeEngine q("KingbaseES");
    // The header rows arrive as counters, plain while the request is plain, counters; the result
    // has to follow the request.
    q.onContaining(kPGHeader, fakeRows({{"counters", "r", ""}, {"plain", "r", ""}}));
    q.onContaining(
        kPGColumns,
        fakeRows({ofTable(pgColumn("id", "integer"), "plain"),
                  ofTable(pgColumn("n", "integer", null(), "0", false, null(), std::string("nextval('s'::regclass)")),
                          "counters")}));
    q.onContaining(kPGIndexes, noRows(6));
    q.onContaining(kPGForeignKeys, noRows(6));
    q.onContaining(kSequenceCatalog, fakeRows({{"t"}}));
    // An empty answer means the sequence is not owned by the column, which is a normal outcome and
    // not a failure.
    q.onContaining(kOwnedSequence, noRows(6));
    const std::vector<std::string> names = {"plain", "counters"};
    auto tables = readTables(testContext(), q.db(), {domain::Engine::kingbaseES, "db"}, "shop", names);
    ASSERT_TRUE(tables) << tables.error().message();
    ASSERT_EQ(tables->size(), 2u);
    EXPECT_EQ((*tables)[0].name, "plain");
    EXPECT_EQ((*tables)[1].name, "counters");
    for (const std::string& sql : q.statements()) {
      if (sql.find(kPGColumns) != std::string::npos) {
        EXPECT_NE(sql.find("to_jsonb(a)->>'attidentity'"), std::string::npos);
      }
    }
    // Only counters has a nextval default, so the sequence query runs once, and its second
    // argument must be the name of that table and not of plain.
    EXPECT_EQ(q.asked(kOwnedSequence), 1);
    const auto arguments = q.arguments();
    const auto statements = q.statements();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (statements[i].find(kOwnedSequence) == std::string::npos) continue;
      ASSERT_GE(arguments[i].size(), 2u);
      EXPECT_EQ(arguments[i][1], "counters");
    }
  }
  {
    SCOPED_TRACE("OceanBase");
    FakeEngine q("OceanBase");
    q.onContaining(kOceanHeader, fakeRows({{"orders", "BASE TABLE", ""}, {"vectors", "BASE TABLE", ""}}));
    q.onContaining(kOceanColumns, fakeRows({ofTable(oceanColumn("status", "enum('a','b')"), "orders"),
                                            ofTable(oceanColumn("id", "bigint(20)", true), "vectors"),
                                            ofTable(oceanColumn("sparse", "SPARSEVECTOR"), "vectors")}));
    q.onContaining(kOceanIndexes, fakeRows({{"PRIMARY", "1", "1", "id", "0", "vectors"}}));
    q.onContaining(kOceanForeignKeys, noRows(6));
    // The member data is built from single characters because it contains zero bytes, at which a
    // string made from a plain literal would end. It holds a count of 2, then a and b, each with
    // its length in front and a zero behind.
    q.onContaining(
        kOceanChoices,
        fakeRows({{"status", std::string({'\x02', '\x01', 'a', '\0', '\x01', 'b', '\0'}), "utf8mb4", "utf8mb4_bin"}}));
    const std::vector<std::string> names = {"orders", "vectors"};
    // The schema argument is empty, so the database shop of the target has to be used; the first
    // statement's arguments confirm it.
    auto tables = readTables(testContext(), q.db(), {domain::Engine::oceanBase, "shop"}, "", names);
    ASSERT_TRUE(tables) << tables.error().message();
    ASSERT_EQ(tables->size(), 2u);
    ASSERT_EQ((*tables)[0].columns.size(), 1u);
    ASSERT_TRUE((*tables)[0].columns[0].oceanChoices);
    EXPECT_EQ((*tables)[0].columns[0].oceanChoices->members, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ((*tables)[1].columns.size(), 2u);
    EXPECT_EQ((*tables)[1].columns[0].identity, "auto_increment");
    EXPECT_TRUE((*tables)[1].columns[0].primaryKey);
    EXPECT_TRUE((*tables)[1].columns[1].oceanCollectionFloat);
    EXPECT_EQ(q.arguments().front(), (std::vector<std::string>{"shop", "orders", "vectors"}));
    // Unlike the PostgreSQL family, the names are bound one by one, so the statement has one
    // placeholder per table.
    EXPECT_NE(q.statements().front().find("TABLE_NAME IN (?, ?)"), std::string::npos);
    EXPECT_EQ(q.asked(kOceanChoices), 1);
    // vectors has no ENUM or SET column, so the member query may run for orders alone.
    for (std::size_t i = 0; i < q.statements().size(); ++i) {
      if (q.statements()[i].find(kOceanChoices) != std::string::npos) {
        EXPECT_EQ(q.arguments()[i], (std::vector<std::string>{"shop", "orders"}));
      }
    }
  }
}

// Shows how a type description is judged for one column. The DB4AI treatment needs openGauss and a
// confirmed shape; a composite that lacks either is still described. On an error the column keeps
// its type and gets no pgType.
TEST(CatalogRecorded, TypeDependencyOutcomes) {
  const struct {
    const char* engine;
    FakeReply description;
    // No value means the shape must not be asked for at all, which the count at the end of the
    // loop verifies. This holds on KingbaseES and when the type has no description.
    std::optional<FakeReply> shape;
    const char* type;   // the column's type afterwards
    const char* error;  // "" for none
    bool described;
  } cases[] = {
      // The DB4AI type with another shape, or on KingbaseES, stays a composite.
      {"openGauss", fakeRows({{"db4ai", "snapshot_name", "c", null()}}), fakeRows({{"f"}}), "snapshot_name", "", true},
      {"KingbaseES", fakeRows({{"db4ai", "snapshot_name", "c", null()}}), std::nullopt, "snapshot_name", "", true},
      {"openGauss", fakeRows({{"db4ai", "snapshot_name", "c", null()}}), fakeFailure(Error("拒绝访问。")),
       "snapshot_name", "核对字段 snap 的 DB4AI 快照名称类型失败: 拒绝访问。", false},
      {"openGauss", noRows(4), std::nullopt, "snapshot_name", "读取字段 snap 的类型依赖失败: 查询没有返回行。", false},
      {"KingbaseES", fakeRows({{"shop", "snapshot_name", "b", null()}}), std::nullopt, "snapshot_name",
       "读取字段 snap 的类型依赖失败: 类型依赖已变化，请重新读取", false},
  };
  for (const auto& c : cases) {
    FakeEngine q(c.engine);
    q.onContaining(kTypeDescription, c.description);
    if (c.shape) q.onContaining(kSnapshotShape, *c.shape);
    std::vector<domain::Column> columns(1);
    columns[0].name = "snap";
    columns[0].type = "snapshot_name";
    // The candidate points at column 0 and names type 9001; the error texts take the field name
    // snap from that column.
    const pgTypeCandidate candidates[] = {{0, 9001, false}};
    auto st = readPGTypeDependencies(testContext(), q.db(), domain::engineFromName(c.engine), columns, candidates);
    SCOPED_TRACE(std::string(c.engine) + " " + c.error);
    if (*c.error != '\0') {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    } else {
      ASSERT_TRUE(st) << st.error().message();
    }
    EXPECT_EQ(columns[0].type, c.type);
    EXPECT_EQ(columns[0].pgType.has_value(), c.described);
    EXPECT_EQ(q.asked(kSnapshotShape), c.shape ? 1 : 0);
  }
}

// A domain gives its base type as plainBase only when no constraint is attached. With the answer
// "f" it is character varying(8), with "t" it stays empty, while the kind is "domain" both times.
TEST(CatalogRecorded, DomainPlainBaseNeedsNoConstraint) {
  for (const char* constrained : {"f", "t"}) {
    FakeEngine q("openGauss");
    q.onContaining(kTypeDescription, fakeRows({{"shop", "code", "d", "character varying(8)"}}));
    q.onContaining("FROM pg_catalog.pg_constraint WHERE contypid", fakeRows({{constrained}}));
    auto type = readPGTypeDependency(testContext(), q.db(), 42);
    ASSERT_TRUE(type) << type.error().message();
    EXPECT_EQ(type->kind, "domain");
    EXPECT_EQ(type->plainBase, *constrained == 'f' ? "character varying(8)" : "") << constrained;
    // The last statement is the constraint query, and it must be bound to the same type id as the
    // description.
    ASSERT_EQ(q.arguments().back(), std::vector<std::string>{"42"});
  }
}

// Walks through the checks in order: build and mode first, then the encryption catalog, then the
// attributes of the column. A check that does not hold ends in "unverified" and not in an error,
// and the later statements are not sent.
TEST(CatalogRecorded, ProtectedStorage) {
  const struct {
    const char* name;
    const char* engine;
    const char* version;
    const char* mode;
    const char* catalog;  // the encryption-catalog answer; nullptr: never asked
    // After the name come the type modifier check, the column options, whether the table is
    // ordinary, the table options, the encrypted mark and the key catalog entry. Each case changes
    // one of them against the "bare" row. On KingbaseES the option {column_id=7} is accepted, but
    // {column_id=07} is not.
    FakeRow attributes;   // nothing: never asked
    const char* want;
  } cases[] = {
      {"bare", "openGauss", kGaussBaseline, "A", "t", {"secret", "t", " ", "t", " ", "f", "f"}, "bare"},
      {"marked encrypted",
       "openGauss",
       kGaussBaseline,
       "A",
       "t",
       {"secret", "t", " ", "t", " ", "t", "f"},
       "encrypted"},
      {"key catalog", "openGauss", kGaussBaseline, "A", "t", {"secret", "t", " ", "t", " ", "f", "t"}, "encrypted"},
      {"tde table",
       "openGauss",
       kGaussBaseline,
       "A",
       "t",
       {"secret", "t", " ", "t", "{orientation=row,ENABLE_TDE=on}", "f", "f"},
       "encrypted"},
      {"type modifier", "openGauss", kGaussBaseline, "A", "t", {"secret", "f", " ", "t", " ", "f", "f"}, "unverified"},
      {"not ordinary", "openGauss", kGaussBaseline, "A", "t", {"secret", "t", " ", "f", " ", "f", "f"}, "unverified"},
      {"column id only on KingbaseES",
       "openGauss",
       kGaussBaseline,
       "A",
       "t",
       {"secret", "t", "{column_id=7}", "t", " ", "f", "f"},
       "unverified"},
      {"catalog unreadable", "openGauss", kGaussBaseline, "A", "f", {}, "unverified"},
      {"other build",
       "openGauss",
       "(openGauss-lite 7.0.0-RC1 build 10d38388) compiled",
       "A",
       nullptr,
       {},
       "unverified"},
      {"other mode", "openGauss", kGaussBaseline, "PG", nullptr, {}, "unverified"},
      {"kingbase column id",
       "KingbaseES",
       kKingbaseBaseline,
       "MySQL",
       "f",
       {"secret", "t", "{column_id=7}", "t", " ", "f", "f"},
       "bare"},
      {"kingbase padded column id",
       "KingbaseES",
       kKingbaseBaseline,
       "mysql",
       "f",
       {"secret", "t", "{column_id=07}", "t", " ", "f", "f"},
       "unverified"},
      {"kingbase encryption catalog", "KingbaseES", kKingbaseBaseline, "mysql", "t", {}, "unverified"},
      {"kingbase other version", "KingbaseES", "KingbaseES V008R030C012", "mysql", nullptr, {}, "unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine q(c.engine);
    recordProtected(q, c.version, c.mode);
    // The two engines read this answer in opposite ways: on openGauss "t" lets the check go on and
    // "f" ends it, on KingbaseES "t" ends it and "f" lets it go on.
    if (c.catalog)
      q.onContaining(std::string(c.engine) == "KingbaseES" ? kEncryptionCatalogs : kEncryptedColumns,
                     fakeRows({{c.catalog}}));
    // The row of plain is put first, so the reader has to find secret by name instead of taking
    // the first row.
    if (!c.attributes.empty())
      q.onContaining(kAttributes, fakeRows({{"plain", "t", " ", "t", " ", "f", "f"}, c.attributes}));
    std::vector<domain::Column> columns(2);
    columns[0].name = "plain";
    columns[0].type = "bytea";
    columns[1].name = "secret";
    // The leading space and the capitals are deliberate: the type must be recognised after
    // trimming and without regard to case.
    columns[1].type = " PG_CATALOG.byteawithoutorderwithequalcol";
    auto st = readPGProtectedStorage(testContext(), q.db(), domain::engineFromName(c.engine), "shop", "t", columns);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(columns[1].pgProtectedStorage, c.want);
    EXPECT_EQ(columns[0].pgProtectedStorage, "");
    EXPECT_EQ(q.asked(kAttributes), c.attributes.empty() ? 0 : 1);
    // The sum of 1 together with the next check shows that exactly one mode query was sent and
    // that it was the engine's own.
    EXPECT_EQ(q.asked(kOpenGaussMode) + q.asked(kKingbaseMode), 1);
    EXPECT_EQ(q.asked(std::string(c.engine) == "KingbaseES" ? kKingbaseMode : kOpenGaussMode), 1);
  }

  // Without a protected column the reader returns before it sends anything, so not even the
  // version is asked for.
  FakeEngine none("openGauss");
  std::vector<domain::Column> plain(1);
  plain[0].type = "bytea";
  ASSERT_TRUE(readPGProtectedStorage(testContext(), none.db(), domain::Engine::openGauss, "shop", "t", plain));
  EXPECT_TRUE(none.statements().empty());
}

// A sequence counts as owned only if the column's default draws from it and nothing else depends
// on it, apart from its own row type. Each false case breaks this at one point.
TEST(CatalogRecorded, OwnedSequenceDependencies) {
  // Table 100, column 2, default 200, sequence 300 with row type 400.
  const FakeRow onSequence = {"t", "f", "t", "200", "0", "300", "0", "n"};
  // Default 200 depends on column 2 of table 100, the link between a default and its own column.
  // Alone it is not enough, as "never drawn from" shows.
  const FakeRow onColumn = {"t", "f", "t", "200", "0", "100", "2", "a"};
  // The row type 400 hangs on the sequence as an internal dependency and must be ignored, not
  // counted as a second user.
  const FakeRow rowType = {"f", "t", "t", "400", "0", "300", "0", "i"};
  // Default 201 uses the same sequence, so the sequence is shared by two defaults.
  const FakeRow otherDefault = {"t", "f", "t", "201", "0", "300", "0", "n"};
  const FakeRow view = {"f", "f", "t", "500", "0", "300", "0", "n"};
  // Differs from onColumn only in the column number, 3 instead of 2.
  const FakeRow otherColumn = {"t", "f", "t", "200", "0", "100", "3", "a"};
  const struct {
    const char* name;
    const char* quoted;  // the sequence name as the server quotes it
    std::vector<FakeRow> dependencies;
    bool want;
  } cases[] = {
      {"owned", "'s'", {onSequence, onColumn}, true},
      {"owned with row type", "'s'", {rowType, onSequence, onColumn}, true},
      {"never drawn from", "'s'", {onColumn}, false},
      {"another default", "'s'", {onSequence, onColumn, otherDefault}, false},
      {"a view", "'s'", {onSequence, view, onColumn}, false},
      {"another column", "'s'", {onSequence, otherColumn}, false},
      {"default names another sequence", "'t'", {onSequence, onColumn}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine q("KingbaseES");
    // The ids match those of the dependency rows above. The quoted name is compared with the
    // literal in the default text, so 't' fails against nextval('s'::regclass) even though all ids
    // fit.
    q.onContaining(kOwnedSequence, fakeRows({{"100", "2", "200", "300", "400", c.quoted}}));
    q.onContaining(kDependencies, fakeRows(c.dependencies, 8));
    auto owned =
        kingbaseOwnsDefaultSequence(testContext(), q.db(), "shop", "t\"x", "id", "pg_catalog.nextval('s'::regclass)");
    ASSERT_TRUE(owned) << owned.error().message();
    EXPECT_EQ(*owned, c.want);
    ASSERT_FALSE(q.arguments().empty());
    // The table name holds a double quote to test the quoting. pg_get_serial_sequence parses its
    // table argument as an identifier, so the third argument is quoted with the inner quote
    // doubled, while the others are passed as they are.
    EXPECT_EQ(q.arguments().front(), (std::vector<std::string>{"shop", "t\"x", R"("shop"."t""x")", "id",
                                                               "pg_catalog.nextval('s'::regclass)"}));
  }
}

TEST(CatalogRecorded, OwnedSequenceCandidates) {
  // All five columns get the same nextval default, so only the generated, identity and pgType
  // settings tell the candidates from the rest.
  auto columnsWith = [] {
    std::vector<domain::Column> columns(5);
    const char* names[] = {"a", "b", "gen", "ident", "typed"};
    for (int i = 0; i < 5; ++i) {
      columns[i].name = names[i];
      // The leading space and the capitals check that a default is recognised after trimming and
      // without regard to case.
      columns[i].defaultValue = " NEXTVAL('s'::regclass)";
    }
    columns[2].generated = true;
    columns[3].identity = "by_default";
    columns[4].pgType = domain::PGTypeDependency{};
    return columns;
  };
  {
    // Without pg_sequence no column is checked, and the catalog is asked once.
    FakeEngine q("KingbaseES");
    q.onContaining(kSequenceCatalog, fakeRows({{"f"}}));
    auto columns = columnsWith();
    ASSERT_TRUE(readKingbaseOwnedSequences(testContext(), q.db(), "shop", "t", columns));
    EXPECT_EQ(q.statements().size(), 1u);
  }
  {
    FakeEngine q("KingbaseES");
    q.onContaining(kSequenceCatalog, fakeRows({{"t"}}));
    q.onContaining(kOwnedSequence, noRows(6));
    auto columns = columnsWith();
    ASSERT_TRUE(readKingbaseOwnedSequences(testContext(), q.db(), "shop", "t", columns));
    EXPECT_EQ(q.asked(kSequenceCatalog), 1);
    // Generated, identity and user-typed columns are not candidates.
    EXPECT_EQ(q.asked(kOwnedSequence), 2);
  }
  {
    FakeEngine q("KingbaseES");
    q.onContaining(kSequenceCatalog, fakeRows({{"t"}}));
    q.onContaining(kOwnedSequence, fakeFailure(Error("拒绝访问。")));
    auto columns = columnsWith();
    auto st = readKingbaseOwnedSequences(testContext(), q.db(), "shop", "t", columns);
    ASSERT_FALSE(st);
    // Reading stops at the first candidate, a, and the message names that field before the cause.
    EXPECT_EQ(st.error().message(), "读取字段 a 的自增序列失败: 拒绝访问。");
  }
}

// Member metadata is optional: for the server errors marked as tolerated the call succeeds and the
// column simply has no members. Other errors are passed on, so that a real failure is not taken
// for missing metadata.
TEST(CatalogRecorded, OceanBaseChoicesWhenTheMetadataIsRefused) {
  const struct {
    const char* number;
    bool tolerated;
  } cases[] = {{"1044", true}, {"1045", true}, {"1054", true},  {"1142", true}, {"1143", true},
               {"1146", true}, {"1227", true}, {"1064", false}, {"2013", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    FakeEngine q("OceanBase");
    q.onContaining(kOceanChoices,
                   fakeFailure(velk::testing::mysqlServerError(c.number, "server error " + std::string(c.number))));
    std::vector<domain::Column> columns(1);
    columns[0].name = "status";
    columns[0].type = "enum('a')";
    auto st = enrichOceanChoices(testContext(), q.db(), "shop", "t", columns);
    EXPECT_EQ(st.has_value(), c.tolerated);
    if (!st) {
      // The server's error number has to survive in the detail of the returned error.
      EXPECT_EQ(st.error().detail(), c.number);
    }
    EXPECT_FALSE(columns[0].oceanChoices);
  }

  // A table without ENUM or SET columns asks nothing.
  FakeEngine q("OceanBase");
  std::vector<domain::Column> columns(2);
  columns[0].type = "varchar(10)";
  // This type begins with enum but is not an ENUM, so comparing the first letters would not be
  // enough.
  columns[1].type = "enumeration";
  ASSERT_TRUE(enrichOceanChoices(testContext(), q.db(), "shop", "t", columns));
  EXPECT_TRUE(q.statements().empty());
}

// Collections of text and of floats are marked by the column type alone, but SPARSEVECTOR is
// marked only when the table has a primary index. Hence the same four columns are read once with
// PRIMARY and once with an ordinary index.
TEST(CatalogRecorded, OceanBaseCollectionMarkers) {
  for (bool withPrimary : {true, false}) {
    SCOPED_TRACE(withPrimary ? "primary index" : "no primary index");
    FakeEngine q("OceanBase");
    q.onContaining(kOceanHeader, fakeRows({{"vectors", "BASE TABLE", ""}}));
    q.onContaining(kOceanColumns,
                   fakeRows({oceanColumn("id", "bigint(20)", true), oceanColumn("names", "ARRAY(VARCHAR(10))"),
                             oceanColumn("emb", "VECTOR(3)"), oceanColumn("sparse", "SPARSEVECTOR")}));
    if (withPrimary) q.onContaining(kOceanIndexes, fakeRows({{"PRIMARY", "1", "1", "id", "0"}}));
    else q.onContaining(kOceanIndexes, fakeRows({{"by_id", "0", "0", "id", "0"}}));
    q.onContaining(kOceanForeignKeys, noRows(5));
    auto t = readTable(testContext(), q.db(), {domain::Engine::oceanBase, "shop"}, "", "vectors");
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_EQ(t->columns.size(), 4u);
    EXPECT_EQ(t->columns[0].identity, "auto_increment");
    EXPECT_EQ(t->columns[0].primaryKey, withPrimary);
    EXPECT_TRUE(t->columns[1].oceanCollectionText);
    EXPECT_FALSE(t->columns[1].oceanCollectionFloat);
    EXPECT_TRUE(t->columns[2].oceanCollectionFloat);
    EXPECT_EQ(t->columns[3].oceanCollectionFloat, withPrimary);
    // None of these columns is ENUM or SET, so the internal column tables are left alone.
    EXPECT_EQ(q.asked(kOceanChoices), 0);
    EXPECT_EQ(q.arguments().front(), (std::vector<std::string>{"shop", "vectors"}));
  }
}

// Failures while reading columns, indexes and foreign keys get a prefix that names the step; those
// of the header and of the view definition are passed on unchanged. In each case the error must
// still be recognised as errServer underneath.
TEST(CatalogRecorded, FailuresAreWordedByStep) {
  const Error cause(pgwire::errServer, "权限不足。", "42501");
  const struct {
    const char* failing;
    // The kind is "v" only for the view case, because the definition is asked for views and an
    // ordinary table would never reach the failing statement.
    const char* kind;
    const char* want;
  } cases[] = {
      {kPGColumns, "r", "读取字段失败: 权限不足。"},
      {kPGIndexes, "r", "读取索引失败: 权限不足。"},
      {kPGForeignKeys, "r", "读取外键失败: 权限不足。"},
      {kPGView, "v", "权限不足。"},
      {kPGHeader, "r", "权限不足。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    FakeEngine q("KingbaseES");
    // The failing reply is recorded before the normal ones. The same fragment is recorded again
    // below, so the test relies on the earlier entry answering.
    q.onContaining(c.failing, fakeFailure(cause));
    q.onContaining(kPGHeader, fakeRows({{"t", c.kind, ""}}));
    q.onContaining(kPGColumns, fakeRows({pgColumn("id", "integer")}));
    q.onContaining(kPGIndexes, noRows(5));
    q.onContaining(kPGForeignKeys, noRows(5));
    q.onContaining(kPGView, fakeRows({{"SELECT 1"}}));
    auto t = readTable(testContext(), q.db(), {domain::Engine::kingbaseES, "db"}, "shop", "t");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.want);
    EXPECT_TRUE(isError(t.error(), pgwire::errServer));
  }
  // The same failures in a read of several tables, reported for the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("many: ") + c.want);
    FakeEngine q("KingbaseES");
    q.onContaining(c.failing, fakeFailure(cause));
    q.onContaining(kPGHeader, fakeRows({{"t", c.kind, ""}, {"u", c.kind, ""}}));
    q.onContaining(kPGColumns,
                   fakeRows({ofTable(pgColumn("id", "integer"), "t"), ofTable(pgColumn("id", "integer"), "u")}));
    q.onContaining(kPGIndexes, noRows(6));
    q.onContaining(kPGForeignKeys, noRows(6));
    q.onContaining(kPGView, fakeRows({{"SELECT 1"}}));
    const std::vector<std::string> names = {"t", "u"};
    // Receives the name of the table that the failure is reported for. A failed set-based
    // statement concerns t and u alike, and the first requested name, t, is then expected.
    std::string failed;
    auto t = readTables(testContext(), q.db(), {domain::Engine::kingbaseES, "db"}, "shop", names, &failed);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.want);
    EXPECT_TRUE(isError(t.error(), pgwire::errServer));
    EXPECT_EQ(failed, "t");
  }
}

}  // namespace
}  // namespace velk::database
