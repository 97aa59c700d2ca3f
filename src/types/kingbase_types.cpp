// The KingbaseES native type table and the catalog-form type text.
#include "types/kingbase_types.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::types {

using domain::Engine;

namespace {

// Holds the fixed table of KingbaseES native types and writes the catalog-form type text for a
// KingbaseES target. Lookups go through a map built once over the constant rows and report
// separately whether a name is known and whether its parts fit. kingbaseCatalogTypeSQL tries the
// binary names, then the native table, then a few time, numeric, OID and JSON forms. At each stage
// it can write a text, refuse the type, or leave it undecided. Names are compared exactly, so they
// must arrive in the upper-case spelling of the table.
struct NamedSpec {
  std::string_view name;
  kingbaseNativeSpec spec;
};

// name, {sql, binary, binarySize, parameter, integerBits, unsigned, oceanSQL}
constexpr NamedSpec kNativeTypes[] = {
    {"\"CHAR\"", {"pg_catalog.\"char\""}},
    {"SYS.BIT", {"sys.\"bit\"", false, 0, true}},
    {"BPCHARBYTE", {"pg_catalog.bpcharbyte", false, 0, true}},
    {"VARCHARBYTE", {"pg_catalog.varcharbyte", false, 0, true}},
    {"HASH16", {"pg_catalog.hash16"}},
    {"HASH32", {"pg_catalog.hash32"}},
    {"INT16", {"pg_catalog.int16"}},
    {"INT2VECTOR", {"pg_catalog.int2vector"}},
    {"JSONPATH", {"pg_catalog.jsonpath"}},
    {"PG_LSN", {"pg_catalog.pg_lsn"}},
    {"REGNAMESPACE", {"pg_catalog.regnamespace"}},
    {"SYS_LSN", {"sys_catalog.sys_lsn"}},
    {"NAME", {"pg_catalog.name"}},
    {"UINT4", {"pg_catalog.uint4", false, 0, false, 32, true, "INT UNSIGNED"}},
    {"UINT8", {"pg_catalog.uint8", false, 0, false, 64, true, "BIGINT UNSIGNED"}},
    {"PG_CATALOG.DATETIME", {"pg_catalog.datetime"}},
    {"ORA_DATE", {"pg_catalog.ora_date"}},
    {"DATETIME", {"sys.datetime", false, 0, true}},
    {"BLOB", {"pg_catalog.blob", true, 0}},
    {"INT1", {"sys.int1", false, 0, false, 8, false, "TINYINT"}},
    {"INT3", {"sys.int3", false, 0, false, 24, false, "MEDIUMINT"}},
    {"MEDIUMINT", {"sys.mediumint", false, 0, false, 24, false, "MEDIUMINT"}},
    {"MIDDLEINT", {"sys.middleint", false, 0, false, 24, false, "MEDIUMINT"}},
    {"TINYINT_UNSIGNED", {"sys.tinyint_unsigned", false, 0, false, 8, true, "TINYINT UNSIGNED"}},
    {"YEAR", {"sys.year"}},
    {"TINYBLOB", {"sys.tinyblob", true, 255, false, 0, false, "TINYBLOB"}},
    {"MEDIUMBLOB", {"sys.mediumblob", true, 16777215, false, 0, false, "MEDIUMBLOB"}},
    {"LONGBLOB", {"sys.longblob", true, 0, false, 0, false, "LONGBLOB"}},
    {"TINYTEXT", {"sys.tinytext"}},
    {"MEDIUMTEXT", {"sys.mediumtext"}},
    {"LONGTEXT", {"sys.longtext"}},
    {"BINARY_INTEGER", {"sys.\"BINARY_INTEGER\""}},
    {"DBMS_ID", {"sys.\"DBMS_ID\""}},
    {"DBMS_ID_30", {"sys.\"DBMS_ID_30\""}},
    {"DBMS_QUOTED_ID", {"sys.\"DBMS_QUOTED_ID\""}},
    {"DBMS_QUOTED_ID_30", {"sys.\"DBMS_QUOTED_ID_30\""}},
    {"\"NATURAL\"", {"sys.\"NATURAL\""}},
    {"NATURALN", {"sys.\"NATURALN\""}},
    {"POSITIVE", {"sys.\"POSITIVE\""}},
    {"POSITIVEN", {"sys.positiven"}},
    {"SIGNTYPE", {"sys.\"SIGNTYPE\""}},
    {"SIMPLE_DOUBLE", {"sys.\"SIMPLE_DOUBLE\""}},
    {"SIMPLE_FLOAT", {"sys.\"SIMPLE_FLOAT\""}},
    {"SIMPLE_INTEGER", {"sys.\"SIMPLE_INTEGER\""}},
    {"STRING", {"sys.\"STRING\""}},
    {"TIME_TZ_UNCONSTRAINED", {"sys.\"TIME_TZ_UNCONSTRAINED\""}},
    {"TIME_UNCONSTRAINED", {"sys.\"TIME_UNCONSTRAINED\""}},
    {"TIMESTAMP_LTZ_UNCONSTRAINED", {"sys.\"TIMESTAMP_LTZ_UNCONSTRAINED\""}},
    {"TIMESTAMP_TZ_UNCONSTRAINED", {"sys.\"TIMESTAMP_TZ_UNCONSTRAINED\""}},
    {"TIMESTAMP_UNCONSTRAINED", {"sys.\"TIMESTAMP_UNCONSTRAINED\""}},
};
// Catches an added or lost row, but not a repeated name: the map built below would keep the first
// of the two rows.
static_assert(std::size(kNativeTypes) == 50);

// The map points into the constant rows, so a row pointer handed out by a lookup stays valid for
// the whole run.
const std::unordered_map<std::string_view, const kingbaseNativeSpec*>& nativeTable() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, const kingbaseNativeSpec*>();
    for (const auto& row : kNativeTypes) map->emplace(row.name, &row.spec);
    return map;
  }();
  return *table;
}

