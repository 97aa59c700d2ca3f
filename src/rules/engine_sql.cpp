/*
 * Turns type texts, column defaults, names and strings into SQL for one target engine; a type or
 * default that fits no accepted form comes back as nullopt. A type text is parsed into parts and
 * runs down a chain of checks, from the engine's special spellings to the fixed name lists, where
 * the first step that decides ends the search, so the order of the steps matters. A default is
 * matched against a few closed patterns; its cast goes through the type chain, and a number is
 * tested against the column's classified type. The shared state is a handful of function-local
 * tables and patterns, built on first use and only read afterwards.
 */
#include "rules/engine_sql.h"

#include <string>
#include <unordered_set>

#include <re2/re2.h>

#include "base/unicode.h"
#include "domain/pg_catalog_reference_kinds.h"
#include "domain/pg_protected_types.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/kingbase_types.h"
#include "types/ocean_collection_types.h"
#include "types/opengauss_types.h"
#include "types/pg_type_names.h"
#include "types/type_parts.h"
#include "types/type_text.h"
#include "types/value.h"
#include "types/value_binary.h"
#include "types/value_intervals.h"
#include "types/value_numbers.h"

namespace velk::rules {
namespace {

using domain::Engine;
using types::typeParts;
namespace typetext = types::typetext;

using nameSet = std::unordered_set<std::string_view>;

// Accepted on every engine that reaches listedTypeSQL. The entries are views of string literals,
// so the set owns no text, and lookups are exact: pass the canonical upper-case name.
const nameSet& portableTypeNames() {
  static const nameSet names = {
      "BOOLEAN", "SMALLINT",   "INTEGER", "BIGINT", "NUMERIC", "DECIMAL",   "REAL", "FLOAT", "DOUBLE PRECISION",
      "CHAR",    "VARCHAR",    "TEXT",    "DATE",   "TIME",    "TIMESTAMP", "BIT",  "JSON",  "POINT",
      "POLYGON", "LINESTRING",
  };
  return names;
}

const nameSet& oceanBaseTypeNames() {
  static const nameSet names = {
      "TINYINT",
      "MEDIUMINT",
      "DOUBLE",
      "DATETIME",
      "YEAR",
      "BINARY",
      "VARBINARY",
      "TINYBLOB",
      "BLOB",
      "MEDIUMBLOB",
      "LONGBLOB",
      "TINYTEXT",
      "MEDIUMTEXT",
      "LONGTEXT",
      "GEOMETRY",
      "MULTIPOINT",
      "MULTIPOLYGON",
      "MULTILINESTRING",
      "GEOMETRYCOLLECTION",
      "STRING",
      "ROARINGBITMAP",
  };
  return names;
}

// Consulted for both KingbaseES and openGauss. A name that only one of them takes belongs in the
// engine conditions of listedTypeSQL, as NCLOB and RAW do.
const nameSet& postgresTypeNames() {
  static const nameSet names = {
      "BYTEA",       "JSONB",   "UUID",      "XML",     "MONEY",    "INTERVAL",  "TIMESTAMPTZ", "TIMETZ",
      "BIT VARYING", "CIDR",    "INET",      "MACADDR", "MACADDR8", "LINE",      "LSEG",        "BOX",
      "PATH",        "CIRCLE",  "TSVECTOR",  "TSQUERY", "OID",      "INT4RANGE", "INT8RANGE",   "NUMRANGE",
      "DATERANGE",   "TSRANGE", "TSTZRANGE", "TINYINT", "BLOB",     "CLOB",      "NVARCHAR2",
  };
  return names;
}

// Names whose SQL the openGauss native spelling decides, per engine.
const nameSet& openGaussNativeNames() {
  static const nameSet names = [] {
    nameSet out(types::openGaussNativeNames.begin(), types::openGaussNativeNames.end());
    // The quotes are part of the key, because safeTypeSQL strips only the "PG_CATALOG." prefix
    // before it looks here.
    out.insert("\"TDIGESTDATA\"");
    return out;
  }();
  return names;
}
const nameSet& kingbaseCollectionNames() {
  // These keep their prefix: safeTypeSQL does not strip it for them, so a bare VARRAY does not
  // match.
  static const nameSet names = {"PG_CATALOG.VARRAY", "PG_CATALOG.NESTEDTABLE", "PG_CATALOG.ASSOCIATIVE_ARRAY"};
  return names;
}

const RE2& parameterPattern() {
  // One or two unsigned numbers with no spaces: "10,2" passes, "10, 2" and "-1" do not. Nine
  // digits keep each number within a 32-bit int.
  static const RE2 pattern(R"(^\d{1,9}(?:,\d{1,9})?$)");
  return pattern;
}
const RE2& lengthPattern() {
  static const RE2 pattern(R"(^\d{1,9}$)");
  return pattern;
}
const RE2& numberPattern() {
  // Digits are needed on at least one side of the point: "5", "5.", ".5" and "-1.5e+3" match, "."
  // and "1e" do not.
  static const RE2 pattern(R"((?i)^([+-]?)(?:(\d+)(?:\.(\d*))?|\.(\d+))(?:e([+-]?\d+))?$)");
  return pattern;
}
const RE2& currentTimePattern() {
  static const RE2 pattern(R"((?i)^(CURRENT_TIMESTAMP|CURRENT_TIME)(?:\(([0-6])\))?$)");
  return pattern;
}
const RE2& quotedTextPattern() {
  // Inside the outer quotes a quote must be doubled, so 'it''s' matches and 'a'b' does not. A
  // backslash fails the match, so no escape ever has to be interpreted.
  static const RE2 pattern(R"(^'(?:[^'\\]|'')*'$)");
  return pattern;
}

std::string dimensions(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[]";
  return out;
}

std::string parameterClause(const typeParts& parts) {
  return types::typeParametersSQL(parts.parameters, parts.lengthUnit);
}

// Arrays pass too, up to six dimensions; parameters and a suffix are what it rules out.
bool plainScalar(const typeParts& parts) {
  return parts.parameters.empty() && parts.suffix.empty() && parts.dimensions <= 6;
}

// Changes ASCII letters only, whatever the locale, and leaves the bytes of multi-byte characters
// alone.
std::string upperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Expects the name before listedTypeSQL respells it for OceanBase, hence DOUBLE PRECISION and
// REAL. NUMERIC is absent because it has become DECIMAL by then.
bool integerSuffixName(std::string_view name) {
  for (std::string_view n :
       {"BIGINT", "INTEGER", "TINYINT", "SMALLINT", "MEDIUMINT", "DECIMAL", "DOUBLE PRECISION", "REAL", "FLOAT"})
    if (name == n) return true;
  return false;
}

// The last step: the fixed name lists with checked parameters and suffixes.
std::optional<std::string> listedTypeSQL(const typeParts& parts, Engine engine) {
  const bool ocean = engine == Engine::oceanBase;
  std::string name = types::canonicalTypeName(parts.name);
  // Must come before the suffix check, which knows only DECIMAL; otherwise NUMERIC(10,2) UNSIGNED
  // would be refused.
  if (ocean && name == "NUMERIC") name = "DECIMAL";
  // A MySQL-style VARCHAR needs a length, and none is made up here.
  if (ocean && name == "VARCHAR" && parts.parameters.empty()) return std::nullopt;
  const bool listed = portableTypeNames().contains(name) || (ocean && oceanBaseTypeNames().contains(name)) ||
                      (!ocean && postgresTypeNames().contains(name)) ||
                      (engine == Engine::kingbaseES && name == "NCLOB") ||
                      (engine == Engine::openGauss && (name == "SMALLDATETIME" || name == "RAW"));
  if (!listed) return std::nullopt;
  // Six is the PostgreSQL limit on array dimensions. OceanBase collections have been handled by
  // safeTypeSQL before this point.
  if (parts.dimensions > 6 || (ocean && parts.dimensions > 0)) return std::nullopt;
  if (!parts.parameters.empty() && !RE2::FullMatch(parts.parameters, parameterPattern())) return std::nullopt;
  if (!parts.lengthUnit.empty() && (ocean || (name != "CHAR" && name != "VARCHAR"))) return std::nullopt;
  if (engine == Engine::openGauss && (name == "CHAR" || name == "VARCHAR") && parts.parameters == "0")
    return std::nullopt;
  if (!parts.suffix.empty()) {
    const bool oceanUnsigned =
        ocean && (parts.suffix == "UNSIGNED" || parts.suffix == "UNSIGNED ZEROFILL") && integerSuffixName(name);
    const bool zone = !ocean && (parts.suffix == "WITH TIME ZONE" || parts.suffix == "WITHOUT TIME ZONE") &&
                      (name == "TIME" || name == "TIMESTAMP");
    if (!oceanUnsigned && !zone) return std::nullopt;
  }
  std::string written = name;
  // Respelling waits until the checks above are done, since they compare `name`. A MySQL-style
  // REAL can mean double precision, so FLOAT is written for OceanBase. In PostgreSQL-style grammar
  // 24 is the highest FLOAT precision that is still single precision; that form brings its own
  // brackets, so it applies only when there are no parameters.
  if (ocean && name == "DOUBLE PRECISION") written = "DOUBLE";
  else if (ocean && name == "REAL") written = "FLOAT";
  else if (engine == Engine::kingbaseES && name == "REAL" && parts.parameters.empty()) written = "FLOAT(24)";
  else if (engine == Engine::openGauss && name == "DATE" && parts.parameters.empty()) written = "pg_catalog.date";
  // Parameters go between name and suffix, and dimensions come last: TIMESTAMP with "3", WITH TIME
  // ZONE and one dimension gives TIMESTAMP(3) WITH TIME ZONE[].
  std::string sql = written + parameterClause(parts);
  if (!parts.suffix.empty()) sql += " " + parts.suffix;
  return sql + dimensions(parts.dimensions);
}

}  // namespace

bool validIdentifier(std::string_view name) {
  return !typetext::trim(name).empty() && name.find('\0') == std::string_view::npos;
}

// The two parts are quoted separately, so a dot inside a name stays part of that name.
std::string qualify(std::string_view name, const RuleSettings& config) {
  const Engine engine = config.TargetEngine;
  return quoteIdentifier(engine, config.TargetSchema) + "." + quoteIdentifier(engine, name);
}

// Only a backslash changes the form. The text a\b becomes CONVERT(X'615c62' USING utf8mb4) on
// OceanBase and E'a\\b' elsewhere, while it's becomes 'it''s' on all engines.
std::string quoteLiteral(std::string_view text, Engine engine) {
  const bool backslash = text.find('\\') != std::string_view::npos;
  std::string out;
  if (backslash && engine == Engine::oceanBase) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(text.size() * 2 + 32);
    out += "CONVERT(X'";
    // The bytes must be unsigned: a negative char from a multi-byte character would give a
    // negative index into `hex`.
    for (unsigned char c : text) {
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
    // X'...' alone is a binary string; the conversion makes it character text again, reading the
    // bytes as UTF-8.
    out += "' USING utf8mb4)";
    return out;
  }
  out.reserve(text.size() + 4);
  if (backslash) out.push_back('E');
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    else if (c == '\\' && backslash) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// NOLINTBEGIN(readability-identifier-naming): D, the array dimensions, as the conversion rules write it.
std::optional<std::string> safeTypeSQL(std::string_view typeText, Engine engine) {
  if (!domain::knownEngine(engine)) return std::nullopt;
  const bool ocean = engine == Engine::oceanBase;
  if (ocean) {
    if (auto collection = types::parseOceanCollection(typeText)) return collection->declaration();
  }
  typeParts parts = types::parseType(typeText);
  const std::string D = dimensions(parts.dimensions);

  // A reference kind is settled here for good: when the engine or the rest of the declaration does
  // not fit, it is refused and never reaches the name lists.
  if (std::string_view kind = domain::PGCatalogReferenceKind(parts.name); !kind.empty()) {
    if (ocean || (kind == "regrole" && engine != Engine::kingbaseES) || types::pgCatalogReferenceType(parts).empty())
      return std::nullopt;
    return "pg_catalog." + std::string(kind) + D;
  }
  if (engine == Engine::openGauss) {
    if (types::openGaussDenseVector(parts)) return "pg_catalog.vector" + parameterClause(parts);
    if (parts.dimensions >= 1 && parts.dimensions <= 6) {
      // An array is judged by its element type: the copy drops the dimensions for the test, and D
      // puts them back in the result.
      typeParts scalar = parts;
      scalar.dimensions = 0;
      if (types::openGaussDenseVector(scalar)) return "pg_catalog.vector" + parameterClause(parts) + D;
    }
    if (types::openGaussSparseType(parts)) return "pg_catalog.sparsevec" + parameterClause(parts) + D;
  }
  if (ocean) return listedTypeSQL(parts, engine);

  // KingbaseES and openGauss from here on.
  if (types::canonicalTypeName(parts.name) == "INT16") {
    if (!plainScalar(parts)) return std::nullopt;
    return "pg_catalog.int16" + D;
  }
  if (parts.name == "PG_CATALOG.DATE" && plainScalar(parts)) return "pg_catalog.date" + D;
  if (parts.name == "PG_CATALOG.\"BIT\"" || parts.name == "PG_CATALOG.BIT" || parts.name == "\"BIT\"" ||
      parts.name == "BIT") {
    if (!parts.suffix.empty() || !parts.lengthUnit.empty() || parts.dimensions > 6) return std::nullopt;
    if (!parts.parameters.empty() && !RE2::FullMatch(parts.parameters, lengthPattern())) return std::nullopt;
    // In SQL a bare BIT means length 1, but the quoted catalog name written below has no such
    // default, so the length is spelled out: BIT gives pg_catalog."bit"(1). The already qualified
    // or quoted names keep their missing length.
    if (parts.name == "BIT" && parts.parameters.empty()) parts.parameters = "1";
    return "pg_catalog.\"bit\"" + parameterClause(parts) + D;
  }
  if (types::pgIntervalTypeName(parts.name)) return types::pgIntervalTypeSQL(parts);
  // The quoted "char" is PostgreSQL's one-byte type, not CHAR(1), so it must keep its quotes.
  // Unquoted CHAR goes on to the lists.
  if (parts.name == "PG_CATALOG.\"CHAR\"" || parts.name == "\"CHAR\"") {
    if (!plainScalar(parts)) return std::nullopt;
    return "pg_catalog.\"char\"" + D;
  }
  if (parts.name == "GTSVECTOR" && parts.dimensions >= 1 && plainScalar(parts)) return "pg_catalog.gtsvector" + D;
  // Lets the qualified spellings of these four meet the same lookups as the bare ones, so
  // PG_CATALOG.HLL continues as HLL.
  for (std::string_view prefixed : {"PG_CATALOG.HLL", "PG_CATALOG.\"TDIGESTDATA\"", "PG_CATALOG.BYTEAWITHOUTORDERCOL",
                                    "PG_CATALOG.BYTEAWITHOUTORDERWITHEQUALCOL"}) {
    if (parts.name == prefixed) {
      parts.name.erase(0, std::string_view("PG_CATALOG.").size());
      break;
    }
  }
  // The test reads the original text, but the name written comes from the parts, after the prefix
  // was stripped above.
  if (domain::PGProtectedScalarType(typeText)) return "pg_catalog." + typetext::lower(parts.name);
  const bool native = (engine == Engine::openGauss && openGaussNativeNames().contains(parts.name)) ||
                      (engine == Engine::kingbaseES && kingbaseCollectionNames().contains(parts.name)) ||
                      parts.name == "BYTEAWITHOUTORDERCOL" || parts.name == "BYTEAWITHOUTORDERWITHEQUALCOL";
  if (native) return types::openGaussNativeTypeSQL(parts);
  if (engine == Engine::kingbaseES) {
    types::kingbaseCatalogType catalog = types::kingbaseCatalogTypeSQL(parts);
    // `decided` has to be read first, since an empty text alone cannot tell a refusal from a type
    // this step leaves to the later ones.
    if (catalog.decided) {
      if (catalog.text.empty()) return std::nullopt;
      return std::move(catalog.text);
    }
    // Must stay ahead of listedTypeSQL, whose portable list contains JSON and would accept it.
    if (parts.name == "JSON" || parts.name == "PG_CATALOG.JSON" || parts.name == "SYS.JSON") return std::nullopt;
  }
  // Without a length, bpchar is unlimited, whereas CHAR would mean CHAR(1), so the name is kept.
  if ((parts.name == "BPCHAR" || parts.name == "PG_CATALOG.BPCHAR") && plainScalar(parts))
    return "pg_catalog.bpchar" + D;
  return listedTypeSQL(parts, engine);
}
// NOLINTEND(readability-identifier-naming)

std::optional<std::string> safeDefault(const std::optional<std::string>& defaultValue, Engine engine,
                                       const domain::Column& column) {
  if (!defaultValue) return std::string();
  std::string_view expression = typetext::trim(*defaultValue);
  // A default that is present but blank is refused; only an absent one gives "".
  if (expression.empty() || expression.find('\0') != std::string_view::npos) return std::nullopt;
  // The cast must name an accepted type but is then dropped: 'abc'::text goes on as 'abc'.
  if (std::size_t cast = expression.find("::"); cast != std::string_view::npos) {
    if (!safeTypeSQL(typetext::trim(expression.substr(cast + 2)), engine)) return std::nullopt;
    expression = typetext::trim(expression.substr(0, cast));
  }
  for (std::string_view keyword : {"NULL", "TRUE", "FALSE", "CURRENT_DATE"})
    if (equalFoldASCII(expression, keyword)) return std::string(keyword);
  if (equalFoldASCII(expression, "NOW()")) return std::string("CURRENT_TIMESTAMP");
  std::string keyword, precision;
  // Without brackets `precision` stays empty, so CURRENT_TIME keeps its bare form and
  // current_time(3) becomes CURRENT_TIME(3).
  if (RE2::FullMatch(expression, currentTimePattern(), &keyword, &precision)) {
    std::string sql = upperASCII(keyword);
    if (!precision.empty()) sql += "(" + precision + ")";
    return sql;
  }
  if (RE2::FullMatch(expression, quotedTextPattern())) {
    std::string text;
    std::string_view inner = expression.substr(1, expression.size() - 2);
    // The pattern guarantees that quotes come in pairs, so the extra step skips just the second of
    // a pair and stays in range. The plain text is then quoted afresh for the engine.
    for (std::size_t i = 0; i < inner.size(); ++i) {
      text.push_back(inner[i]);
      if (inner[i] == '\'') ++i;  // a doubled quote stands for one
    }
    return quoteLiteral(text, engine);
  }
  if (RE2::FullMatch(expression, numberPattern())) {
    const types::fieldType field = types::classify(column.type, engine);
    // Only numeric fields: a number is no literal of a text or time column.
    if ((field.kind == types::ValueKind::integer || field.kind == types::ValueKind::decimal) &&
        types::numericValue(expression, field).ok)
      return std::string(expression);
    // Floating-point fields are tested through a JSON number instead. Either way the default is
    // returned as it was written.
    if (field.kind == types::ValueKind::floatingPoint &&
        types::valueFor(json::Value::number(std::string(expression)), field).ok)
      return std::string(expression);
  }
  // Everything else, such as other function calls and compound expressions, ends here.
  return std::nullopt;
}

}  // namespace velk::rules
