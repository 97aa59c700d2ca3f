/*
 * Works out the type a column gets in the target engine, or the reason it gets none. The declared
 * type is screened first, then a target is taken from a matching user rule or else from the
 * default mapping, and that target is adjusted and tested against engine limits and the source's
 * range. Each refusal returns a conversionFailure, which carries a decimal issue only when
 * precision is the cause. An optional trial record is filled along the way, so a refusal late in
 * the process can still show the target that was reached.
 */
#include "rules/column_conversion.h"

#include <string>
#include <utility>

#include "base/unicode.h"
#include "domain/pg_catalog_reference_kinds.h"
#include "domain/pg_protected_types.h"
#include "rules/decimal_precision_issue.h"
#include "rules/default_mapping.h"
#include "rules/engine_sql.h"
#include "rules/messages.h"
#include "rules/pg_field_guards.h"
#include "rules/rule_matching.h"
#include "rules/rule_trial_result.h"
#include "types/field_kinds.h"
#include "types/kingbase_types.h"
#include "types/opengauss_types.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

using domain::Engine;
using types::fieldType;
using types::typeParts;
using types::ValueKind;

std::unexpected<conversionFailure> refuse(std::string text) {
  return std::unexpected(conversionFailure{Error(std::move(text)), std::nullopt});
}
std::unexpected<conversionFailure> refuse(Error error) {
  return std::unexpected(conversionFailure{std::move(error), std::nullopt});
}
// The message is built from the issue before the issue is moved into the failure; the other order
// would read a moved-from object.
std::unexpected<conversionFailure> refuse(DecimalPrecisionIssue issue) {
  Error error(precisionIssueText(issue));
  return std::unexpected(conversionFailure{std::move(error), std::move(issue)});
}

bool sparseVector(std::string_view type) { return types::openGaussSparseType(types::parseType(type)).has_value(); }
bool catalogReference(std::string_view type) {
  return !domain::PGCatalogReferenceKind(types::parseType(type).name).empty();
}

// Splits a precision into integer digits and scale: size 26 with scale 8 gives 18 and 8. A
// negative size means no declared precision, so there is no shape to show.
std::optional<decimalShape> shapeOf(const fieldType& field) {
  if (field.kind != ValueKind::decimal || field.size < 0) return std::nullopt;
  return decimalShape{field.size - field.scale, field.scale};
}

// The user set only when it is present and not built in.
const domain::RuleSet* userRules(const RuleSettings& config) {
  if (!config.Rule || config.Rule->builtIn) return nullptr;
  // Points into the caller's settings, so it must not outlive them.
  return &*config.Rule;
}

// NOLINTBEGIN(readability-identifier-naming): one capital letter for each part of a column
// (N name, D declared type, U target type, S and T the engines, SF and TF their fields, R the reason).
// Whether the target can hold every source value: arrays by their elements,
// time precision, length semantics and range.
std::optional<std::string> narrowingFailure(std::string_view N, std::string_view D, std::string_view U, fieldType SF,
                                            fieldType TF, Engine S, Engine T) {
  const std::string n(N), u(U);
  if (SF.kind == ValueKind::array && TF.kind == ValueKind::array) {
    // The dimensions are cleared on copies and the rest is classified again, so that the checks
    // below compare element types. Left as arrays, both fields would pass the text, decimal and
    // integer tests unexamined.
    typeParts sp = SF.parts, tp = TF.parts;
    sp.dimensions = 0;
    tp.dimensions = 0;
    SF = types::classifyParts(sp, S);
    TF = types::classifyParts(tp, T);
  }
  // This source type is accepted only by a target that also keeps the time zone and has at least
  // the same size.
  if (SF.parts.name == "SYS.TIMESTAMP" && !(TF.kind == ValueKind::timestampZone && TF.size >= SF.size))
    return messages::timestampZoneLost(n, u);
  if (SF.kind == ValueKind::text && TF.kind == ValueKind::text) {
    // Units are settled before sizes, because a count of bytes and a count of characters cannot be
    // compared. A target bounded in bytes is refused for a source not declared in bytes, however
    // large its number is.
    if (TF.size >= 0 && SF.parts.lengthUnit != "BYTE" && TF.parts.lengthUnit == "BYTE")
      return messages::targetLengthInBytes(n, u);
    if (SF.parts.lengthUnit == "BYTE" && TF.parts.lengthUnit == "CHAR") return messages::lengthUnitsDiffer(n, D, u);
  }
  // A negative size means unbounded, so such a target takes any length or precision, while an
  // unbounded source does not fit a bounded target. Decimals compare integer digits as well as
  // scale: (26,8) into (28,12) narrows, since 28 - 12 = 16 is less than 18. Integers of equal size
  // narrow when only one of them is unsigned.
  bool narrows = false;
  if (SF.kind == ValueKind::text && TF.kind == ValueKind::text)
    narrows = TF.size >= 0 && (SF.size < 0 || SF.size > TF.size);
  else if (SF.kind == ValueKind::decimal && TF.kind == ValueKind::decimal)
    narrows = TF.size >= 0 && (SF.size < 0 || SF.scale > TF.scale || SF.size - SF.scale > TF.size - TF.scale);
  else if (SF.kind == ValueKind::integer && TF.kind == ValueKind::integer)
    narrows = TF.size < SF.size || (TF.size == SF.size && SF.isUnsigned != TF.isUnsigned);
  if (narrows) return messages::targetNarrows(n, u);
  return std::nullopt;
}

}  // namespace

