// Type texts cut into parts and normalised per engine and target mode.
#include "types/type_parts.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "domain/pg_protected_types.h"
#include "types/field_type.h"
#include "types/ocean_collection_types.h"
#include "types/target_settings.h"
#include "types/type_text.h"

namespace velk::types {

using domain::Engine;

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "(digits)(CHAR|BYTE)" once blanks are gone; splits off the unit.
bool splitLengthUnit(std::string& parameters, std::string& unit) {
  std::string_view p = parameters;
  std::string_view word;
  if (p.ends_with("CHAR")) word = "CHAR";
  else if (p.ends_with("BYTE")) word = "BYTE";
  else return false;
  std::string_view digits = p.substr(0, p.size() - 4);
  if (digits.empty() || digits.size() > 9 || !typetext::allDigits(digits)) return false;
  unit.assign(word);
  parameters.resize(digits.size());
  return true;
}

}  // namespace

bool openGaussACompatibility(const TargetSettings& config) {
  if (config.TargetEngine != Engine::openGauss) return false;
  std::string mode = typetext::upper(typetext::trim(config.TargetMode));
  return mode == "A" || mode == "ORA" || mode == "ORACLE";
}

bool kingbaseMySQLMode(const TargetSettings& config) {
  return config.TargetEngine == Engine::kingbaseES && typetext::trimmedLower(config.TargetMode) == "mysql";
}

typeParts parseType(std::string_view text) {
  typeParts parts;
  std::string normal = typetext::normalize(text);
  // After normalising, the only white space left is single blanks.
  std::string_view rest = normal;
  while (rest.ends_with("[]")) {
    rest.remove_suffix(2);
    rest = trimBlanks(rest);
    ++parts.dimensions;
  }
  // ^([^()]+?)\s*\(([^()]*)\)(.*)$
  size_t open = rest.find_first_of("()");
  if (open != std::string_view::npos && open > 0 && rest[open] == '(') {
    size_t close = rest.find_first_of("()", open + 1);
    if (close != std::string_view::npos && rest[close] == ')') {
      parts.name.assign(trimBlanks(rest.substr(0, open)));
      for (char c : rest.substr(open + 1, close - open - 1))
        if (!isBlank(c)) parts.parameters.push_back(c);
      parts.suffix.assign(trimBlanks(rest.substr(close + 1)));
      splitLengthUnit(parts.parameters, parts.lengthUnit);
      return parts;
    }
  }
  static constexpr std::array<std::string_view, 5> suffixes = {" UNSIGNED ZEROFILL", " UNSIGNED", " WITHOUT TIME ZONE",
                                                               " WITH LOCAL TIME ZONE", " WITH TIME ZONE"};
  for (std::string_view suffix : suffixes) {
    if (rest.ends_with(suffix)) {
      parts.name.assign(rest.substr(0, rest.size() - suffix.size()));
      parts.suffix.assign(suffix.substr(1));
      return parts;
    }
  }
  parts.name.assign(rest);
  return parts;
}

std::string canonicalTypeName(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"PG_CATALOG.BIT", "BIT"},
      {"PG_CATALOG.\"BIT\"", "BIT"},
      {"PG_CATALOG.DATE", "DATE"},
      {"PG_CATALOG.TIME", "TIME"},
      {"PG_CATALOG.INT16", "INT16"},
      {"PG_CATALOG.TIMETZ", "TIMETZ"},
      {"PG_CATALOG.NUMERIC", "NUMERIC"},
      {"PG_CATALOG.TIMESTAMP", "TIMESTAMP"},
      {"PG_CATALOG.TIMESTAMPTZ", "TIMESTAMPTZ"},
      {"INT", "INTEGER"},
      {"INT4", "INTEGER"},
      {"INT2", "SMALLINT"},
      {"INT8", "BIGINT"},
      {"BOOL", "BOOLEAN"},
      {"DEC", "NUMERIC"},
      {"DECIMAL", "NUMERIC"},
      {"NUMBER", "NUMERIC"},
      {"FLOAT4", "REAL"},
      {"FLOAT8", "DOUBLE PRECISION"},
      {"DOUBLE", "DOUBLE PRECISION"},
      {"VARBIT", "BIT VARYING"},
      {"BPCHAR", "CHAR"},
      {"CHARACTER", "CHAR"},
      {"VARCHAR2", "VARCHAR"},
      {"CHARACTER VARYING", "VARCHAR"},
      {"GEOMCOLLECTION", "GEOMETRYCOLLECTION"},
  };
  for (const auto& [from, to] : table)
    if (name == from) return std::string(to);
  return std::string(name);
}

