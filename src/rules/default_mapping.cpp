/*
 * Picks the built-in target declaration for a source declaration and words the reason when there
 * is none. defaultMapping parses and classifies the source, settles the cases that cut across
 * kinds, such as zero fill, arrays, native types and unsigned numbers, and hands the rest to
 * byKind. byKind decides by value kind and calls defaultMapping again for the element of an array.
 * An empty optional means that no mapping exists. defaultMapping calls neither
 * missingDefaultMapping nor decimalTargetLimitIssue, so a caller that wants a reason or a limit
 * check must ask for it.
 */
#include "rules/default_mapping.h"

#include <string>
#include <unordered_set>

#include "rules/engine_sql.h"
#include "rules/messages.h"
#include "rules/rule_trial_result.h"
#include "types/field_kinds.h"
#include "types/kingbase_types.h"
#include "types/ocean_collection_types.h"
#include "types/pg_type_names.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

using domain::Engine;
using types::typeParts;
using types::ValueKind;

using nameSet = std::unordered_set<std::string_view>;

// Exact, case-sensitive comparison: names must arrive in the upper-case spelling used in the
// lists.
bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// The set holds views, not copies, so types::intervalNames has to outlive it.
const nameSet& nativeTextNames() {
  static const nameSet names = [] {
    nameSet out(types::intervalNames.begin(), types::intervalNames.end());
    out.insert({"BOX", "LSEG", "PATH", "CIDR", "INET", "POINT", "CIRCLE", "MACADDR", "POLYGON", "TSRANGE", "NUMRANGE",
                "TSVECTOR", "DATERANGE", "TSTZRANGE", "INT4RANGE", "INT8RANGE"});
    return out;
  }();
  return names;
}

// The PostgreSQL-family native types carried over as they are. nullopt:
// the name is not one of them; a hit holds the decision.
std::optional<std::optional<std::string>> carriedNative(const typeParts& p, Engine source, Engine target) {
  // Several names below are carried over just as arrays; their scalar form is no hit and goes on
  // to the later rules.
  const bool dims = p.dimensions > 0;
  bool hit = false;
  if (oneOf(p.name, {"NAME", "HASH16", "INT2VECTOR", "PG_CATALOG.\"CHAR\"", "\"CHAR\""})) hit = true;
  else if (p.name == "GTSVECTOR") hit = dims;
  else if (p.name == "LINE") hit = dims && source == Engine::openGauss && target == Engine::kingbaseES;
  else if (p.name == "\"TDIGESTDATA\"") hit = dims && source == Engine::openGauss && target == Engine::openGauss;
  else if (oneOf(p.name, {"PG_CATALOG.VARRAY", "PG_CATALOG.NESTEDTABLE", "PG_CATALOG.ASSOCIATIVE_ARRAY"}))
    hit = dims && source == Engine::kingbaseES && target == Engine::kingbaseES;
  else if (oneOf(p.name, {"BYTEAWITHOUTORDERCOL", "BYTEAWITHOUTORDERWITHEQUALCOL"})) hit = dims;
  // This outer nullopt lets defaultMapping continue. After a hit the search ends, whatever
  // safeTypeSQL answers.
  if (!hit) return std::nullopt;
  return safeTypeSQL(types::formatTypeParts(p), target);
}

// Digits of the largest unsigned value of `bits` bits.
int unsignedDigits(std::int64_t bits) {
  if (bits <= 0) return 1;
  // Shifting a 64-bit value by 64 is undefined, so this width is answered directly:
  // 18446744073709551615 has 20 digits. Below that the value is computed: 8 bits give 255 and 3
  // digits, 32 bits give 4294967295 and 10 digits.
  if (bits >= 64) return 20;
  const unsigned long long largest = (1ULL << bits) - 1;
  return static_cast<int>(std::to_string(largest).size());
}

