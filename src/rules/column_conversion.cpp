#include "rules/column_conversion.h"

#include <string>
#include <utility>

#include "base/unicode.h"
#include "domain/pg_catalog_reference_kinds.h"
#include "domain/pg_protected_types.h"
#include "rules/decimal_precision_issue.h"
#include "rules/default_mapping.h"
#include "rules/engine_sql.h"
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
std::unexpected<conversionFailure> refuse(DecimalPrecisionIssue issue) {
  Error error(precisionIssueText(issue));
  return std::unexpected(conversionFailure{std::move(error), std::move(issue)});
}

bool sparseVector(std::string_view type) { return types::openGaussSparseType(types::parseType(type)).has_value(); }
bool catalogReference(std::string_view type) {
  return !domain::PGCatalogReferenceKind(types::parseType(type).name).empty();
}

std::optional<decimalShape> shapeOf(const fieldType& field) {
  if (field.kind != ValueKind::decimal || field.size < 0) return std::nullopt;
  return decimalShape{field.size - field.scale, field.scale};
}

// The user set only when it is present and not built in.
const domain::RuleSet* userRules(const RuleSettings& config) {
  if (!config.Rule || config.Rule->builtIn) return nullptr;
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
    typeParts sp = SF.parts, tp = TF.parts;
    sp.dimensions = 0;
    tp.dimensions = 0;
    SF = types::classifyParts(sp, S);
    TF = types::classifyParts(tp, T);
  }
  if (SF.parts.name == "SYS.TIMESTAMP" && !(TF.kind == ValueKind::timestampZone && TF.size >= SF.size))
    return "字段 " + n + " 的目标类型 " + u + " 无法保留金仓 TIMESTAMP 的绝对时间和秒精度";
  if (SF.kind == ValueKind::text && TF.kind == ValueKind::text) {
    if (TF.size >= 0 && SF.parts.lengthUnit != "BYTE" && TF.parts.lengthUnit == "BYTE")
      return "字段 " + n + " 的目标类型 " + u + " 按字节限制长度，不能保证保留来源字符；请使用 CHAR 长度语义";
    if (SF.parts.lengthUnit == "BYTE" && TF.parts.lengthUnit == "CHAR")
      return "字段 " + n + " 的来源类型 " + std::string(D) + " 按字节限制长度，目标类型 " + u +
             " 按字符限制，无法保留相同的长度约束";
  }
  bool narrows = false;
  if (SF.kind == ValueKind::text && TF.kind == ValueKind::text)
    narrows = TF.size >= 0 && (SF.size < 0 || SF.size > TF.size);
  else if (SF.kind == ValueKind::decimal && TF.kind == ValueKind::decimal)
    narrows = TF.size >= 0 && (SF.size < 0 || SF.scale > TF.scale || SF.size - SF.scale > TF.size - TF.scale);
  else if (SF.kind == ValueKind::integer && TF.kind == ValueKind::integer)
    narrows = TF.size < SF.size || (TF.size == SF.size && SF.isUnsigned != TF.isUnsigned);
  if (narrows) return n + " 的 " + u + " 会缩小来源字段的范围";
  return std::nullopt;
}

}  // namespace

void recordMapping(RuleTrialResult& trial, std::string_view target, const domain::RuleMapping& mapping,
                   std::string_view rank) {
  trial.TargetType = target;
  trial.Mapping = mapping;
  trial.Match = rank;
}

void recordTarget(RuleTrialResult& trial, std::string_view target, const fieldType& source,
                  const fieldType& targetField) {
  trial.TargetType = target;
  if (trial.Match.empty()) trial.Match = "builtin";
  trial.SourceShape = shapeOf(source);
  trial.TargetShape = shapeOf(targetField);
}

