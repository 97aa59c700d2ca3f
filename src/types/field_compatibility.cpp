// Whether values of a source field may be written to a target field.
#include "types/field_compatibility.h"

#include <string_view>

#include "domain/records.h"
#include "types/field_kinds.h"
#include "types/kingbase_types.h"
#include "types/ocean_collection_types.h"
#include "types/pg_dependency_fields.h"
#include "types/type_parts.h"

namespace velk::types {

using domain::Engine;

namespace {

template <class... Names>
bool nameIn(std::string_view name, Names... names) {
  return ((name == names) || ...);
}

bool intervalName(std::string_view n) {
  return nameIn(n, "INTERVAL", "INTERVAL YEAR", "INTERVAL MONTH", "INTERVAL DAY", "INTERVAL HOUR", "INTERVAL MINUTE",
                "INTERVAL SECOND", "INTERVAL YEAR TO MONTH", "INTERVAL DAY TO HOUR", "INTERVAL DAY TO MINUTE",
                "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
                "INTERVAL MINUTE TO SECOND");
}

// Native texts that keep their meaning across PostgreSQL-family engines.
bool portablePGText(std::string_view n, Engine sourceEngine, Engine targetEngine) {
  if (intervalName(n)) return true;
  if (nameIn(n, "BOX", "CIDR", "CIRCLE", "DATERANGE", "INET", "INT4RANGE", "INT8RANGE", "LSEG", "MACADDR", "NUMRANGE",
             "PATH", "POINT", "POLYGON", "TSRANGE", "TSTZRANGE", "TSVECTOR"))
    return true;
  // One way only: TSQUERY from KingbaseES to openGauss is not accepted.
  return n == "TSQUERY" && sourceEngine == Engine::openGauss && targetEngine == Engine::kingbaseES;
}

bool plainJSONTypeName(std::string_view n) { return nameIn(n, "JSON", "PG_CATALOG.JSON", "SYS.JSON"); }

// Pairs the JSON names of the two engines: an openGauss JSON array may go to a KingbaseES
// PG_CATALOG.JSON array although the names differ.
bool exactPGTextJSON(const fieldType& f) {
  return (f.engine == Engine::openGauss && f.parts.name == "JSON") ||
         (f.engine == Engine::kingbaseES && f.parts.name == "PG_CATALOG.JSON");
}

bool kingbaseBinaryElement(const fieldType& f) {
  return f.engine == Engine::kingbaseES && !kingbaseBinaryName(f.parts.name).empty();
}

bool openGaussRawOrBlob(const fieldType& f) {
  return f.engine == Engine::openGauss && nameIn(f.parts.name, "RAW", "BLOB");
}

bool kingbaseBlobName(std::string_view n) { return nameIn(n, "BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB"); }

// Both definitions must be present and agree in charset, collation and members; a missing one
// counts as a mismatch.
bool equivalentOceanChoices(const fieldType& s, const fieldType& t) {
  if (s.parts.name != t.parts.name || !s.oceanChoices || !t.oceanChoices) return false;
  return s.oceanChoices->charset == t.oceanChoices->charset && s.oceanChoices->collation == t.oceanChoices->collation &&
         s.oceanChoices->members == t.oceanChoices->members;
}

bool compatibleArrays(const fieldType& s, const fieldType& t) {
  // Tested first because these names differ between engines and would fail the parts comparison.
  if (exactPGTextJSON(s) && exactPGTextJSON(t) && s.parts.dimensions == t.parts.dimensions) return true;
  // Identical parts settle the matter here: across engines the name must also be portable, and the
  // element rules below are not tried.
  if (s.parts == t.parts) {
    if (s.engine == t.engine) return true;
    if (s.engine == Engine::oceanBase || t.engine == Engine::oceanBase) return false;
    return portablePGArray(s.parts.name, s.engine, t.engine);
  }
  return compatiblePGArrayElements(s, t) || compatiblePGIntegerArrays(s, t);
}

// Decides pairs with at least one field marked kingbaseNative. The listed conversions are tried
// first; what is left needs both sides native with equal parts, so a single native side that
// matches no conversion is refused.
bool compatibleKingbaseNative(const fieldType& s, const fieldType& t) {
  const bool bothBinary = s.kind == ValueKind::binary && t.kind == ValueKind::binary;
  if (bothBinary && s.engine == Engine::kingbaseES && kingbaseBlobName(s.parts.name) && t.engine == Engine::openGauss &&
      t.parts.name == "BYTEA")
    return true;
  if (t.engine == Engine::oceanBase) {
    // The KingbaseES type is translated to an OceanBase type text, whose parts must equal the
    // target's exactly.
    std::string_view oceanType = kingbaseOceanScalarType(s);
    if (!oceanType.empty() && effectiveParts(oceanType, t.engine) == t.parts) return true;
  }
  if (s.kind == ValueKind::array && t.kind == ValueKind::array && compatiblePGArrayElements(s, t)) return true;
  if (bothBinary && (!s.kingbaseNative || s.parts.name == "BLOB") && (!t.kingbaseNative || t.parts.name == "BLOB"))
    return true;
  if (s.kingbaseNative && t.kingbaseNative) return s.parts == t.parts;
  return false;
}

// Expects both fields to have the same kind, as compatibleFields ensures. Kinds without a case are
// accepted on that alone, so differences in their length or size are not looked at here.
bool compatibleSameKind(const fieldType& s, const fieldType& t) {
  switch (s.kind) {
    case ValueKind::json:
      // Within KingbaseES a plain JSON type goes only to the same name: JSON to SYS.JSON is
      // refused.
      if (s.engine == Engine::kingbaseES && t.engine == Engine::kingbaseES &&
          (plainJSONTypeName(s.parts.name) || plainJSONTypeName(t.parts.name)))
        return s.parts.name == t.parts.name;
      return true;
    case ValueKind::array: return compatibleArrays(s, t);
    // GEOMETRY takes every spatial value, but GEOMETRY to POINT is refused because the parts
    // differ.
    case ValueKind::spatial: return s.parts == t.parts || t.parts.name == "GEOMETRY";
    case ValueKind::nativeText:
      if (s.parts != t.parts) return false;
      if (s.engine == t.engine) return true;
      return s.engine != Engine::oceanBase && t.engine != Engine::oceanBase &&
             portablePGText(s.parts.name, s.engine, t.engine);
    case ValueKind::oceanBitmap: return s.parts == t.parts && s.engine == t.engine;
    case ValueKind::oceanChoice: return equivalentOceanChoices(s, t);
    case ValueKind::pgCharArray: return s.parts.dimensions == t.parts.dimensions;
    case ValueKind::oceanCollection:
      // A vector may move from OceanBase to openGauss if both sizes are equal; the opposite
      // direction falls through to the check below, which demands one engine.
      if (s.engine == Engine::oceanBase && t.engine == Engine::openGauss)
        return s.oceanCollection && t.oceanCollection && s.oceanCollection->name == "VECTOR" &&
               t.oceanCollection->name == "VECTOR" && s.oceanCollection->size == t.oceanCollection->size;
      return s.parts == t.parts && s.engine == t.engine;
    case ValueKind::pgSparseVector:
    case ValueKind::pgCatalogReference: return s.engine == t.engine && s.parts == t.parts;
    case ValueKind::pgProtectedEmpty: return s.parts == t.parts;
    default: return true;
  }
}

}  // namespace

// Lists element types that differ in name but can still be written, for arrays of equal dimensions
// outside OceanBase. openGauss RAW or BLOB and the KingbaseES binary names pair with BYTEA in both
// directions; the later rules run one way, so CLOB goes to TEXT but TEXT not to CLOB.
bool compatiblePGArrayElements(const fieldType& s, const fieldType& t) {
  if (s.engine == Engine::oceanBase || t.engine == Engine::oceanBase || s.parts.dimensions != t.parts.dimensions)
    return false;
  std::string_view sn = s.parts.name, tn = t.parts.name;
  if (openGaussRawOrBlob(s) && tn == "BYTEA") return true;
  if (sn == "BYTEA" && openGaussRawOrBlob(t)) return true;
  if (kingbaseBinaryElement(s) && tn == "BYTEA") return true;
  if (sn == "BYTEA" && kingbaseBinaryElement(t)) return true;
  if (s.engine == Engine::kingbaseES && kingbaseBlobName(sn) && t.engine == Engine::openGauss && tn == "BYTEA")
    return true;
  if (s.engine == Engine::kingbaseES && sn == "SYS.JSON" &&
      ((t.engine == Engine::openGauss && tn == "JSON") || (t.engine == Engine::kingbaseES && tn == "PG_CATALOG.JSON")))
    return true;
  if (s.engine == Engine::openGauss && sn == "CLOB" && tn == "TEXT") return true;
  if (s.engine == Engine::kingbaseES && sn == "CLOB" && t.engine == Engine::openGauss && tn == "TEXT") return true;
  if (s.engine == Engine::kingbaseES && sn == "SYS.TIMESTAMP" && t.engine == Engine::openGauss && tn == "TIMESTAMP" &&
      t.parts.suffix == "WITH TIME ZONE")
    return true;
  if (s.engine == Engine::openGauss && sn == "SMALLDATETIME" && tn == "TIMESTAMP" && t.parts.suffix.empty())
    return true;
  return false;
}

// Judges one element name taken to be the same on both sides, so the caller must have compared the
// parts first. The two long BYTEA names need one openGauss and one KingbaseES side, while LINE and
// TSQUERY go only from openGauss to KingbaseES.
bool portablePGArray(std::string_view name, Engine sourceEngine, Engine targetEngine) {
  if (intervalName(name)) return true;
  const bool pgPair = (sourceEngine == Engine::openGauss && targetEngine == Engine::kingbaseES) ||
                      (sourceEngine == Engine::kingbaseES && targetEngine == Engine::openGauss);
  if (pgPair && nameIn(name, "BYTEAWITHOUTORDERCOL", "BYTEAWITHOUTORDERWITHEQUALCOL")) return true;
  if (nameIn(name, "BOOLEAN", "SMALLINT", "INTEGER", "BIGINT", "INT16", "NUMERIC", "REAL", "DOUBLE PRECISION", "CHAR",
             "BPCHAR", "VARCHAR", "TEXT", "BYTEA", "DATE", "TIME", "TIMESTAMP", "UUID", "JSONB", "BIT VARYING",
             "PG_CATALOG.\"BIT\"", "BOX", "CIDR", "CIRCLE", "INET", "LSEG", "MACADDR", "PATH", "POINT", "POLYGON",
             "DATERANGE", "INT4RANGE", "INT8RANGE", "NUMRANGE", "TSRANGE", "TSTZRANGE", "TSVECTOR", "GTSVECTOR"))
    return true;
  return nameIn(name, "LINE", "TSQUERY") && sourceEngine == Engine::openGauss && targetEngine == Engine::kingbaseES;
}

bool compatiblePGIntegerArrays(const fieldType& s, const fieldType& t) {
  if (s.engine == Engine::oceanBase || t.engine == Engine::oceanBase || s.parts.dimensions != t.parts.dimensions)
    return false;
  typeParts sp = s.parts, tp = t.parts;
  // Dimensions are cleared so that classifyParts sees the element type as a scalar and reports its
  // integer size and sign.
  sp.dimensions = 0;
  tp.dimensions = 0;
  fieldType se = classifyParts(sp, s.engine), te = classifyParts(tp, t.engine);
  if (se.kind != ValueKind::integer || te.kind != ValueKind::integer) return false;
  // With equal signedness the target may be wider: size 2 to 4 passes, 4 to 2 does not. Unsigned
  // to signed needs a strictly larger size, since the top half of the unsigned range does not fit
  // at equal width; signed to unsigned is refused, as negative values have no place there.
  if (se.isUnsigned == te.isUnsigned) return te.size >= se.size;
  return se.isUnsigned && !te.isUnsigned && te.size > se.size;
}

// The order of the checks matters: fields with a PostgreSQL dependency have their own rules and
// are settled first, and native KingbaseES fields are judged before the test for unsupported
// kinds, so two native fields with equal parts pass whatever their kind.
bool compatibleFields(const fieldType& source, const fieldType& target) {
  if (source.pgType || target.pgType) return compatiblePGDependency(source, target);
  // Handled before the native rules, which refuse a pair with one native side unless a listed
  // conversion fits.
  if (source.engine != Engine::oceanBase && target.engine != Engine::oceanBase && source.parts == target.parts &&
      source.parts.parameters.empty() && source.parts.suffix.empty() &&
      nameIn(source.parts.name, "NAME", "HASH16", "INT2VECTOR"))
    return source.kind != ValueKind::unsupported && target.kind != ValueKind::unsupported;
  if (source.kingbaseNative || target.kingbaseNative) return compatibleKingbaseNative(source, target);
  if (source.kind == ValueKind::unsupported || target.kind == ValueKind::unsupported) return false;
  // Integers and decimals go both ways without comparing size or scale; every other pair of
  // different kinds is refused.
  if (source.kind != target.kind)
    return (source.kind == ValueKind::integer && target.kind == ValueKind::decimal) ||
           (source.kind == ValueKind::decimal && target.kind == ValueKind::integer);
  return compatibleSameKind(source, target);
}

}  // namespace velk::types
