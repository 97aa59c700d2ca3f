// Classification of type parts into value kinds.
#include "types/field_kinds.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/pg_catalog_reference_kinds.h"
#include "domain/pg_protected_types.h"
#include "types/field_type.h"
#include "types/kingbase_types.h"
#include "types/ocean_collection_types.h"
#include "types/opengauss_types.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::types {

using domain::Engine;

namespace {

// Turns the parsed parts of a column type into a classified field: a value kind with size, scale
// and flags. Both classify and classifyTarget obtain parts and an engine in their own way and end
// in classifyParts, an ordered chain of tests in which a match returns at once. Engine-specific
// names are tested before parameters are read and before the shared scalar table, because names
// such as YEAR or DATETIME have a KingbaseES row as well as a scalar entry. The kind texts form a
// separate table, read by index one way and searched the other way.
constexpr std::array<std::string_view, 30> kKindTexts = {
    "",
    "unsupported",
    "pg-protected-empty",
    "pg-catalog-reference",
    "pg-sparse-vector",
    "array",
    "ocean-collection",
    "pg-char",
    "pg-char-array",
    "binary",
    "integer",
    "kingbase-native",
    "text",
    "ocean-bitmap",
    "uuid",
    "year",
    "date",
    "json",
    "bit",
    "boolean",
    "decimal",
    "time",
    "time-zone",
    "timestamp",
    "timestamp-zone",
    "float",
    "spatial",
    "native-text",
    "ocean-choice",
    "pg-enum",
};
// Checks the count only, not the order. The texts must follow the declaration order of ValueKind,
// because the enum value is the index: integer is value 10 and has to find "integer" at position
// 10.
static_assert(kKindTexts.size() == static_cast<size_t>(ValueKind::pgEnum) + 1);

// What the scalar name table of the classification gives.
enum class Scalar : std::uint8_t {
  binary,
  text,
  boolean,
  decimal,
  date,
  json,
  uuid,
  year,
  floating,
  bit,
  // A bit type on openGauss, unsupported elsewhere.
  quotedBit,
  time,
  timestamp,
  geometry,     // spatial on OceanBase, the empty kind elsewhere
  pointOrArea,  // spatial on OceanBase, native text elsewhere
  choice,       // unsupported on OceanBase, native text elsewhere
  nativeText,
  intervalField,   // native text except on OceanBase
  openGaussNative  // native text on openGauss only
};

// The map is built on the first call and kept for the rest of the run. Its keys are views of
// string literals, so they stay valid. Lookup is by exact text, so names must arrive in the
// upper-case spelling listed here.
const std::unordered_map<std::string_view, Scalar>& scalarNames() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, Scalar>();
    auto add = [m](std::initializer_list<std::string_view> names, Scalar s) {
      for (auto n : names) m->emplace(n, s);
    };
    add({"RAW", "BLOB", "BYTEA", "BINARY", "VARBINARY", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB"}, Scalar::binary);
    add({"CHAR", "BPCHAR", "NCHAR", "VARCHAR", "NVARCHAR", "NVARCHAR2", "TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT",
         "CLOB", "NCLOB"},
        Scalar::text);
    add({"BOOLEAN"}, Scalar::boolean);
    add({"NUMERIC"}, Scalar::decimal);
    add({"DATE"}, Scalar::date);
    add({"JSON", "JSONB", "SYS.JSON", "PG_CATALOG.JSON"}, Scalar::json);
    add({"UUID"}, Scalar::uuid);
    add({"YEAR"}, Scalar::year);
    add({"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION"}, Scalar::floating);
    add({"BIT", "BIT VARYING", "PG_CATALOG.\"BIT\""}, Scalar::bit);
    add({"\"BIT\""}, Scalar::quotedBit);
    add({"TIME", "SYS.TIME"}, Scalar::time);
    add({"TIMESTAMP", "DATETIME", "SMALLDATETIME", "SYS.TIMESTAMP"}, Scalar::timestamp);
    add({"GEOMETRY", "LINESTRING", "MULTIPOINT", "MULTIPOLYGON", "MULTILINESTRING", "GEOMETRYCOLLECTION"},
        Scalar::geometry);
    add({"POINT", "POLYGON"}, Scalar::pointOrArea);
    add({"ENUM", "SET"}, Scalar::choice);
    add({"BOX",     "LINE",      "LSEG",      "PATH",      "CIRCLE",    "CIDR",     "INET",
         "MACADDR", "MACADDR8",  "MONEY",     "XML",       "INTERVAL",  "TSVECTOR", "TSQUERY",
         "TSRANGE", "TSTZRANGE", "DATERANGE", "INT4RANGE", "INT8RANGE", "NUMRANGE"},
        Scalar::nativeText);
    add({"INTERVAL YEAR", "INTERVAL MONTH", "INTERVAL DAY", "INTERVAL HOUR", "INTERVAL MINUTE", "INTERVAL SECOND",
         "INTERVAL YEAR TO MONTH", "INTERVAL DAY TO HOUR", "INTERVAL DAY TO MINUTE", "INTERVAL DAY TO SECOND",
         "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE TO SECOND"},
        Scalar::intervalField);
    add({"HLL", "NAME", "SMGR", "HASH16", "HASH32", "HSTORE", "ABSTIME", "RELTIME", "EXCEPTION", "TINTERVAL",
         "INT2VECTOR", "BULK_EXCEPTION", "INT2VECTOR_EXTEND", "DB4AI.SNAPSHOT_NAME", "ANYTYPE", "ANYDATA", "ANYDATASET",
         "UNKNOWN", "UNDEFINED"},
        Scalar::openGaussNative);
    return m;
  }();
  return *table;
}

// Width in bits. The 0 for other names doubles as "not an integer type", which classifyParts
// relies on in its condition.
int integerWidth(std::string_view name) {
  if (name == "TINYINT") return 8;
  if (name == "SMALLINT") return 16;
  if (name == "MEDIUMINT") return 24;
  if (name == "INTEGER") return 32;
  if (name == "BIGINT") return 64;
  return 0;
}

std::int64_t readSize(std::string_view piece) {
  long long v = 0;
  typetext::readInteger(piece, v);  // 0 when unreadable, saturated when out of range
  return v;
}

// Compares the whole suffix, so an empty one or WITHOUT TIME ZONE counts as not zoned.
bool zoned(std::string_view suffix) { return suffix == "WITH TIME ZONE" || suffix == "WITH LOCAL TIME ZONE"; }

}  // namespace