std::expected<domain::Column, conversionFailure> convertColumnWithTrial(
    std::string_view table, std::string_view sourceEngine, std::string_view sourceMode, RuleTrialResult* trial,
    const domain::Column& column, const RuleSettings& config) {
  const std::string& N = column.name;
  const std::string& D = column.type;
  const Engine S = domain::engineFromName(sourceEngine);
  const Engine T = domain::engineFromName(config.TargetEngine);
  const domain::RuleSet* rules = userRules(config);

  if (column.pgType) return refuse(pgDependencyDDLFailure(column));
  if (std::string_view reason = pgManualFieldReason(D, S); !reason.empty())
    return refuse("字段 " + N + "（" + D + "）" + std::string(reason));
  if (S == Engine::openGauss && sparseVector(D))
    return refuse("字段 " + N + " 的原生稀疏向量当前仅支持 openGauss 同库同步");
  if (!column.identity.empty()) return refuse("标识字段 " + N + " 的跨库生成方式需要手工处理");
  if (catalogReference(D)) return refuse("字段 " + N + " 的数据库目录引用不能直接跨引擎转换");
  if (domain::PGProtectedScalarType(D)) {
    if (Status source = pgProtectedColumnIssue(S, sourceMode, config.SourceVersion, "来源", column); !source)
      return refuse(std::move(source.error()));
    if (!domain::PGProtectedBaseline(T, config.TargetMode, config.TargetVersion))
      return refuse("字段 " + N + " 的密态类型不能直接跨数据库引擎转换");
    if (rules != nullptr) {
      auto match = matchedRuleMapping(D, table, N, rules);
      if (!match || (match->mapping != nullptr &&
                     !equalFoldASCII(types::typetext::trim(match->target), types::typetext::trim(D))))
        return refuse("字段 " + N + " 的裸密态列必须保留完全相同的原生类型");
    }
    return column;
  }
  if (S == Engine::kingbaseES && types::parseType(D).name == "BIT")
    return refuse("字段 " + N + " 的金仓 BIT 缺少原生目录类型，请重新采集来源结构");

  std::string U;
  bool userMapped = false;
  if (rules != nullptr) {
    auto match = matchedRuleMapping(D, table, N, rules);
    if (!match) return refuse(std::move(match.error()));
    if (match->mapping != nullptr) {
      U = match->target;
      userMapped = true;
      if (trial != nullptr) recordMapping(*trial, U, *match->mapping, rankName(match->rank));
    }
  }
  if (userMapped) {
    if (std::string_view reason = pgManualFieldReason(U, T); !reason.empty())
      return refuse("字段 " + N + " 的目标类型 " + U + " " + std::string(reason));
    if (T == Engine::openGauss && sparseVector(U))
      return refuse("字段 " + N + " 的原生稀疏向量当前仅支持 openGauss 同库同步");
    if (catalogReference(U)) return refuse("字段 " + N + " 的目标目录引用需要手工核对");
    if (domain::PGProtectedScalarType(U)) return refuse("字段 " + N + " 的密态类型不能作为跨数据库引擎的转换目标");
  }

  types::TargetSettings sourceSettings;
  sourceSettings.TargetEngine = std::string(sourceEngine);
  sourceSettings.TargetMode = std::string(sourceMode);
  fieldType SF = types::classifyTarget(D, sourceSettings);
  const bool kingbaseSource = SF.engine == Engine::kingbaseES;
  if (kingbaseSource && SF.parts.name == "SYS.TIME" && T == Engine::openGauss)
    return refuse("字段 " + N + " 的金仓 TIME 可以保存负时长及超过 24 小时的值，目标 TIME 是时钟时间");

  if (!userMapped) {
    bool found = false;
    if (kingbaseSource && SF.parts.name == "SYS.TIMESTAMP") {
      typeParts parts = SF.parts;
      parts.name = "TIMESTAMP";
      if (T != Engine::oceanBase) parts.suffix = "WITH TIME ZONE";
      U = types::formatTypeParts(parts);
      found = safeTypeSQL(U, T).has_value();
    } else if (kingbaseSource && SF.parts.name == "DATE" && T == Engine::openGauss) {
      U = "pg_catalog.date";
      for (int i = 0; i < SF.parts.dimensions; ++i) U += "[]";
      found = safeTypeSQL(U, T).has_value();
    } else if (auto mapped = defaultMapping(D, sourceEngine, trial, config)) {
      U = std::move(*mapped);
      found = true;
    }
    if (found && (T == Engine::kingbaseES || types::openGaussACompatibility(config))) {
      typeParts parsed = types::parseType(U);
      if (!parsed.parameters.empty() && parsed.lengthUnit.empty() &&
          (parsed.name == "VARCHAR" || parsed.name == "CHAR")) {
        if (SF.parts.lengthUnit == "BYTE")
          parsed.lengthUnit = "BYTE";
        else if (types::openGaussACompatibility(config) && S != Engine::openGauss)
          parsed.lengthUnit = "CHAR";
        if (!parsed.lengthUnit.empty()) U = types::formatTypeParts(parsed);
      }
    }
    if (!found) {
      std::string R = missingDefaultMapping(config.TargetEngine, SF);
      if (SF.kind == ValueKind::decimal && SF.size < 0 && T == Engine::oceanBase)
        return refuse(DecimalPrecisionIssue{std::string(table), N, D, "", config.TargetEngine, std::move(R)});
      return refuse("字段 " + N + "（" + D + "）" + R);
    }
  }

  fieldType TF = types::classifyTarget(U, config);
  if (SF.kind == ValueKind::decimal && TF.kind == ValueKind::decimal && T == Engine::oceanBase &&
      TF.parts.parameters.empty()) {
    typeParts parsed = types::parseType(U);
    parsed.parameters = "10,0";
    U = types::formatTypeParts(parsed);
    TF = types::classifyTarget(U, config);
  }
  if (trial != nullptr) recordTarget(*trial, U, SF, TF);

  if (T == Engine::kingbaseES && S != Engine::kingbaseES && types::kingbaseNativeType(types::parseType(U)).known) {
    const bool carried = SF.engine != Engine::oceanBase && TF.engine != Engine::oceanBase && SF.parts == TF.parts &&
                         SF.parts.parameters.empty() && SF.parts.suffix.empty() &&
                         (SF.parts.name == "NAME" || SF.parts.name == "HASH16" || SF.parts.name == "INT2VECTOR");
    const bool int16 = SF.parts.name == "INT16" && SF.parts == TF.parts;
    if (!carried && !int16) return refuse("字段 " + N + " 的金仓原生类型 " + U + " 需要核对跨库约束");
  }
  auto accepted = safeTypeSQL(U, T);
  if (!accepted) return refuse(N + " 的目标类型 " + U + " 需要手工核对");
  if (std::string reason = decimalTargetLimitIssue(TF.parts, config.TargetEngine); !reason.empty())
    return refuse(DecimalPrecisionIssue{std::string(table), N, D, U, config.TargetEngine, std::move(reason)});
  if (T != Engine::oceanBase && types::parseType(U).name == "BIT") {
    U = std::move(*accepted);
    TF = types::classifyTarget(U, config);
  }
  if (auto failure = narrowingFailure(N, D, U, SF, TF, S, T)) return refuse(std::move(*failure));

  domain::Column converted = column;
  converted.type = std::move(U);
  return converted;
}
// NOLINTEND(readability-identifier-naming)

std::expected<domain::Column, conversionFailure> convertColumn(std::string_view table, std::string_view sourceEngine,
                                                               std::string_view sourceMode,
                                                               const domain::Column& column,
                                                               const RuleSettings& config) {
  return convertColumnWithTrial(table, sourceEngine, sourceMode, nullptr, column, config);
}

}  // namespace velk::rules
