/*
 * Turns the rows of a column statement into column records and spells each type and default in the
 * form its engine accepts. A single-table read runs the dialect's statement and passes every row
 * index on, while a caller with a result covering several tables passes just the rows of one. Both
 * end in the same loop, which builds the records and collects type candidates, then hands both to
 * the dialect's enrichment step.
 */
#include "database/catalog_columns.h"

#include <initializer_list>
#include <span>
#include <utility>

#include "database/catalog_support.h"
#include "database/dialect.h"
#include "database/ocean_collections.h"

namespace velk::database {
namespace {

// Doubles embedded quotes, so it's becomes 'it''s'. Backslashes are doubled only on request, for
// literals where the server would read them as escapes.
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

// The catalog text carries no quotes, so the type decides: VARCHAR with 0 gives '0', while INT
// with 0 stays 0.
std::string mysqlDefault(std::string_view type, std::string_view defaultText) {
  std::string head = typeHead(type);
  if (oneOf(head, {"CHAR", "VARCHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "ENUM", "SET"}))
    return quoted(defaultText, true);
  if (oneOf(head, {"DATE", "TIME", "DATETIME", "TIMESTAMP"})) {
    std::string upper = toUpperASCII(defaultText);
    // The current-time default is an expression, with or without a precision such as
    // CURRENT_TIMESTAMP(6); quoting it would turn it into a literal.
    if (upper == "CURRENT_TIMESTAMP" || upper.starts_with("CURRENT_TIMESTAMP(")) return std::string(defaultText);
    return quoted(defaultText, false);
  }
  return std::string(defaultText);
}

std::string pgColumnType(domain::Engine engine, std::string_view type, std::string_view marker, bool array) {
  // A dot means the text already names a schema, and a second prefix would break it.
  if (marker.empty() || type.find('.') != std::string_view::npos) return std::string(type);
  if (marker == "pg-ref" || marker == "pg-protected-scalar") return "pg_catalog." + std::string(type);
  const bool kingbase = engine == domain::Engine::kingbaseES;
  const bool bitText = type.size() >= 3 && type.starts_with("bit");
  // KingbaseES qualifies every marker left here except pg-vector; the other engines qualify just
  // pg-vector and the bit types.
  const bool qualifies =
      kingbase ? marker != "pg-vector" : (marker == "pg-vector" || (marker == "pg_catalog" && bitText));
  if (!qualifies) return std::string(type);
  if (marker == "pg-vector" || marker == "oid-array") return "pg_catalog." + std::string(type);
  if (marker == "oidvector") return array ? "pg_catalog.oidvector[]" : "pg_catalog.oidvector";
  // The quotes go around the bare name alone, so bit(8) becomes pg_catalog."bit"(8).
  if (marker == "pg_catalog" && bitText) return "pg_catalog.\"bit\"" + std::string(type.substr(3));
  return std::string(marker) + "." + std::string(type);
}

// The numeric indexes follow the select list of the dialect's column statement, so a change to one
// must be matched in the other.
Result<std::vector<domain::Column>> columnRows(const Context& ctx, Queryer& q, CatalogScope scope,
                                               std::string_view schema, std::string_view name,
                                               const QueryResult& result, std::span<const std::size_t> rows) {
  const Dialect& dialect = dialectOf(scope.engine);
  const bool ocean = dialect.mysqlSide();
  std::vector<domain::Column> out;
  std::vector<pgTypeCandidate> candidates;
  out.reserve(rows.size());
  for (std::size_t row : rows) {
    domain::Column column;
    column.name = std::string(result.text(row, 0));
    std::string_view type = result.text(row, 1);
    column.nullable = catalogTrue(result.text(row, 2));
    column.comment = std::string(result.text(row, 4));
    column.generated = catalogTrue(result.text(row, 5));
    column.identity = std::string(result.text(row, 6));
    column.pgLocalType = std::string(result.text(row, 10));
    const bool array = catalogTrue(result.text(row, 8));
    if (ocean) {
      column.type = std::string(type);
      oceanWireShape shape = oceanCollectionShape(type);
      column.oceanCollectionText = shape.hasText();
      column.oceanCollectionFloat = shape.hasFloat();
      column.onUpdateTimestamp = catalogTrue(result.text(row, 11));
    } else {
      column.type = pgColumnType(scope.engine, type, result.text(row, 9), array);
    }
    // A NULL cell leaves the default unset, which stays distinct from a default of empty text. The
    // type must be assigned before this point because the quoting depends on it.
    if (auto def = result.value(row, 3))
      column.defaultValue = ocean ? mysqlDefault(column.type, *def) : std::string(*def);
    // The position is taken before the push, so it equals the index this column is about to get. A
    // missing or zero OID adds no candidate.
    if (auto oid = catalogUint(result.text(row, 7)); oid && *oid > 0) candidates.push_back({out.size(), *oid, array});
    out.push_back(std::move(column));
  }

  if (auto st = dialect.enrichColumns(ctx, q, scope.engine, schema, name, out, candidates); !st)
    return std::unexpected(st.error());
  return out;
}

Result<std::vector<domain::Column>> columns(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                            std::string_view name) {
  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(name))};
  auto result = q.query(ctx, dialectOf(scope.engine).columns, args);
  if (!result) return std::unexpected(result.error());
  std::vector<std::size_t> rows(result->rowCount());
  for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = row;
  return columnRows(ctx, q, scope, schema, name, *result, rows);
}

}  // namespace velk::database