// 1 to 9 ASCII digits.
bool shortNumber(std::string_view s) { return !s.empty() && s.size() <= 9 && typetext::allDigits(s); }

// One or two short numbers separated by "," without blanks.
bool nativeParameters(std::string_view s) {
  // "10,2" passes. "10, 2" fails on the blank, and "1,2,3" fails because its second piece still
  // holds a comma.
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return shortNumber(s);
  return shortNumber(s.substr(0, comma)) && shortNumber(s.substr(comma + 1));
}

// Exactly one character, so "06" is refused although its value is in range.
bool singlePrecisionDigit(std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '6'; }

std::string arraySuffix(int dimensions) {
  std::string d;
  for (int i = 0; i < dimensions; ++i) d += "[]";
  return d;
}

// Copies the parameters as they are. Callers must have checked them first, because the result goes
// straight into the type text.
std::string parametersText(const typeParts& parts) {
  return parts.parameters.empty() ? std::string() : "(" + parts.parameters + ")";
}

// Empty but decided, which tells the caller that the type was recognised and must not be written.
// A default result instead means this code has no say.
kingbaseCatalogType refused() { return {std::string(), true}; }
kingbaseCatalogType written(std::string text) { return {std::move(text), true}; }

// SYS.TIMESTAMP, SYS.TIME and PG_CATALOG.TIME with an optional precision 0 to 6.
kingbaseCatalogType precisionType(const typeParts& parts, std::string_view sql) {
  // SYS.TIME with parameter 3 and one dimension gives sys.time(3)[], while a precision of 7 is
  // refused.
  if (!parts.suffix.empty() || !parts.lengthUnit.empty() || parts.dimensions > 6 ||
      (!parts.parameters.empty() && !singlePrecisionDigit(parts.parameters)))
    return refused();
  return written(std::string(sql) + parametersText(parts) + arraySuffix(parts.dimensions));
}

}  // namespace

// Callers treat a known name with unfit parts differently: classifyParts goes on to its general
// rules, kingbaseCatalogTypeSQL refuses the type.
kingbaseNativeLookup kingbaseNativeType(const typeParts& parts) {
  const auto& table = nativeTable();
  auto it = table.find(parts.name);
  if (it == table.end()) return {};
  // The row and the known flag are set as soon as the name matches, so the row is present even
  // when the parts turn out not to fit.
  kingbaseNativeLookup lookup{it->second, true, false};
  // Parameters need a row that allows them: SYS.BIT takes "8", UINT4 takes none.
  lookup.ok = parts.suffix.empty() && parts.lengthUnit.empty() && parts.dimensions <= 6 &&
              (parts.parameters.empty() || (it->second->parameter && nativeParameters(parts.parameters)));
  return lookup;
}