// Called when a user mapping matched, before recordTarget, which relies on the rank set here.
void recordMapping(RuleTrialResult& trial, std::string_view target, const domain::RuleMapping& mapping,
                   std::string_view rank) {
  trial.TargetType = target;
  trial.Mapping = mapping;
  trial.Match = rank;
}

// Overwrites the target type with the adjusted one but keeps a rank that is already set. The trial
// should therefore be fresh for each column, or a rank from an earlier one would remain.
void recordTarget(RuleTrialResult& trial, std::string_view target, const fieldType& source,
                  const fieldType& targetField) {
  trial.TargetType = target;
  if (trial.Match.empty()) trial.Match = "builtin";
  trial.SourceShape = shapeOf(source);
  trial.TargetShape = shapeOf(targetField);
}

// The trial may be null. Refusals based on the declared type alone return before anything is
// written to it. The checks on the chosen target come later and rely on the adjustments made to
// its text, so their order matters.
std::expected<domain::Column, conversionFailure> convertColumnWithTrial(std::string_view table, Engine S,
                                                                        std::string_view sourceMode,
                                                                        RuleTrialResult* trial,
                                                                        const domain::Column& column,
                                                                        const RuleSettings& config) {
  const std::string& N = column.name;
  const std::string& D = column.type;
  const Engine T = config.TargetEngine;
  const domain::RuleSet* rules = userRules(config);

  if (column.pgType) return refuse(pgDependencyDDLFailure(column));
  if (std::string_view reason = pgManualFieldReason(D, S); !reason.empty())
    return refuse(messages::columnWithType(N, D) + std::string(reason));
  if (S == Engine::openGauss && sparseVector(D)) return refuse(messages::sparseVectorSameEngine(N));
  if (!column.identity.empty()) return refuse(messages::identityManual(N));
  if (catalogReference(D)) return refuse(messages::catalogReferenceNotPortable(N));
  // A protected type is never translated. It passes through unchanged if the source check and the
  // target baseline both accept it, and returns here without reaching the mapping steps.
  if (domain::PGProtectedScalarType(D)) {
    if (Status source = pgProtectedColumnIssue(S, sourceMode, config.SourceVersion, messages::sourceSide, column);
        !source)
      return refuse(std::move(source.error()));
    if (!domain::PGProtectedBaseline(T, config.TargetMode, config.TargetVersion))
      return refuse(messages::protectedNotPortable(N));
    if (rules != nullptr) {
      // A user rule may match such a column only if its target is the same type, ignoring ASCII
      // case and surrounding spaces. A failed match is refused as well.
      auto match = matchedRuleMapping(D, table, N, rules);
      if (!match || (match->mapping != nullptr &&
                     !equalFoldASCII(types::typetext::trim(match->target), types::typetext::trim(D))))
        return refuse(messages::bareProtectedSameType(N));
    }
    return column;
  }
  if (S == Engine::kingbaseES && types::parseType(D).name == "BIT") return refuse(messages::kingbaseBitUncatalogued(N));

  std::string U;
  bool userMapped = false;
  if (rules != nullptr) {
    auto match = matchedRuleMapping(D, table, N, rules);
    if (!match) return refuse(std::move(match.error()));
    // A successful match without a mapping means that no user rule applies, and the default
    // mapping below takes over.
    if (match->mapping != nullptr) {
      U = match->target;
      userMapped = true;
      if (trial != nullptr) recordMapping(*trial, U, *match->mapping, rankName(match->rank));
    }
  }
  // A rule can name a type the declared-type checks never saw, so its target goes through similar
  // screening of its own.
  if (userMapped) {
    if (std::string_view reason = pgManualFieldReason(U, T); !reason.empty())
      return refuse(messages::targetTypeRefused(N, U, reason));
    if (T == Engine::openGauss && sparseVector(U)) return refuse(messages::sparseVectorSameEngine(N));
    if (catalogReference(U)) return refuse(messages::targetCatalogReferenceManual(N));
    if (domain::PGProtectedScalarType(U)) return refuse(messages::protectedNotTarget(N));
  }

  types::TargetSettings sourceSettings;
  sourceSettings.TargetEngine = S;
  sourceSettings.TargetMode = std::string(sourceMode);
  fieldType SF = types::classifyTarget(D, sourceSettings);
  const bool kingbaseSource = SF.engine == Engine::kingbaseES;
  if (kingbaseSource && SF.parts.name == "SYS.TIME" && T == Engine::openGauss)
    return refuse(messages::kingbaseTimeRange(N));

  if (!userMapped) {
    bool found = false;
    if (kingbaseSource && SF.parts.name == "SYS.TIMESTAMP") {
      // Keeps the parameters and replaces only the name and, outside OceanBase, the suffix. With a
      // parameter of 4 the target is TIMESTAMP(4) for OceanBase and TIMESTAMP(4) WITH TIME ZONE
      // otherwise.
      typeParts parts = SF.parts;
      parts.name = "TIMESTAMP";
      if (T != Engine::oceanBase) parts.suffix = "WITH TIME ZONE";
      U = types::formatTypeParts(parts);
      found = safeTypeSQL(U, T).has_value();
    } else if (kingbaseSource && SF.parts.name == "DATE" && T == Engine::openGauss) {
      // The qualified name is written by hand, so the array dimensions have to be added back: two
      // dimensions give pg_catalog.date[][].
      U = "pg_catalog.date";
      for (int i = 0; i < SF.parts.dimensions; ++i) U += "[]";
      found = safeTypeSQL(U, T).has_value();
    } else if (auto mapped = defaultMapping(D, S, trial, config)) {
      U = std::move(*mapped);
      found = true;
    }
    // Makes the length unit explicit for default targets; user-mapped text is left as written. A
    // BYTE source stays BYTE, and other lengths coming from another engine become CHAR in
    // openGauss A mode. This has to precede the classification of the target, because the
    // narrowing check reads the unit.
    if (found && (T == Engine::kingbaseES || types::openGaussACompatibility(config))) {
      typeParts parsed = types::parseType(U);
      if (!parsed.parameters.empty() && parsed.lengthUnit.empty() &&
          (parsed.name == "VARCHAR" || parsed.name == "CHAR")) {
        if (SF.parts.lengthUnit == "BYTE") parsed.lengthUnit = "BYTE";
        else if (types::openGaussACompatibility(config) && S != Engine::openGauss) parsed.lengthUnit = "CHAR";
        if (!parsed.lengthUnit.empty()) U = types::formatTypeParts(parsed);
      }
    }
    if (!found) {
      std::string R = missingDefaultMapping(config.TargetEngine, SF);
      // A source decimal without a precision gets a structured issue instead of plain text. Its
      // target type is empty because none was found.
      if (SF.kind == ValueKind::decimal && SF.size < 0 && T == Engine::oceanBase)
        return refuse(DecimalPrecisionIssue{std::string(table), N, D, "", config.TargetEngine, std::move(R)});
      return refuse(messages::columnWithType(N, D) + R);
    }
  }

  fieldType TF = types::classifyTarget(U, config);
  // A bare DECIMAL in MySQL mode means (10,0). Writing that out gives the later checks real
  // numbers: a (26,8) source is then seen to exceed it, where a target without a size would count
  // as unbounded.
  if (SF.kind == ValueKind::decimal && TF.kind == ValueKind::decimal && T == Engine::oceanBase &&
      TF.parts.parameters.empty()) {
    typeParts parsed = types::parseType(U);
    parsed.parameters = "10,0";
    U = types::formatTypeParts(parsed);
    TF = types::classifyTarget(U, config);
  }
  // Recorded ahead of the remaining checks, so a column refused by them still shows its target and
  // both decimal shapes.
  if (trial != nullptr) recordTarget(*trial, U, SF, TF);

  // Native Kingbase targets are refused for other source engines, except for a few types whose
  // parsed parts are identical on both sides.
  if (T == Engine::kingbaseES && S != Engine::kingbaseES && types::kingbaseNativeType(types::parseType(U)).known) {
    const bool carried = SF.engine != Engine::oceanBase && TF.engine != Engine::oceanBase && SF.parts == TF.parts &&
                         SF.parts.parameters.empty() && SF.parts.suffix.empty() &&
                         (SF.parts.name == "NAME" || SF.parts.name == "HASH16" || SF.parts.name == "INT2VECTOR");
    const bool int16 = SF.parts.name == "INT16" && SF.parts == TF.parts;
    if (!carried && !int16) return refuse(messages::kingbaseNativeUnchecked(N, U));
  }
  // Mostly a gate: the returned text replaces the target only for BIT below, where the field is
  // classified again so the narrowing check sees the final form.
  auto accepted = safeTypeSQL(U, T);
  if (!accepted) return refuse(messages::targetTypeManual(N, U));
  if (std::string reason = decimalTargetLimitIssue(TF.parts, config.TargetEngine); !reason.empty())
    return refuse(DecimalPrecisionIssue{std::string(table), N, D, U, config.TargetEngine, std::move(reason)});
  if (T != Engine::oceanBase && types::parseType(U).name == "BIT") {
    U = std::move(*accepted);
    TF = types::classifyTarget(U, config);
  }
  if (auto failure = narrowingFailure(N, D, U, SF, TF, S, T)) return refuse(std::move(*failure));

  // Starts from a full copy, so every attribute other than the type is carried over as it was.
  domain::Column converted = column;
  converted.type = std::move(U);
  return converted;
}
// NOLINTEND(readability-identifier-naming)

std::expected<domain::Column, conversionFailure> convertColumn(std::string_view table, Engine sourceEngine,
                                                               std::string_view sourceMode,
                                                               const domain::Column& column,
                                                               const RuleSettings& config) {
  return convertColumnWithTrial(table, sourceEngine, sourceMode, nullptr, column, config);
}

}  // namespace velk::rules
