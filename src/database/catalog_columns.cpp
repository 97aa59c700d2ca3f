// The column query of each engine, how it spells column types, OceanBase
// defaults, and the enrichments that follow on the same queryer.
#include <initializer_list>
#include <utility>

#include "database/adapter.h"
#include "database/catalog.h"
#include "database/catalog_support.h"
#include "database/column_enrichments.h"
#include "database/ocean_collections.h"

namespace velk::database {
namespace {

constexpr std::string_view kOceanColumns =
    "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE = 'YES', COLUMN_DEFAULT, COLUMN_COMMENT,"
    " (UPPER(COALESCE(EXTRA, '')) LIKE '%VIRTUAL GENERATED%' OR UPPER(COALESCE(EXTRA, '')) LIKE '%STORED GENERATED%'),"
    " CASE WHEN LOWER(COALESCE(EXTRA, '')) LIKE '%auto_increment%' THEN 'auto_increment' END,"
    " 0, 0, NULL, NULL"
    " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"
    " ORDER BY ORDINAL_POSITION";

// Values 6 and 7 differ: openGauss marks stored generated columns in
// pg_attrdef; KingbaseES reads the attribute row through its JSON form so
// that servers without attgenerated or attidentity still answer.
constexpr std::string_view kOpenGaussGenerated = "COALESCE(d.adgencol = 's', false), CAST(NULL AS text),";
constexpr std::string_view kKingbaseGenerated =
    "COALESCE(length(to_jsonb(a)->>'attgenerated'), 0) > 0 OR COALESCE((to_jsonb(a)->>'attidentity') = 'a', false),"
    " CASE to_jsonb(a)->>'attidentity' WHEN 'a' THEN 'always' WHEN 'd' THEN 'by_default' END,";

constexpr std::string_view kPGColumnsHead =
    "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), NOT a.attnotnull,"
    " pg_catalog.pg_get_expr(d.adbin, d.adrelid), COALESCE(pg_catalog.col_description(c.oid, a.attnum), ''),";

constexpr std::string_view kPGColumnsTail =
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
    " THEN 'pg_catalog.' || CAST(declared.typname AS text) END"
    " FROM pg_catalog.pg_attribute a"
    " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_type declared ON declared.oid = a.atttypid"
    " LEFT JOIN pg_catalog.pg_type element"
    " ON declared.typcategory = 'A' AND element.oid = declared.typelem AND element.typarray = declared.oid"
    " JOIN pg_catalog.pg_namespace type_ns ON type_ns.oid = COALESCE(element.typnamespace, declared.typnamespace)"
    " LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
    " WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped"
    " ORDER BY a.attnum";

const std::string& pgColumnsStatement(bool kingbase) {
  static const std::string openGauss =
      std::string(kPGColumnsHead) + " " + std::string(kOpenGaussGenerated) + std::string(kPGColumnsTail);
  static const std::string kingbaseES =
      std::string(kPGColumnsHead) + " " + std::string(kKingbaseGenerated) + std::string(kPGColumnsTail);
  return kingbase ? kingbaseES : openGauss;
}

std::string quoted(std::string_view text, bool doubleBackslashes) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\\' && doubleBackslashes) out.push_back('\\');
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

std::string mysqlDefault(std::string_view type, std::string_view defaultText) {
  std::string head = typeHead(type);
  if (oneOf(head, {"CHAR", "VARCHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "ENUM", "SET"}))
    return quoted(defaultText, true);
  if (oneOf(head, {"DATE", "TIME", "DATETIME", "TIMESTAMP"})) {
    std::string upper = toUpperASCII(defaultText);
    if (upper == "CURRENT_TIMESTAMP" || upper.starts_with("CURRENT_TIMESTAMP(")) return std::string(defaultText);
    return quoted(defaultText, false);
  }
  return std::string(defaultText);
}

std::string pgColumnType(std::string_view engine, std::string_view type, std::string_view marker, bool array) {
  if (marker.empty() || type.find('.') != std::string_view::npos) return std::string(type);
  if (marker == "pg-ref" || marker == "pg-protected-scalar") return "pg_catalog." + std::string(type);
  const bool kingbase = engine == kKingbaseES;
  const bool bitText = type.size() >= 3 && type.starts_with("bit");
  const bool qualifies =
      kingbase ? marker != "pg-vector" : (marker == "pg-vector" || (marker == "pg_catalog" && bitText));
  if (!qualifies) return std::string(type);
  if (marker == "pg-vector" || marker == "oid-array") return "pg_catalog." + std::string(type);
  if (marker == "oidvector") return array ? "pg_catalog.oidvector[]" : "pg_catalog.oidvector";
  if (marker == "pg_catalog" && bitText) return "pg_catalog.\"bit\"" + std::string(type.substr(3));
  return std::string(marker) + "." + std::string(type);
}

Result<std::vector<domain::Column>> columns(const Context& ctx, Queryer& q, CatalogScope scope,
                                            std::string_view schema, std::string_view name) {
  const bool ocean = scope.engine == kOceanBase;
  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(name))};
  auto result = q.query(ctx, ocean ? kOceanColumns : std::string_view(pgColumnsStatement(scope.engine == kKingbaseES)),
                        args);
  if (!result) return std::unexpected(result.error());

  std::vector<domain::Column> out;
  std::vector<pgTypeCandidate> candidates;
  out.reserve(result->rowCount());
  for (std::size_t row = 0; row < result->rowCount(); ++row) {
    domain::Column column;
    column.name = std::string(result->text(row, 0));
    std::string_view type = result->text(row, 1);
    column.nullable = catalogTrue(result->text(row, 2));
    column.comment = std::string(result->text(row, 4));
    column.generated = catalogTrue(result->text(row, 5));
    column.identity = std::string(result->text(row, 6));
    column.pgLocalType = std::string(result->text(row, 10));
    const bool array = catalogTrue(result->text(row, 8));
    if (ocean) {
      column.type = std::string(type);
      oceanWireShape shape = oceanCollectionShape(type);
      column.oceanCollectionText = shape.hasText();
      column.oceanCollectionFloat = shape.hasFloat();
    } else {
      column.type = pgColumnType(scope.engine, type, result->text(row, 9), array);
    }
    if (auto def = result->value(row, 3))
      column.defaultValue = ocean ? mysqlDefault(column.type, *def) : std::string(*def);
    if (auto oid = catalogUint(result->text(row, 7)); oid && *oid > 0)
      candidates.push_back({out.size(), *oid, array});
    out.push_back(std::move(column));
  }

  if (ocean) {
    if (auto st = enrichOceanChoices(ctx, q, schema, name, out); !st) return std::unexpected(st.error());
    return out;
  }
  if (!candidates.empty()) {
    if (auto st = readPGTypeDependencies(ctx, q, scope.engine, out, candidates); !st)
      return std::unexpected(st.error());
  }
  if (auto st = readPGProtectedStorage(ctx, q, scope.engine, schema, name, out); !st)
    return std::unexpected(st.error());
  if (scope.engine == kKingbaseES) {
    if (auto st = readKingbaseOwnedSequences(ctx, q, schema, name, out); !st) return std::unexpected(st.error());
  }
  return out;
}

}  // namespace velk::database