// Takes the parts by value because it rewrites them. The refusals for OceanBase must come before
// the length unit is cleared, since one of them depends on it.
std::optional<std::string> textRule(typeParts p, Engine source, Engine target) {
  const bool ocean = target == Engine::oceanBase;
  if (source == Engine::oceanBase && p.name == "STRING" && !ocean) return std::nullopt;
  // OceanBase needs a declared length here; missingDefaultMapping has a message for each of the
  // two names.
  if (ocean && (p.name == "VARCHAR" || p.name == "BPCHAR") && p.parameters.empty()) return std::nullopt;
  if (ocean) {
    if (p.name == "CHAR" && p.lengthUnit == "BYTE") return std::nullopt;
    p.lengthUnit.clear();
  }
  // Refused for every target, so national character types get no default mapping from this rule.
  if (oneOf(p.name, {"NCHAR", "NCLOB", "NVARCHAR", "NVARCHAR2"})) return std::nullopt;
  // The sized text types become plain TEXT outside OceanBase, where a length or unit would no
  // longer fit the name.
  if (!ocean && oneOf(p.name, {"CLOB", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT"})) {
    p.name = "TEXT";
    p.parameters.clear();
    p.lengthUnit.clear();
  }
  return safeTypeSQL(types::formatTypeParts(p), target);
}

std::optional<std::string> safeParts(const typeParts& p, Engine target) {
  return safeTypeSQL(types::formatTypeParts(p), target);
}

// NOLINTBEGIN(readability-identifier-naming): one capital letter for each part of a type, as the
// conversion rules write them (P its parts, F its field, T the target engine).
std::optional<std::string> byKind(std::string_view declaration, const typeParts& P, const types::fieldType& F,
                                  Engine source, Engine T, const types::TargetSettings& config) {
  const bool ocean = T == Engine::oceanBase;
  typeParts p = P;
  switch (F.kind) {
    case ValueKind::bit:
      if (!ocean) return safeParts(p, T);
      // OceanBase takes fixed bit strings of up to 64 bits: BIT(64) passes, while BIT(65) and
      // varying strings are refused.
      if (!F.fixed || F.size > 64) return std::nullopt;
      p.name = "BIT";
      return safeParts(p, T);
    case ValueKind::date: return safeParts(p, T);
    case ValueKind::json: {
      const bool plain = oneOf(p.name, {"JSON", "PG_CATALOG.JSON", "SYS.JSON"});
      if (ocean) {
        if (plain || p.name == "JSONB") p.name = "JSON";
      } else if (plain) {
        // The schema prefix depends on both ends: KingbaseES gets SYS.JSON from OceanBase and
        // PG_CATALOG.JSON from openGauss, and keeps the name it had from its own kind. openGauss
        // gets the bare name.
        if (T == Engine::openGauss) p.name = "JSON";
        else if (source == Engine::oceanBase) p.name = "SYS.JSON";
        else if (source == Engine::openGauss) p.name = "PG_CATALOG.JSON";
      }
      return safeParts(p, T);
    }
    case ValueKind::text: return textRule(std::move(p), source, T);
    case ValueKind::time:
      if (ocean) return safeParts(p, T);
      if (T == Engine::openGauss) {
        // An OceanBase TIME is a duration that may be negative or exceed 24 hours, which a clock
        // time cannot hold.
        if (source == Engine::oceanBase) return std::nullopt;
        return safeParts(p, T);
      }
      if (source == Engine::oceanBase) {
        // KingbaseES offers a fitting type in its MySQL mode alone, so the mode in the settings
        // decides whether there is a mapping.
        if (!types::kingbaseMySQLMode(config)) return std::nullopt;
        p.name = "SYS.TIME";
        return safeParts(p, T);
      }
      if (source == Engine::openGauss) {
        p.name = "PG_CATALOG.TIME";
        return types::formatTypeParts(p);
      }
      return safeParts(p, T);
    case ValueKind::timeZone:
      if (ocean) return std::nullopt;
      return safeParts(p, T);
    case ValueKind::timestamp:
      if (ocean) p.name = "DATETIME";
      else {
        p.name = "TIMESTAMP";
        // In the other KingbaseES modes, and for openGauss, the suffix that came with the source
        // is left as it is.
        if (T == Engine::kingbaseES && types::kingbaseMySQLMode(config)) p.suffix = "WITHOUT TIME ZONE";
      }
      return safeParts(p, T);
    case ValueKind::timestampZone:
      if (ocean) return std::nullopt;
      // Name and suffix are rewritten while the parameters stay, so a declared fractional
      // precision is kept.
      p.name = "TIMESTAMP";
      p.suffix = "WITH TIME ZONE";
      return safeParts(p, T);
    case ValueKind::uuid:
      // The text form of a UUID is 32 hexadecimal digits and 4 hyphens, 36 characters.
      if (ocean) return std::string("VARCHAR(36)");
      return safeParts(p, T);
    case ValueKind::boolean:
      if (ocean) return std::string("TINYINT(1)");
      return safeParts(p, T);
    // A declared length is dropped; the target type sets the capacity.
    case ValueKind::binary: return std::string(ocean ? "LONGBLOB" : "BYTEA");
    case ValueKind::floatingPoint:
      // Parameters still present here have no counterpart in REAL or DOUBLE PRECISION, so the type
      // is refused rather than stripped of them.
      if (!p.parameters.empty()) return std::nullopt;
      return safeTypeSQL(F.size == 32 ? "REAL" : "DOUBLE PRECISION", T);
    case ValueKind::decimal:
      // A negative size stands for a decimal without a fixed precision, which OceanBase cannot
      // declare.
      if (ocean && F.size < 0) return std::nullopt;
      return safeParts(p, T);
    case ValueKind::integer:
      if (ocean) {
        // TINYINT in openGauss runs from 0 to 255, so a signed OceanBase TINYINT, ending at 127,
        // would lose the upper half.
        if (source == Engine::openGauss && p.name == "TINYINT") return std::string("TINYINT UNSIGNED");
      } else if (p.name == "TINYINT") {
        // Outside OceanBase the two MySQL widths move up to the next standard integer, which
        // contains their whole signed range. Most unsigned integers never get here, as
        // defaultMapping has already answered for them.
        p.name = "SMALLINT";
      } else if (p.name == "MEDIUMINT") {
        p.name = "INTEGER";
      }
      return safeParts(p, T);
    case ValueKind::nativeText:
      if (ocean || source == Engine::oceanBase) return std::nullopt;
      // The original declaration is passed on, not the parsed parts.
      if (nativeTextNames().contains(p.name) ||
          (p.name == "TSQUERY" && source == Engine::openGauss && T == Engine::kingbaseES))
        return safeTypeSQL(declaration, T);
      return std::nullopt;
    case ValueKind::array: {
      if (ocean || source == Engine::oceanBase) return std::nullopt;
      typeParts element = p;
      element.dimensions = 0;
      // Maps the element alone and puts the brackets back: for INTEGER[][] the element INTEGER is
      // mapped and "[]" is added twice. With its dimensions at 0 the element cannot enter this
      // branch again. It gets no trial record, so it writes no basis for the array.
      auto mapped = defaultMapping(types::formatTypeParts(element), source, nullptr, config);
      if (!mapped) return std::nullopt;
      std::string text = *mapped;
      for (int i = 0; i < p.dimensions; ++i) text += "[]";
      return safeTypeSQL(text, T);
    }
    default: return std::nullopt;
  }
}

}  // namespace

// The order of the checks matters: each one settles its case before a later, more general rule
// could give another answer. `trial` may be null.
std::optional<std::string> defaultMapping(std::string_view declaration, Engine source, RuleTrialResult* trial,
                                          const types::TargetSettings& config) {
  const Engine T = config.TargetEngine;
  typeParts P = types::effectiveParts(declaration, source);
  const types::fieldType F = types::classify(declaration, source);

  // Must come before the unsigned branch, which drops or ignores the suffix and would lose the
  // zero fill silently.
  if (P.suffix.find("ZEROFILL") != std::string::npos) return std::nullopt;
  // Arrays are refused as soon as OceanBase is at either end.
  if (P.dimensions > 0 && (source == Engine::oceanBase || T == Engine::oceanBase)) return std::nullopt;
  if (source == Engine::oceanBase && T == Engine::openGauss && F.oceanCollection && F.oceanCollection->name == "VECTOR")
    return "pg_catalog.vector" + types::typeParametersSQL(P.parameters, P.lengthUnit);
  if (T == Engine::oceanBase && F.kingbaseNative) {
    // An empty result means that there is no such scalar type, and the general rules below still
    // apply.
    if (std::string_view ocean = types::kingbaseOceanScalarType(F); !ocean.empty()) return std::string(ocean);
  }
  if (source != Engine::oceanBase && T != Engine::oceanBase) {
    if (auto carried = carriedNative(P, source, T)) return *carried;
  }
  if (F.isUnsigned && T != Engine::oceanBase) {
    // Dropping the suffix loses no values: the signed type of the same precision holds every
    // non-negative one.
    if (F.kind == ValueKind::floatingPoint || F.kind == ValueKind::decimal) {
      P.suffix.clear();
    } else if (F.kind == ValueKind::integer) {
      // SMALLINT ends at 32767 and so holds the full 0 to 255.
      if (source != Engine::oceanBase && P.name == "TINYINT") return std::string("SMALLINT");
      // The digit count covers the largest unsigned value: 32 bits give NUMERIC(10,0) and 64 bits
      // give NUMERIC(20,0), where a signed integer of the same width would overflow.
      const int digits = unsignedDigits(F.size);
      if (trial != nullptr) trial->Basis = "使用 " + std::to_string(digits) + " 位精确整数保留完整无符号值域";
      return "NUMERIC(" + std::to_string(digits) + ",0)";
    } else {
      return std::nullopt;
    }
  }
  return byKind(declaration, P, F, source, T, config);
}

// Returns the message, or an empty string when the parameters fit. A NUMERIC without parameters
// has nothing to check and passes.
std::string decimalTargetLimitIssue(const types::typeParts& parts, Engine engine) {
  if (types::canonicalTypeName(parts.name) != "NUMERIC" || parts.parameters.empty()) return {};
  auto number = [](std::string_view text) -> long long {
    long long out = 0;
    // An unreadable number counts as 0, so as a precision it fails the range check below.
    if (types::typetext::readInteger(text, out) != types::typetext::IntegerRead::ok) return 0;
    return out;
  };
  const std::size_t comma = parts.parameters.find(',');
  const long long p = number(std::string_view(parts.parameters).substr(0, comma));
  const long long s = comma == std::string::npos ? 0 : number(std::string_view(parts.parameters).substr(comma + 1));
  // Unless an engine says otherwise, precision goes up to 1000 and scale up to the precision
  // itself.
  long long precisionMax = 1000, scaleMax = p;
  if (engine == Engine::oceanBase) {
    precisionMax = 65;
    // Both limits apply: NUMERIC(20,25) exceeds its own precision of 20, and NUMERIC(40,35)
    // exceeds 30.
    scaleMax = std::min<long long>(p, 30);
  } else if (engine == Engine::kingbaseES) {
    scaleMax = 1000;
  }
  // Precision is checked first because the scale limit may be derived from it.
  if (p < 1 || p > precisionMax) return messages::precisionRange(precisionMax);
  if (s > scaleMax) return messages::scaleRange(scaleMax);
  return {};
}

// Works the reason out again from the target and the classified source, as defaultMapping reports
// none. The first match wins, so narrow cases stand before broad ones. A new refusal in
// defaultMapping or byKind needs its own case here, or the user sees the general sentence at the
// end. Call it after a mapping has failed: it does not test whether one exists.
std::string missingDefaultMapping(Engine T, const types::fieldType& F) {
  const bool fromOcean = F.engine == Engine::oceanBase;
  const std::string& name = F.parts.name;
  const bool bare = F.parts.parameters.empty();
  if (T == Engine::openGauss && F.kind == ValueKind::text && F.size == 0) return std::string(messages::zeroLength);
  if (T == Engine::oceanBase && name == "VARCHAR" && bare) return std::string(messages::varcharNeedsLength);
  if (T == Engine::oceanBase && name == "BPCHAR" && bare) return std::string(messages::fixedCharNeedsLength);
  if (F.kind == ValueKind::time && fromOcean && T != Engine::oceanBase) return std::string(messages::durationRange);
  if (F.kind == ValueKind::spatial && fromOcean) return std::string(messages::spatialUnconfirmed);
  if (F.kind == ValueKind::year && fromOcean) return std::string(messages::yearRange);
  if (F.engine == Engine::openGauss && T == Engine::kingbaseES && name == "HASH32")
    return std::string(messages::hash32Length);
  if (name == "STRING" && fromOcean) return std::string(messages::stringSemantics);
  if (F.kind == ValueKind::timeZone && T == Engine::oceanBase) return std::string(messages::timeZoneClock);
  if (F.kind == ValueKind::timestampZone && T == Engine::oceanBase) return std::string(messages::zonedTimestampRange);
  if (F.kind == ValueKind::decimal && F.size < 0 && T == Engine::oceanBase)
    return std::string(messages::unfixedPrecision);
  // Sufficient without looking at the size, because byKind itself refuses bits for OceanBase just
  // when they are varying or too long.
  if (F.kind == ValueKind::bit && T == Engine::oceanBase) return std::string(messages::bitLimit);
  if ((name == "ENUM" || name == "SET") && fromOcean) return std::string(messages::orderedMembers);
  if (fromOcean && (F.kind == ValueKind::oceanCollection || F.kind == ValueKind::oceanBitmap))
    return std::string(messages::oceanBaseNative);
  // Tested after the reasons tied to a type, so a column with both problems is told about its type
  // first.
  if (F.parts.suffix.find("ZEROFILL") != std::string::npos) return std::string(messages::zeroFill);
  return std::string(messages::noRuleForDirection);
}
// NOLINTEND(readability-identifier-naming)

}  // namespace velk::rules