typeParts effectiveParts(std::string_view text, Engine engine) {
  const bool ocean = engine == Engine::oceanBase;
  const bool gauss = engine == Engine::openGauss;
  const bool kingbase = engine == Engine::kingbaseES;
  if (ocean) {
    if (auto collection = parseOceanCollection(text)) {
      typeParts parts;
      parts.name = collection->name;
      std::string declaration = collection->declaration();
      size_t open = declaration.find('(');
      if (open != std::string::npos) {
        std::string_view inner = std::string_view(declaration).substr(open + 1);
        if (inner.ends_with(')')) inner.remove_suffix(1);
        parts.parameters.assign(inner);
      }
      return parts;
    }
  }
  typeParts parts = parseType(text);
  if ((kingbase || gauss) && domain::PGProtectedScalarType(text)) return parts;
  std::string& name = parts.name;
  if (!ocean) {
    if (name == "PG_CATALOG.HLL" || name == "PG_CATALOG.\"TDIGESTDATA\"" || name == "PG_CATALOG.BYTEAWITHOUTORDERCOL" ||
        name == "PG_CATALOG.BYTEAWITHOUTORDERWITHEQUALCOL")
      name.erase(0, std::string_view("PG_CATALOG.").size());
  }
  if ((gauss || kingbase) && (name == "PG_CATALOG.\"CHAR\"" || name == "\"CHAR\"")) {
    name = "PG_CATALOG.\"CHAR\"";
    return parts;
  }
  if (kingbase) {
    if (name == "BINARY" || name == "PG_CATALOG.BINARY" || name == "PG_CATALOG.\"BINARY\"") {
      name = "BINARY";
      return parts;
    }
    if (name == "VARBINARY" || name == "PG_CATALOG.VARBINARY" || name == "PG_CATALOG.\"VARBINARY\"") {
      name = "VARBINARY";
      return parts;
    }
  }
  if (!ocean) {
    if (name == "PG_CATALOG.\"BIT\"" || name == "PG_CATALOG.BIT" || name == "\"BIT\"" || (gauss && name == "BIT")) {
      if (gauss && name == "BIT" && parts.parameters.empty()) parts.parameters = "1";
      name = "PG_CATALOG.\"BIT\"";
      return parts;
    }
  }
  const bool kingbaseZeroPrecision =
      kingbase && parts.suffix.empty() &&
      (name == "TIME" || name == "TIMESTAMP" || name == "SYS.TIME" || name == "SYS.TIMESTAMP");
  if (kingbase && name == "SYS.TIME") name = "TIME";
  if (!ocean && (name == "BPCHAR" || name == "PG_CATALOG.BPCHAR") && parts.parameters.empty()) {
    name = "BPCHAR";
    return parts;
  }
  name = canonicalTypeName(name);
  if (name == "TIMESTAMPTZ" || name == "TIMETZ") {
    name = name == "TIMESTAMPTZ" ? "TIMESTAMP" : "TIME";
    parts.suffix = "WITH TIME ZONE";
  }
  if (parts.suffix == "WITHOUT TIME ZONE") parts.suffix.clear();
  if (name == "NUMERIC" && !parts.parameters.empty() && parts.parameters.find(',') == std::string::npos)
    parts.parameters += ",0";
  if (name == "FLOAT") {
    if (parts.parameters.empty()) {
      name = ocean ? "REAL" : "DOUBLE PRECISION";
    } else if (!ocean) {
      long long p = 0;
      if (typetext::readInteger(parts.parameters, p) == typetext::IntegerRead::ok && p >= 1 && p <= 53) {
        name = p <= 24 ? "REAL" : "DOUBLE PRECISION";
        parts.parameters.clear();
      }
    }
  }
  if ((name == "TINYINT" || name == "SMALLINT" || name == "MEDIUMINT" || name == "INTEGER" || name == "BIGINT") &&
      parts.suffix.find("ZEROFILL") == std::string::npos)
    parts.parameters.clear();
  if (parts.parameters.empty() &&
      (name == "TIME" || name == "TIMESTAMP" || name == "SYS.TIMESTAMP" || name == "DATETIME"))
    parts.parameters = (ocean || kingbaseZeroPrecision) ? "0" : "6";
  return parts;
}

typeParts targetTypeParts(std::string_view text, const TargetSettings& config) {
  typeParts parts = effectiveParts(text, config.TargetEngine);
  if (kingbaseMySQLMode(config)) {
    typeParts raw = parseType(text);
    if (raw.suffix.empty() && (raw.name == "TIME" || raw.name == "SYS.TIME")) {
      parts.name = "SYS.TIME";
      if (parts.parameters.empty()) parts.parameters = "0";
    } else if (raw.suffix.empty() && (raw.name == "TIMESTAMP" || raw.name == "SYS.TIMESTAMP")) {
      parts.name = "SYS.TIMESTAMP";
    }
  }
  if (!parts.parameters.empty() && parts.lengthUnit.empty() && (parts.name == "VARCHAR" || parts.name == "CHAR"))
    parts.lengthUnit = openGaussACompatibility(config) ? "BYTE" : "CHAR";
  return parts;
}

std::string typeParametersSQL(std::string_view parameters, std::string_view lengthUnit) {
  if (parameters.empty()) return {};
  std::string out;
  out.reserve(parameters.size() + lengthUnit.size() + 3);
  out.push_back('(');
  out.append(parameters);
  if (!lengthUnit.empty()) out.append(" ").append(lengthUnit);
  out.push_back(')');
  return out;
}

std::string formatTypeParts(const typeParts& parts) {
  std::string out = parts.name;
  out += typeParametersSQL(parts.parameters, parts.lengthUnit);
  if (!parts.suffix.empty()) out.append(" ").append(parts.suffix);
  for (int i = 0; i < parts.dimensions; ++i) out += "[]";
  return out;
}

}  // namespace velk::types