std::string_view kindText(ValueKind kind) { return kKindTexts[static_cast<size_t>(kind)]; }

// The position of the matching text is the enum value. An unknown text gives nullopt, which
// differs from ValueKind::unsupported, a kind with a text of its own.
std::optional<ValueKind> kindFromText(std::string_view text) {
  for (size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<ValueKind>(i);
  return std::nullopt;
}

// An empty result means either an unknown name or a disqualifying shape. classifyParts looks up
// the bare name first to tell the two apart.
std::string_view pgCatalogReferenceType(const typeParts& parts) {
  if (!parts.parameters.empty() || !parts.suffix.empty() || !parts.lengthUnit.empty() || parts.dimensions > 6)
    return {};
  return domain::PGCatalogReferenceKind(parts.name);
}

fieldType classifyParts(const typeParts& parts, Engine engine) {
  fieldType f;
  f.parts = parts;
  f.engine = engine;
  // A prefix test, so a suffix that continues after UNSIGNED still counts. Later branches may
  // overwrite the flag.
  f.isUnsigned = parts.suffix.starts_with("UNSIGNED");
  const bool ocean = engine == Engine::oceanBase;
  const bool gauss = engine == Engine::openGauss;
  const bool kingbase = engine == Engine::kingbaseES;
  // A reference into the result: renaming through it changes f.parts, while the caller's parts
  // keep their spelling.
  std::string& name = f.parts.name;
  const int dims = parts.dimensions;

  // Only the bare scalar form is protected. With dimensions, parameters or a suffix the same name
  // goes on to the tests below.
  if ((kingbase || gauss) && dims == 0 && parts.parameters.empty() && parts.suffix.empty() &&
      domain::PGProtectedScalarType(name)) {
    f.kind = ValueKind::pgProtectedEmpty;
    return f;
  }
  // A catalog reference name always ends in this branch. It starts as unsupported and is raised
  // only when the engine and shape allow it: regrole needs KingbaseES, and regclass with 7
  // dimensions stays unsupported under its original name.
  if (std::string_view reference = domain::PGCatalogReferenceKind(name); !reference.empty()) {
    f.kind = ValueKind::unsupported;
    if (!ocean && (reference != "regrole" || kingbase) && !pgCatalogReferenceType(parts).empty()) {
      name = "PG_CATALOG." + typetext::upper(reference);
      f.kind = ValueKind::pgCatalogReference;
    }
    return f;
  }
  if (gauss) {
    if (openGaussSparseType(parts)) {
      f.kind = ValueKind::pgSparseVector;
      return f;
    }
    // An array of dense vectors is recognised by testing its element, a copy with the dimensions
    // cleared. Only the array kind is recorded; the parsed vector is dropped.
    if (dims >= 1 && dims <= 6) {
      typeParts scalar = parts;
      scalar.dimensions = 0;
      if (openGaussDenseVector(scalar)) {
        f.kind = ValueKind::array;
        return f;
      }
    }
    // openGauss dense vectors share the kind and the parsed form of OceanBase collections; the
    // exact float flag is set here and not for the OceanBase ones.
    if (auto vector = openGaussDenseVector(parts)) {
      f.kind = ValueKind::oceanCollection;
      f.oceanCollection = std::move(vector);
      f.oceanExactFloat = true;
      return f;
    }
  }
  // This INT16 is 128 bits wide, not 16. The test must precede the KingbaseES table, whose INT16
  // row has no integer width and would give the kingbaseNative kind.
  if (!ocean && name == "INT16") {
    if (dims > 0) {
      f.kind = ValueKind::array;
    } else {
      f.kind = ValueKind::integer;
      f.size = 128;
    }
    return f;
  }
  // The quoted name is a type apart from plain CHAR, which the scalar table makes text. It also
  // has a KingbaseES native row, so this test has to come first.
  if ((gauss || kingbase) && (name == "PG_CATALOG.\"CHAR\"" || name == "\"CHAR\"")) {
    if (parts.parameters.empty() && parts.suffix.empty() && dims <= 6)
      f.kind = dims > 0 ? ValueKind::pgCharArray : ValueKind::pgChar;
    else f.kind = ValueKind::unsupported;
    return f;
  }
  if (kingbase) {
    // A known name with unacceptable parts is not rejected here but falls through. YEAR(4) fails
    // the native check, since its row takes no parameter, and then becomes a year through the
    // scalar table.
    if (auto native = kingbaseNativeType(parts); native.ok) {
      f.kingbaseNative = true;
      const kingbaseNativeSpec& row = *native.row;
      if (dims > 0) {
        f.kind = ValueKind::array;
      } else if (row.binary) {
        f.kind = ValueKind::binary;
        // A row size of 0 means unlimited, so size keeps its -1: TINYBLOB gets 255, BLOB stays at
        // -1.
        if (row.binarySize > 0) f.size = row.binarySize;
      } else if (row.integerBits > 0) {
        f.kind = ValueKind::integer;
        f.size = row.integerBits;
        f.isUnsigned = row.isUnsigned;
      } else {
        f.kind = ValueKind::kingbaseNative;
      }
      return f;
    }
  }
  if (ocean) {
    if (name == "STRING") {
      f.kind = ValueKind::text;
      return f;
    }
    if (name == "ROARINGBITMAP") {
      f.kind = ValueKind::oceanBitmap;
      return f;
    }
    if (name == "MAP" || name == "ARRAY" || name == "VECTOR" || name == "SPARSEVECTOR") {
      // If the rebuilt text does not parse, the name goes on to the general rules. None of these
      // four names is in the scalar table, so without dimensions it ends as unsupported.
      if (auto collection = parseOceanCollection(formatTypeParts(parts))) {
        f.kind = ValueKind::oceanCollection;
        f.oceanCollection = std::move(collection);
        return f;
      }
    }
  }
  // "10,2" gives size 10 and scale 2. With three or more numbers only the first is used and scale
  // stays 0.
  if (!parts.parameters.empty()) {
    std::string_view p = parts.parameters;
    size_t comma = p.find(',');
    f.size = readSize(p.substr(0, comma));
    if (comma != std::string_view::npos) {
      std::string_view second = p.substr(comma + 1);
      if (second.find(',') == std::string_view::npos) f.scale = readSize(second);
    }
  }
  // Placed after the parameters, so NUMERIC(10,2)[] keeps size 10 and scale 2, and before the
  // scalar rules, so INTEGER[] is not taken for an integer.
  if (dims > 0) {
    f.kind = ValueKind::array;
    return f;
  }
  if (int width = integerWidth(name)) {
    f.kind = ValueKind::integer;
    // Replaces a size read from parameters: INTEGER(11) ends with 32, not 11.
    f.size = width;
    // TINYINT on openGauss holds 0 to 255 even without an UNSIGNED suffix.
    if (gauss && width == 8) f.isUnsigned = true;
    return f;
  }
  const auto& table = scalarNames();
  auto it = table.find(name);
  if (it == table.end()) {
    f.kind = ValueKind::unsupported;
    return f;
  }
  switch (it->second) {
    case Scalar::binary:
      f.kind = ValueKind::binary;
      f.fixed = name == "BINARY";
      break;
    case Scalar::text:
      f.kind = ValueKind::text;
      f.fixed = name == "CHAR" || name == "BPCHAR" || name == "NCHAR";
      break;
    case Scalar::boolean: f.kind = ValueKind::boolean; break;
    case Scalar::decimal: f.kind = ValueKind::decimal; break;
    case Scalar::date: f.kind = ValueKind::date; break;
    case Scalar::json: f.kind = ValueKind::json; break;
    case Scalar::uuid: f.kind = ValueKind::uuid; break;
    case Scalar::year: f.kind = ValueKind::year; break;
    case Scalar::floating:
      f.kind = ValueKind::floatingPoint;
      if (name == "REAL") f.size = 32;
      else if (name == "FLOAT") f.size = ((f.size >= 1 && f.size <= 24) || (ocean && f.size <= 24)) ? 32 : 64;
      else f.size = 64;
      break;
    case Scalar::bit:
      f.kind = ValueKind::bit;
      f.fixed = name == "BIT" || (name == "PG_CATALOG.\"BIT\"" && !parts.parameters.empty());
      // BIT without a length means one bit. BIT VARYING is not fixed and keeps -1, meaning no
      // length given.
      if (f.fixed && f.size < 0) f.size = 1;
      break;
    case Scalar::quotedBit: f.kind = gauss ? ValueKind::bit : ValueKind::unsupported; break;
    case Scalar::time: f.kind = zoned(parts.suffix) ? ValueKind::timeZone : ValueKind::time; break;
    case Scalar::timestamp:
      // On OceanBase a plain TIMESTAMP is zoned while DATETIME is not. SYS.TIMESTAMP is zoned
      // whatever its suffix.
      f.kind = (zoned(parts.suffix) || name == "SYS.TIMESTAMP" || (ocean && name == "TIMESTAMP"))
                   ? ValueKind::timestampZone
                   : ValueKind::timestamp;
      break;
    case Scalar::geometry: f.kind = ocean ? ValueKind::spatial : ValueKind::none; break;
    case Scalar::pointOrArea: f.kind = ocean ? ValueKind::spatial : ValueKind::nativeText; break;
    case Scalar::choice: f.kind = ocean ? ValueKind::unsupported : ValueKind::nativeText; break;
    case Scalar::nativeText: f.kind = ValueKind::nativeText; break;
    case Scalar::intervalField: f.kind = ocean ? ValueKind::unsupported : ValueKind::nativeText; break;
    case Scalar::openGaussNative: f.kind = gauss ? ValueKind::nativeText : ValueKind::unsupported; break;
  }
  return f;
}

fieldType classify(std::string_view text, Engine engine) { return classifyParts(effectiveParts(text, engine), engine); }

// Classifies by the rules of the target engine, since the parts already describe the type as it
// will be there.
fieldType classifyTarget(std::string_view text, const TargetSettings& config) {
  return classifyParts(targetTypeParts(text, config), config.TargetEngine);
}

}  // namespace velk::types
