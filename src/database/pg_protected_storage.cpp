/*
 * Determines how the values of protected scalar columns are stored. Such columns are first marked
 * "unverified", and the code then passes a series of gates: a known server baseline, the state of
 * the encryption catalogs, and finally the catalog facts for each column. Stopping at a gate is a
 * success that leaves the cautious mark in place; a failed query is returned as an error. Only a
 * column that passes them all can become "encrypted" or "bare".
 */
#include "database/pg_protected_storage.h"

#include <string>
#include <unordered_map>

#include <re2/re2.h>

#include "base/unicode.h"
#include "database/catalog_support.h"
#include "database/target_guards.h"
#include "domain/engine.h"
#include "domain/pg_protected_types.h"

namespace velk::database {
namespace {

// The name patterns are broad on purpose in effect: a system relation called "column_master_keys"
// would match '%column%key%', and one match is enough to leave the columns unverified.
constexpr std::string_view kKingbaseEncryptionCatalogs =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname IN ('pg_catalog','sys_catalog','sys','sysencrypt','information_schema')"
    " AND (lower(c.relname) LIKE '%encrypt%' OR lower(c.relname) LIKE '%column%key%'"
    " OR lower(c.relname) LIKE '%global%key%'))";
// The privilege is tested along with the existence because the openGauss attribute statement
// selects from this catalog and would fail without it.
constexpr std::string_view kOpenGaussEncryptedColumns =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = 'pg_catalog' AND c.relname = 'gs_encrypted_columns' AND c.relkind = 'r'"
    " AND pg_catalog.has_table_privilege(c.oid, 'SELECT'))";

// Missing options arrive as a single blank, which optionsPlain trims away and treats as no
// options.
constexpr std::string_view kAttributesHead =
    "SELECT a.attname, a.atttypmod = -1, COALESCE(a.attoptions::text, ' '), c.relkind = 'r',"
    " COALESCE(c.reloptions::text, ' '), ";
constexpr std::string_view kOpenGaussColumnEncrypted =
    "EXISTS (SELECT 1 FROM pg_catalog.gs_encrypted_columns e WHERE e.rel_id = c.oid AND e.column_name = a.attname)";
// A dependency counts whether it is recorded for the whole table (objsubid 0) or for this one
// column (its attnum).
constexpr std::string_view kAttributesTail =
    ", EXISTS (SELECT 1 FROM pg_catalog.pg_depend d"
    " JOIN pg_catalog.pg_class key_catalog ON key_catalog.oid = d.refclassid"
    " WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = c.oid"
    " AND d.objsubid IN (0, a.attnum)"
    " AND (lower(key_catalog.relname) LIKE '%encrypt%' OR lower(key_catalog.relname) LIKE '%column%key%'"
    " OR lower(key_catalog.relname) LIKE '%global%key%'))"
    " FROM pg_catalog.pg_attribute a"
    " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped"
    " ORDER BY a.attnum";

// KingbaseES gets a constant FALSE in the place of the openGauss catalog lookup, so that the later
// values keep their positions.
const std::string& attributesStatement(bool kingbase) {
  static const std::string openGauss =
      std::string(kAttributesHead) + std::string(kOpenGaussColumnEncrypted) + std::string(kAttributesTail);
  static const std::string kingbaseES = std::string(kAttributesHead) + "FALSE" + std::string(kAttributesTail);
  return kingbase ? kingbaseES : openGauss;
}

// KingbaseES records the column's position as an option of its own, which
// says nothing about how the values are stored.
const RE2& columnIdOptions() {
  // Matches the whole text: {column_id=12} passes, while {column_id=0} or a list with a second
  // option does not.
  static const RE2 pattern(R"(^\{column_id=[1-9][0-9]*\}$)");
  return pattern;
}

bool optionsPlain(std::string_view options, bool kingbase) {
  if (trimSpace(options).empty()) return true;
  return kingbase && RE2::FullMatch(options, columnIdOptions());
}

}  // namespace

Status readPGProtectedStorage(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                              std::string_view table, std::vector<domain::Column>& columns) {
  // The keys view the column names and the values point into `columns`, so the vector must not be
  // resized nor its names changed while the map is in use.
  std::unordered_map<std::string_view, domain::Column*> protectedColumns;
  for (domain::Column& column : columns) {
    if (!domain::PGProtectedScalarType(column.type)) continue;
    column.pgProtectedStorage = "unverified";
    protectedColumns.emplace(column.name, &column);
  }
  // Without protected columns the server is not asked anything.
  if (protectedColumns.empty()) return {};

  auto instance = pgProtectedInstance(ctx, q, engine);
  if (!instance) return std::unexpected(instance.error());
  if (!domain::PGProtectedBaseline(engine, instance->mode, instance->version)) return {};

  const bool kingbase = engine == domain::Engine::kingbaseES;
  auto catalogs = q.queryRow(ctx, kingbase ? kKingbaseEncryptionCatalogs : kOpenGaussEncryptedColumns);
  if (!catalogs) return std::unexpected(catalogs.error());
  const bool found = catalogTrue(catalogs->text(0, 0));
  // KingbaseES: an encryption catalog could mark columns in ways not read
  // here. openGauss: the encrypted-columns catalog must be there and readable.
  if (kingbase ? found : !found) return {};

  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(table))};
  auto rows = q.query(ctx, attributesStatement(kingbase), args);
  if (!rows) return std::unexpected(rows.error());
  for (std::size_t row = 0; row < rows->rowCount(); ++row) {
    auto it = protectedColumns.find(rows->text(row, 0));
    if (it == protectedColumns.end()) continue;
    const std::string tableOptions = toLowerASCII(rows->text(row, 4));
    // One sign is enough for "encrypted": the column's catalog entry, a dependency on a key
    // catalog, or a table option that mentions encryption. Options are compared in lower case.
    const bool encrypted = catalogTrue(rows->text(row, 5)) || catalogTrue(rows->text(row, 6)) ||
                           tableOptions.find("encrypt") != std::string::npos ||
                           tableOptions.find("tde") != std::string::npos;
    if (encrypted) {
      it->second->pgProtectedStorage = "encrypted";
    } else if (catalogTrue(rows->text(row, 1)) && optionsPlain(rows->text(row, 2), kingbase) &&
               catalogTrue(rows->text(row, 3))) {
      it->second->pgProtectedStorage = "bare";
    }
  }
  return {};
}

}  // namespace velk::database