// Folds the plain, qualified and quoted spellings into one name. Callers test for an empty result
// to mean "not a binary type".
std::string_view kingbaseBinaryName(std::string_view name) {
  if (name == "BINARY" || name == "PG_CATALOG.BINARY" || name == "PG_CATALOG.\"BINARY\"") return "BINARY";
  if (name == "VARBINARY" || name == "PG_CATALOG.VARBINARY" || name == "PG_CATALOG.\"VARBINARY\"") return "VARBINARY";
  return {};
}

bool kingbaseBinaryField(const fieldType& field) {
  return field.engine == Engine::kingbaseES && !kingbaseBinaryName(field.parts.name).empty();
}

bool kingbaseCompatibilityBitArray(const fieldType& field) {
  return field.engine == Engine::kingbaseES && field.parts.name == "SYS.BIT" && field.parts.dimensions >= 1;
}

std::string_view kingbaseOceanScalarType(const fieldType& field) {
  // classifyParts sets the native flag only after a lookup that was ok. The result is also empty
  // for a row that names no OceanBase type; UINT8 gives BIGINT UNSIGNED.
  if (!field.kingbaseNative || field.parts.dimensions != 0) return {};
  auto lookup = kingbaseNativeType(field.parts);
  return lookup.row ? lookup.row->oceanSQL : std::string_view();
}

kingbaseCatalogType kingbaseCatalogTypeSQL(const typeParts& parts) {
  const std::string brackets = arraySuffix(parts.dimensions);
  // Takes at most one number, unlike native rows with parameters: BINARY with parameter 16 and one
  // dimension gives pg_catalog."binary"(16)[], and "16,2" is refused.
  if (std::string_view binary = kingbaseBinaryName(parts.name); !binary.empty()) {
    if (!parts.suffix.empty() || !parts.lengthUnit.empty() || parts.dimensions > 6 ||
        (!parts.parameters.empty() && !shortNumber(parts.parameters)))
      return refused();
    return written((binary == "BINARY" ? "pg_catalog.\"binary\"" : "pg_catalog.\"varbinary\"") + parametersText(parts) +
                   brackets);
  }
  // A name in the native table is settled here either way. DATETIME(3) becomes sys.datetime(3),
  // while YEAR(4) is refused because its row takes no parameter.
  if (auto lookup = kingbaseNativeType(parts); lookup.known) {
    if (!lookup.ok) return refused();
    return written(std::string(lookup.row->sql) + parametersText(parts) + brackets);
  }
  const std::string canonical = canonicalTypeName(parts.name);
  if (canonical == "SYS.TIMESTAMP") return precisionType(parts, "sys.timestamp");
  // Handles only the form with a precision. Without one, PG_CATALOG.TIME reaches the chain below
  // and gets the same base text.
  if (parts.name == "PG_CATALOG.TIME" && !parts.parameters.empty() && parts.suffix.empty())
    return precisionType(parts, "pg_catalog.time");
  if (canonical == "SYS.TIME") return precisionType(parts, "sys.time");
  // The forms below are written without parameters, so NUMERIC(10,2) is left undecided here, not
  // refused.
  if (!parts.parameters.empty()) return {};
  // Arrays of OID are written only under the qualified name, as pg_catalog.oid[]. A single
  // unqualified OID runs through to the undecided result.
  if (parts.name == "OID" && parts.dimensions >= 1) return refused();
  std::string base;
  if (parts.name == "PG_CATALOG.OIDVECTOR" || (parts.name == "PG_CATALOG.OID" && parts.dimensions >= 1)) {
    if (!parts.suffix.empty()) return refused();
    base = typetext::lower(parts.name);
  } else if (canonical == "NUMERIC" && parts.suffix.empty()) {
    base = "pg_catalog.numeric";
  } else if ((parts.name == "TIME" && parts.suffix == "WITHOUT TIME ZONE") ||
             (parts.name == "PG_CATALOG.TIME" && parts.suffix.empty())) {
    base = "pg_catalog.time";
  } else if ((parts.name == "TIME" && parts.suffix == "WITH TIME ZONE") ||
             (canonical == "TIMETZ" && parts.suffix.empty())) {
    base = "pg_catalog.timetz";
  } else if ((parts.name == "PG_CATALOG.JSON" || parts.name == "SYS.JSON") && parts.suffix.empty()) {
    base = typetext::lower(parts.name);
  } else {
    return {};
  }
  // Checked only once a base is found, so an unrecognised type stays undecided however many
  // dimensions it has.
  if (!parts.lengthUnit.empty() || parts.dimensions > 6) return refused();
  return written(base + brackets);
}

}  // namespace velk::types
