// The common type families: the source types every built-in rule set is
// expected to say something about.
#include <string>
#include <unordered_set>

#include "rules/column_conversion.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

const std::unordered_set<std::string_view>& commonRuleTypeSet() {
  static const std::unordered_set<std::string_view> names = {
      "TINYINT", "SMALLINT", "MEDIUMINT", "INTEGER", "BIGINT", "INT1", "INT3", "NUMERIC", "FIXED", "REAL", "FLOAT",
      "DOUBLE PRECISION", "BOOLEAN", "BIT", "BIT VARYING", "CHAR", "NCHAR", "NATIONAL CHAR", "NATIONAL CHARACTER",
      "VARCHAR", "NVARCHAR", "NVARCHAR2", "CHAR VARYING", "NATIONAL CHARACTER VARYING", "TEXT", "TINYTEXT",
      "MEDIUMTEXT", "LONGTEXT", "STRING", "CLOB", "NCLOB", "BINARY", "VARBINARY", "LONG VARBINARY", "BYTEA", "RAW",
      "BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "DATE", "YEAR", "DATETIME", "SMALLDATETIME", "TIME", "TIMETZ",
      "TIMESTAMP", "TIMESTAMPTZ", "JSON", "JSONB", "UUID",
  };
  return names;
}

}  // namespace

std::string commonRuleTypeName(std::string_view declaration, std::string_view catalogSchema) {
  const types::typeParts parts = types::parseType(declaration);
  if (parts.dimensions > 0) return {};
  if (!catalogSchema.empty() && types::typetext::lower(catalogSchema) != "pg_catalog") return {};
  std::string name = types::canonicalTypeName(parts.name);
  if (parts.suffix == "WITH TIME ZONE") {
    if (name == "TIME") name = "TIMETZ";
    else if (name == "TIMESTAMP") name = "TIMESTAMPTZ";
  } else if (parts.suffix == "WITH LOCAL TIME ZONE") {
    return {};
  }
  if (!commonRuleTypeSet().contains(name)) return {};
  return name;
}

}  // namespace velk::rules
