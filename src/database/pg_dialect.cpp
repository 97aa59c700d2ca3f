/*
 * Assembles the catalog statements and functions through which openGauss and KingbaseES are
 * described to the access layer. The one-table and many-table forms share their select lists and
 * joins, so the texts are kept as fragments; the many-table forms add the table's name as a last
 * value and stop where a table filter can follow. The two engines differ in the fragment for
 * generated columns and in the enrichment run after the column rows. Each dialect is built once,
 * on first use, from texts that live as long as the program.
 */
#include "database/pg_dialect.h"

#include <string>

#include "database/dialect.h"
#include "database/kingbase_owned_sequences.h"
#include "database/pg_protected_storage.h"
#include "database/pg_type_dependencies.h"

namespace velk::database {
namespace {

constexpr std::string_view kDatabases =
    "SELECT datname FROM pg_catalog.pg_database"
    " WHERE datallowconn AND NOT datistemplate AND has_database_privilege(datname, 'CONNECT')"
    " ORDER BY datname";
// The prefix is compared with substring because "_" is a wildcard in LIKE: 'pg_%' would also hide
// a schema named "pgdata", which has to stay listed.
constexpr std::string_view kSchemas =
    "SELECT schema_name FROM information_schema.schemata"
    " WHERE schema_name NOT IN ('information_schema', 'pg_catalog') AND substring(schema_name from 1 for 3) <> 'pg_'"
    " ORDER BY schema_name";

// Ends inside the WHERE clause and without an order, so that a name condition and then the ORDER
// BY can be appended. The kinds are ordinary and partitioned tables, views, materialized views and
// foreign tables.
constexpr std::string_view kTables =
    "SELECT c.relname, c.relkind::text, COALESCE(pg_catalog.obj_description(c.oid,'pg_class'),'')"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relkind IN ('r','p','v','m','f')";

constexpr std::string_view kView =
    "SELECT pg_catalog.pg_get_viewdef(c.oid, true)"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2";

// Values 6 and 7 differ: openGauss marks stored generated columns in
// pg_attrdef; KingbaseES reads the attribute row through its JSON form so
// that servers without attgenerated or attidentity still answer.
constexpr std::string_view kOpenGaussGenerated = "COALESCE(d.adgencol = 's', false), CAST(NULL AS text),";
// A key missing from the JSON form reads as NULL, which COALESCE turns into false, where naming a
// missing column would fail the statement. An identity column of kind 'a' counts as generated in
// value 6, one of kind 'd' does not; value 7 tells the two apart.
constexpr std::string_view kKingbaseGenerated =
    "COALESCE(length(to_jsonb(a)->>'attgenerated'), 0) > 0 OR COALESCE((to_jsonb(a)->>'attidentity') = 'a', false),"
    " CASE to_jsonb(a)->>'attidentity' WHEN 'a' THEN 'always' WHEN 'd' THEN 'by_default' END,";

// Values 1 to 5 of a column row. The trailing comma is needed, since the engine's fragment with
// values 6 and 7 follows directly. Values are known by position, so both engines must deliver the
// same number in the same order.
constexpr std::string_view kColumnsHead =
    "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), NOT a.attnotnull,"
    " pg_catalog.pg_get_expr(d.adbin, d.adrelid), COALESCE(pg_catalog.col_description(c.oid, a.attnum), ''),";

// Values 8 to 11: the oid of a user-defined enum, domain or composite type, or 0; whether the
// column is an array; a marker for types that need special care; and a qualified name for some
// scalar system types without a modifier. For an array the oid is the element's, so an enum and
// its array give the same oid and differ in value 9. In the marker's CASE the first match wins: an
// oid[] column yields 'oid-array', a plain oid column no marker but 'pg_catalog.oid' as value 11.
constexpr std::string_view kColumnsTail =
    " CASE WHEN COALESCE(element.typtype, declared.typtype) IN ('e','d','c')"
    " AND type_ns.nspname NOT IN ('pg_catalog','sys','sys_catalog','information_schema','pg_toast')"
    " THEN CAST(COALESCE(element.oid, declared.oid) AS pg_catalog.int8) ELSE 0 END,"
    " element.oid IS NOT NULL,"
    " CASE"
    " WHEN type_ns.nspname = 'pg_catalog' AND COALESCE(element.typname, declared.typname) = 'oidvector'"
    " THEN 'oidvector'"
    " WHEN type_ns.nspname = 'pg_catalog' AND COALESCE(element.typname, declared.typname) IN ('vector','sparsevec')"
    " THEN 'pg-vector'"
    " WHEN type_ns.nspname = 'pg_catalog' AND element.typname = 'oid' THEN 'oid-array'"
    " WHEN type_ns.nspname = 'pg_catalog' AND element.typname IN ('associative_array','nestedtable','varray')"
    " THEN 'pg_catalog'"
    " WHEN type_ns.nspname = 'pg_catalog' AND COALESCE(element.typname, declared.typname) IN ('regclass','regtype',"
    "'regconfig','regdictionary','regproc','regprocedure','regoper','regoperator','regrole','aclitem')"
    " THEN 'pg-ref'"
    " WHEN type_ns.nspname = 'pg_catalog' AND element.oid IS NULL"
    " AND declared.typname IN ('byteawithoutordercol','byteawithoutorderwithequalcol')"
    " THEN 'pg-protected-scalar'"
    " WHEN type_ns.nspname IN ('pg_catalog','sys') AND COALESCE(element.typname, declared.typname) IN ('json','bit')"
    " THEN CAST(type_ns.nspname AS text)"
    " END,"
    // Without an element the type's schema is the declared type's own.
    " CASE WHEN type_ns.nspname = 'pg_catalog' AND element.oid IS NULL AND declared.typname IN ('bfile','cid','oid',"
    "'oidvector','oidvector_extend','refcursor','tid','txid_snapshot','xid','xid32') AND a.atttypmod = -1"
    " THEN 'pg_catalog.' || CAST(declared.typname AS text) END";

// The element joins only when its typarray points back at the declared type. An oidvector also has
// oid as its typelem, but oid's array type is a different one, so oidvector stays without an
// element and is treated as a scalar. The default joins from the left so that columns without one
// keep their row.
constexpr std::string_view kColumnsFrom =
    " FROM pg_catalog.pg_attribute a"
    " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_type declared ON declared.oid = a.atttypid"
    " LEFT JOIN pg_catalog.pg_type element"
    " ON declared.typcategory = 'A' AND element.oid = declared.typelem AND element.typarray = declared.oid"
    " JOIN pg_catalog.pg_namespace type_ns ON type_ns.oid = COALESCE(element.typnamespace, declared.typnamespace)"
    " LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum";
// System columns have negative numbers, and a dropped column keeps its row in pg_attribute, so
// both must be filtered out.
constexpr std::string_view kColumnsOne =
    " WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
// Starts with AND because it follows the table filter appended after "c.relname". Ordering by
// table first keeps the rows of one table together.
constexpr std::string_view kColumnsManyTail = " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum";

// The column name by a lookup of its own: a join lets the planner scan all
// of pg_attribute, whose size is the whole catalog's.
constexpr std::string_view kIndexesSelect =
    "SELECT ix.relname, i.indisunique, i.indisprimary,"
    " (SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum = i.indkey[k.pos]),"
    " (i.indpred IS NOT NULL OR i.indexprs IS NOT NULL OR NOT i.indisvalid OR am.amname <> 'btree'"
    " OR upper(pg_catalog.pg_get_indexdef(i.indexrelid)) LIKE '% INCLUDE %'"
    " OR upper(pg_catalog.pg_get_indexdef(i.indexrelid)) LIKE '%NULLS NOT DISTINCT%')";
// Yields one row per key position. The same subscript reads indkey and orders the rows, so it does
// not matter that indkey counts from 0. An expression in the key has column number 0, which
// matches no attribute and gives a NULL name; the last flag of the select list is true for such an
// index. The text stops at "c.relname" so that either one name or a set can follow.
constexpr std::string_view kIndexesFrom =
    " FROM pg_catalog.pg_index i"
    " JOIN pg_catalog.pg_class c ON c.oid = i.indrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_class ix ON ix.oid = i.indexrelid"
    " JOIN pg_catalog.pg_am am ON am.oid = ix.relam"
    " JOIN LATERAL generate_subscripts(i.indkey, 1) k(pos) ON true"
    " WHERE n.nspname = $1 AND c.relname";

constexpr std::string_view kForeignKeysSelect = "SELECT con.conname, a.attname, rn.nspname, rc.relname, ra.attname";
// conkey and confkey run in parallel, so one subscript pairs the columns: a key (a, b) referencing
// (x, y) gives the rows a-x and b-y, in that order once sorted by k.pos.
constexpr std::string_view kForeignKeysFrom =
    " FROM pg_catalog.pg_constraint con"
    " JOIN pg_catalog.pg_class c ON c.oid = con.conrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_class rc ON rc.oid = con.confrelid"
    " JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace"
    " JOIN LATERAL generate_subscripts(con.conkey, 1) k(pos) ON true"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = con.conkey[k.pos]"
    " JOIN pg_catalog.pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = con.confkey[k.pos]"
    " WHERE con.contype = 'f' AND n.nspname = $1 AND c.relname";

// These strings are built during static initialization, so no dialect may be requested from
// another file's static initializer, where they could still be empty.
const std::string kIndexes =
    std::string(kIndexesSelect) + std::string(kIndexesFrom) + " = $2 ORDER BY ix.relname, k.pos";
// The table name goes last so that the positions of the other values are the same as in the
// one-table form.
const std::string kIndexesMany = std::string(kIndexesSelect) + ", c.relname" + std::string(kIndexesFrom);
const std::string kForeignKeys =
    std::string(kForeignKeysSelect) + std::string(kForeignKeysFrom) + " = $2 ORDER BY con.conname, k.pos";
const std::string kForeignKeysMany = std::string(kForeignKeysSelect) + ", c.relname" + std::string(kForeignKeysFrom);

// Joins on confrelid, the referenced side, so a table that references itself counts too. One row
// is enough, as only existence is asked.
constexpr std::string_view kIncoming =
    "SELECT 1 FROM pg_catalog.pg_constraint con"
    " JOIN pg_catalog.pg_class c ON c.oid = con.confrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE con.contype = 'f' AND n.nspname = $1 AND c.relname = $2 LIMIT 1";

Result<Info> pgInfo(const Context& ctx, Queryer& q) {
  auto row = q.queryRow(ctx, "SELECT version(), current_database(), current_schema(), current_user");
  if (!row) return std::unexpected(row.error());
  Info info;
  info.protocol = "postgresql";
  info.version = std::string(row->text(0, 0));
  info.database = std::string(row->text(0, 1));
  info.schema = std::string(row->text(0, 2));  // "" for NULL
  info.user = std::string(row->text(0, 3));
  // The mode is a setting only some servers know; without it it stays empty.
  for (std::string_view sql : {"SHOW sql_compatibility", "SHOW database_mode"}) {
    // An error here means going on to the next name, not failing the description. The first
    // setting that answers wins and the other is not asked for.
    if (auto mode = q.queryRow(ctx, sql)) {
      info.mode = std::string(mode->text(0, 0));
      break;
    }
  }
  return info;
}

// The type dependencies come first because they can replace a column's type text, and the storage
// check picks its columns by that text. Candidates refer to columns by position, so the vector
// must keep its order until this has run. The storage check runs even without candidates.
Status pgEnrichColumns(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                       std::string_view table, std::vector<domain::Column>& columns,
                       std::span<const pgTypeCandidate> candidates) {
  if (!candidates.empty()) {
    if (auto st = readPGTypeDependencies(ctx, q, engine, columns, candidates); !st) return st;
  }
  return readPGProtectedStorage(ctx, q, engine, schema, table, columns);
}

// The shared enrichment must succeed first; its failure is returned and the owned sequences are
// then not read.
Status kingbaseEnrichColumns(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                             std::string_view table, std::vector<domain::Column>& columns,
                             std::span<const pgTypeCandidate> candidates) {
  if (auto st = pgEnrichColumns(ctx, q, engine, schema, table, columns, candidates); !st) return st;
  return readKingbaseOwnedSequences(ctx, q, schema, table, columns);
}

// The two column statements come in as views, so the strings behind them must outlive the dialect.
// In the many-table entries the second text leads up to the table filter: it is " AND c.relname"
// for tables, whose statement ends before it, and empty where the statement already ends in
// "c.relname".
Dialect pgDialect(domain::Engine engine, std::string_view columns, std::string_view columnsMany) {
  return Dialect{
      .engine = engine,
      .side = DialectSide::postgres,
      .databases = kDatabases,
      .schemas = kSchemas,
      .tables = kTables,
      .tablesOrder = " ORDER BY c.relname",
      .tableNamed = " AND c.relname = $2",
      .view = kView,
      .columns = columns,
      .indexes = kIndexes,
      .foreignKeys = kForeignKeys,
      .incomingForeignKeys = kIncoming,
      .tablesMany = {kTables, " AND c.relname", " ORDER BY c.relname"},
      .columnsMany = {columnsMany, "", kColumnsManyTail},
      .indexesMany = {kIndexesMany, "", " ORDER BY c.relname, ix.relname, k.pos"},
      .foreignKeysMany = {kForeignKeysMany, "", " ORDER BY c.relname, con.conname, k.pos"},
      .pageTail = " LIMIT $1 OFFSET $2",
      .info = pgInfo,
      .enrichColumns = engine == domain::Engine::kingbaseES ? kingbaseEnrichColumns : pgEnrichColumns,
  };
}

// The column statements: one table's, and the set-based form that names
// each row's table last.
std::string columnsOne(std::string_view generated) {
  return std::string(kColumnsHead) + " " + std::string(generated) + std::string(kColumnsTail) +
         std::string(kColumnsFrom) + std::string(kColumnsOne);
}

// Ends at "c.relname" and is incomplete on its own: the filter and then kColumnsManyTail must
// follow. The table's name becomes value 12.
std::string columnsMany(std::string_view generated) {
  return std::string(kColumnsHead) + " " + std::string(generated) + std::string(kColumnsTail) + ", c.relname" +
         std::string(kColumnsFrom) + " WHERE n.nspname = $1 AND c.relname";
}

}  // namespace

// The strings are static and declared before the dialect that views them; as locals they would
// leave it pointing at freed text.
const Dialect& openGaussDialect() {
  static const std::string columns = columnsOne(kOpenGaussGenerated);
  static const std::string many = columnsMany(kOpenGaussGenerated);
  static const Dialect dialect = pgDialect(domain::Engine::openGauss, columns, many);
  return dialect;
}

const Dialect& kingbaseDialect() {
  static const std::string columns = columnsOne(kKingbaseGenerated);
  static const std::string many = columnsMany(kKingbaseGenerated);
  static const Dialect dialect = pgDialect(domain::Engine::kingbaseES, columns, many);
  return dialect;
}

}  // namespace velk::database
