/*
 * Supplies the catalog queries and callbacks for OceanBase in its MySQL mode as one shared
 * Dialect. The queries for one table and for several are built from the same SELECT lists, so
 * their rows begin with the same columns. The joined texts are created during static
 * initialization, so oceanDialect must not be called from another file's static initializer.
 */
#include "database/ocean_dialect.h"

#include <initializer_list>
#include <string>

#include "database/dialect.h"
#include "database/ocean_choices.h"

namespace velk::database {
namespace {

constexpr std::string_view kDatabases = "SHOW DATABASES";

// Stops after its WHERE condition because the name filters and the ORDER BY are separate fragments
// in the dialect.
constexpr std::string_view kTables =
    "SELECT TABLE_NAME, TABLE_TYPE, COALESCE(TABLE_COMMENT, '') FROM information_schema.TABLES"
    " WHERE TABLE_SCHEMA = ?";

constexpr std::string_view kView =
    "SELECT VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

// EXTRA is coalesced so that the flags come out as 0 instead of NULL. The CASE has no ELSE, so
// other columns get NULL there, and the constants fill positions for which nothing is read from
// this catalog.
constexpr std::string_view kColumnsSelect =
    "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE = 'YES', COLUMN_DEFAULT, COLUMN_COMMENT,"
    " (UPPER(COALESCE(EXTRA, '')) LIKE '%VIRTUAL GENERATED%' OR UPPER(COALESCE(EXTRA, '')) LIKE '%STORED GENERATED%'),"
    " CASE WHEN LOWER(COALESCE(EXTRA, '')) LIKE '%auto_increment%' THEN 'auto_increment' END,"
    " 0, 0, NULL, NULL, LOWER(COALESCE(EXTRA, '')) LIKE '%on update current_timestamp%'";
// Gives one row per index column. The last flag is set when only a prefix of the column is indexed
// or the index is not a BTREE.
constexpr std::string_view kIndexesSelect =
    "SELECT INDEX_NAME, NON_UNIQUE = 0, INDEX_NAME = 'PRIMARY', COLUMN_NAME,"
    " (SUB_PART IS NOT NULL OR INDEX_TYPE <> 'BTREE')";
// A foreign key over several columns takes one row per column pair, so readers need the rows of a
// constraint together and in order.
constexpr std::string_view kForeignKeysSelect =
    "SELECT CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME";

// Adjacent literals merge at compile time but named constants do not, so the shared lists are
// joined here.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

const std::string kColumns = joined({kColumnsSelect,
                                     " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"
                                     " ORDER BY ORDINAL_POSITION"});
const std::string kIndexes = joined({kIndexesSelect,
                                     " FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"
                                     " ORDER BY INDEX_NAME, SEQ_IN_INDEX"});
// KEY_COLUMN_USAGE also lists primary and unique keys; these reference no table, and the NOT NULL
// test drops them.
const std::string kForeignKeys =
    joined({kForeignKeysSelect,
            " FROM information_schema.KEY_COLUMN_USAGE"
            " WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND REFERENCED_TABLE_NAME IS NOT NULL"
            " ORDER BY CONSTRAINT_NAME, ORDINAL_POSITION"});

// The same over several tables, each row's table name last.
const std::string kColumnsMany =
    joined({kColumnsSelect, ", TABLE_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ?"});
const std::string kIndexesMany =
    joined({kIndexesSelect, ", TABLE_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ?"});
// The test for a referenced table is not in this text but in the fragment that follows it in
// foreignKeysMany.
const std::string kForeignKeysMany =
    joined({kForeignKeysSelect, ", TABLE_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ?"});

// Only the existence of a row matters, so one is enough.
constexpr std::string_view kIncoming =
    "SELECT 1 FROM information_schema.KEY_COLUMN_USAGE"
    " WHERE REFERENCED_TABLE_SCHEMA = ? AND REFERENCED_TABLE_NAME = ? LIMIT 1";

// DATABASE() is NULL when no default database is selected, and the COALESCE turns that into an
// empty name.
Result<Info> oceanInfo(const Context& ctx, Queryer& q) {
  auto row = q.queryRow(ctx, "SELECT VERSION(), COALESCE(DATABASE(), ''), CURRENT_USER()");
  if (!row) return std::unexpected(row.error());
  Info info;
  info.protocol = "mysql";
  info.mode = "MySQL";
  info.version = std::string(row->text(0, 0));
  info.database = std::string(row->text(0, 1));
  info.user = std::string(row->text(0, 2));
  // In MySQL a schema and a database are the same thing.
  info.schema = info.database;
  return info;
}

// Adapts enrichOceanChoices to the dialect's callback signature; the engine and the type
// candidates are not needed.
Status oceanEnrichColumns(const Context& ctx, Queryer& q, domain::Engine, std::string_view schema,
                          std::string_view table, std::vector<domain::Column>& columns,
                          std::span<const pgTypeCandidate>) {
  return enrichOceanChoices(ctx, q, schema, table, columns);
}

}  // namespace

const Dialect& oceanDialect() {
  // Built on the first call and shared by all later ones; C++ guarantees a single initialization
  // even when threads race.
  static const Dialect dialect{
      .engine = domain::Engine::oceanBase,
      .side = DialectSide::mysql,
      .databases = kDatabases,
      .schemas = {},
      .tables = kTables,
      .tablesOrder = " ORDER BY TABLE_NAME",
      .tableNamed = " AND TABLE_NAME = ?",
      .view = kView,
      .columns = kColumns,
      .indexes = kIndexes,
      .foreignKeys = kForeignKeys,
      .incomingForeignKeys = kIncoming,
      .tablesMany = {kTables, " AND TABLE_NAME", " ORDER BY TABLE_NAME"},
      .columnsMany = {kColumnsMany, " AND TABLE_NAME", " ORDER BY TABLE_NAME, ORDINAL_POSITION"},
      .indexesMany = {kIndexesMany, " AND TABLE_NAME", " ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX"},
      .foreignKeysMany = {kForeignKeysMany, " AND REFERENCED_TABLE_NAME IS NOT NULL AND TABLE_NAME",
                          " ORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION"},
      .pageTail = " LIMIT ? OFFSET ?",
      .info = oceanInfo,
      .enrichColumns = oceanEnrichColumns,
  };
  return dialect;
}

}  // namespace velk::database
