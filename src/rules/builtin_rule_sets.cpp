// The six built-in rule sets, one per ordered engine pair: what the built-in
// default mapping makes of each engine's sample declarations, completed
// from the coverage evidence. Built once, handed out as copies.
#include "rules/builtin_rule_sets.h"

#include <mutex>

#include "rules/column_conversion.h"
#include "rules/common_types.h"
#include "rules/coverage_recommendations.h"
#include "rules/coverage_reports.h"
#include "rules/rule_coverage_evidence.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/type_parts.h"

namespace velk::rules {

namespace {

// The position of a sample ends up in the id of its mapping, so inserting or reordering entries
// renames every later mapping of the sets that start from this engine. Append at the end to keep
// the existing ids.
const std::vector<std::string> mysqlSamples = {
    "TINYINT",       "SMALLINT",   "MEDIUMINT",   "INTEGER",       "BIGINT",      "BIGINT UNSIGNED",
    "DECIMAL(26,8)", "FLOAT",      "DOUBLE",      "CHAR(16)",      "VARCHAR(96)", "TINYTEXT",
    "TEXT",          "MEDIUMTEXT", "LONGTEXT",    "VARBINARY(48)", "LONGBLOB",    "JSON",
    "DATE",          "TIME(4)",    "DATETIME(4)", "TIMESTAMP(4)",
};

// Two engine rows share this list. Each sample is converted separately for each source and target,
// so one that is refused for one pair can still yield a mapping for another.
const std::vector<std::string> pgSamples = {
    "BOOLEAN",
    "SMALLINT",
    "INTEGER",
    "BIGINT",
    "NUMERIC(26,8)",
    "REAL",
    "DOUBLE PRECISION",
    "CHAR(16)",
    "VARCHAR(96)",
    "TEXT",
    "BYTEA",
    "JSON",
    "JSONB",
    "UUID",
    "DATE",
    "TIME(4)",
    "TIMESTAMP(4) WITHOUT TIME ZONE",
    "TIMESTAMP(4) WITH TIME ZONE",
    "BIT VARYING(17)",
};

constexpr std::string_view builtInName = "内置规则";
constexpr std::string_view builtInDescription =
    "通用规则覆盖来源库的常用类型。结构预览按实际声明和目标库能力校验，无法保留原有含义的字段标记为待处理。";
constexpr std::string_view inheritNote = "继承总精度和小数位。例如 (10,4) 允许 6 位整数和 4 位小数。";

// The OceanBase decimal limits of the default mapping.
constexpr int oceanPrecision = 65;
// Both limits are only worded into the condition and note of an inherited decimal mapping.
// Changing them alters what the catalog says, while the check on a converted column is made by
// decimalTargetLimitIssue.
constexpr int oceanScale = 30;

// The engine pair is tested first, so its note about empty strings wins even when the target
// declares a length. After that an explicit BYTE or CHAR unit gives the upper limit in that unit,
// a length without a unit gets the general wording, and no length means a plain text type.
std::string textNote(const types::typeParts& target, domain::Engine sourceEngine, domain::Engine targetEngine) {
  if (sourceEngine == domain::Engine::oceanBase && targetEngine == domain::Engine::openGauss) {
    return "目标 A 模式会将空字符串写成 NULL，数据预览会拦截受影响的值。";
  }
  if (target.lengthUnit == "BYTE") return "目标长度上限为 " + target.parameters + " 字节。结构预览核对来源长度单位。";
  if (target.lengthUnit == "CHAR") {
    return "目标长度上限为 " + target.parameters + " 个字符。结构预览核对来源长度单位。";
  }
  if (!target.parameters.empty()) return "保留声明长度。实际转换按两端兼容模式核对字符和字节单位。";
  return "使用目标文本类型保存字符内容，数据预览校验目标字段可写入性。";
}

}  // namespace

const std::vector<builtInEngine>& builtInEngines() {
  // Built on the first call, with the sample lists copied in. That call must therefore come after
  // this file's namespace-scope vectors are constructed, not from a static initialiser elsewhere.
  // The row order also fixes the order of the built-in sets.
  static const std::vector<builtInEngine> rows = {
      {domain::Engine::oceanBase, "CE 4.6.0.1", "MySQL", mysqlSamples},
      {domain::Engine::kingbaseES, "V008R030C011", "mysql", pgSamples},
      {domain::Engine::openGauss, "7.0.0-RC1 Lite", "A", pgSamples},
  };
  return rows;
}

// The pointer refers to a row of the static table, so it stays valid for callers without being
// owned or freed by them. An engine without a row gives null, which the caller has to check.
const builtInEngine* builtInEngineFor(domain::Engine engine) {
  for (const builtInEngine& row : builtInEngines()) {
    if (row.engine == engine) return &row;
  }
  return nullptr;
}

// Mapping ids are formed by adding a sample index to this text, so a change here changes those ids
// too.
std::string builtInRuleSetID(domain::Engine source, domain::Engine target) {
  std::string id = "built-in-";
  id.append(domain::engineName(source)).push_back('-');
  id.append(domain::engineName(target));
  return id;
}

// The kind of the source field selects the wording, and the target only refines it. The source
// must already be classified under its own engine, because the time case reads its engine and type
// name to tell durations from clock times.
std::string catalogMappingNote(const types::typeParts& target, const types::fieldType& source,
                               domain::Engine targetEngine) {
  using types::ValueKind;
  switch (source.kind) {
    case ValueKind::bit: return "保留位串内容及声明中的位数限制。";
    case ValueKind::text: return textNote(target, source.engine, targetEngine);
    case ValueKind::time:
    case ValueKind::timeZone:
      if (source.engine == domain::Engine::oceanBase || source.parts.name == "SYS.TIME") {
        return "按时长类型保留秒的小数位，覆盖负时长和超过 24 小时的值。";
      }
      return "按时钟时间类型保留秒的小数位。";
    case ValueKind::uuid:
      return targetEngine == domain::Engine::oceanBase ? "用 36 字符的标准文本格式保存 UUID。"
                                                       : "保留 UUID 类型及其值。";
    case ValueKind::date:
      return target.name == "PG_CATALOG.DATE" ? "显式使用目标原生日期类型，保留仅包含年月日的定义。" : "保留年月日。";
    case ValueKind::json: return "按目标 JSON 类型保存结构化内容，数据预览校验目标类型可表示性。";
    case ValueKind::floatingPoint: return "保留来源的 " + std::to_string(source.size) + " 位近似数值表示。";
    case ValueKind::binary: return "按原始字节保存二进制值，字段容量由目标类型定义。";
    case ValueKind::boolean:
      return targetEngine == domain::Engine::oceanBase ? "使用目标布尔类型的整数表示，真值为 1，假值为 0。"
                                                       : "保留布尔类型的真值和假值。";
    case ValueKind::integer:
      if (source.isUnsigned && !target.parameters.empty() && types::canonicalTypeName(target.name) == "NUMERIC") {
        // Keeps the precision in front of the comma: parameters of "20,0" give "20". Without a
        // comma, find returns npos and substr keeps the whole text.
        return "使用 " + target.parameters.substr(0, target.parameters.find(',')) +
               " 位精确整数容纳来源的完整无符号值域。";
      }
      return "目标类型覆盖来源 " + std::to_string(source.size) + " 位整数的值域。";
    case ValueKind::timestamp: return "保留本地日期时间和秒的小数位，按无时区声明处理。";
    case ValueKind::timestampZone: return "保留同一绝对时间点和秒的小数位。";
    default: return "结构预览按字段声明和两端兼容模式核对目标类型。";
  }
}

// Turns one converted sample into a catalog row. Two plain NUMERIC types with identical parameters
// become a row that inherits precision and scale; any other pair is stored as fixed, with both
// type texts as written.
domain::RuleMapping catalogMapping(std::string_view id, std::string_view sample, std::string_view target,
                                   domain::Engine targetEngine, const builtInEngine& source) {
  const types::typeParts s = types::parseType(sample);
  const types::typeParts t = types::parseType(target);
  domain::RuleMapping mapping;
  mapping.id = std::string(id);
  // Equal parameters are what make inheritance true to the conversion: 26,8 on both sides
  // qualifies, while a target that changed them stays a fixed row. The row then stores bare type
  // names, so the sample's own precision does not appear in it.
  const bool inherit = types::canonicalTypeName(s.name) == "NUMERIC" && types::canonicalTypeName(t.name) == "NUMERIC" &&
                       s.suffix.empty() && t.suffix.empty() && !s.parameters.empty() && t.parameters == s.parameters;
  if (inherit) {
    mapping.sourceType = s.name;
    mapping.targetType = t.name;
    mapping.parameters = "inherit";
    mapping.note = std::string(inheritNote);
    if (targetEngine == domain::Engine::oceanBase) {
      mapping.condition = "精度<=" + std::to_string(oceanPrecision);
      mapping.note += "目标允许的总精度为 1 到 " + std::to_string(oceanPrecision) + "，小数位为 0 到 " +
                      std::to_string(oceanScale) + "，且不能超过总精度。";
    }
    return mapping;
  }
  mapping.sourceType = std::string(sample);
  mapping.targetType = std::string(target);
  mapping.parameters = "fixed";
  // The classifier takes its engine and mode from fields named for a target. Here they carry the
  // source's values, because the text being classified is the sample declaration.
  types::TargetSettings sourceSettings;
  sourceSettings.TargetEngine = source.engine;
  sourceSettings.TargetMode = source.mode;
  mapping.note = catalogMappingNote(t, types::classifyTarget(sample, sourceSettings), targetEngine);
  return mapping;
}

// Pairs every engine with each of the other two, source in the outer loop, which gives 3 × 2 = 6
// sets grouped by source.
std::vector<domain::RuleSet> buildRuleCatalogs(const std::vector<ruleCoverageSourceEvidence>& evidence) {
  std::vector<domain::RuleSet> sets;
  for (const builtInEngine& source : builtInEngines()) {
    for (const builtInEngine& target : builtInEngines()) {
      if (target.engine == source.engine) continue;
      domain::RuleSet set;
      set.id = builtInRuleSetID(source.engine, target.engine);
      set.name = std::string(builtInName);
      set.sourceEngine = source.engine;
      set.targetEngine = target.engine;
      set.builtIn = true;
      set.sourceVersion = source.version;
      set.targetVersion = target.version;
      set.mode = source.mode + " → " + target.mode;
      set.description = std::string(builtInDescription);
      // No rule set is placed in these settings, so the conversion below follows the default
      // mapping rather than user rules.
      RuleSettings config;
      config.TargetEngine = target.engine;
      config.TargetMode = target.mode;
      for (std::size_t j = 0; j < source.samples.size(); ++j) {
        domain::Column column;
        column.name = "示例字段";
        column.type = source.samples[j];
        auto converted = convertColumnWithTrial("", source.engine, source.mode, nullptr, column, config);
        // A refused sample simply adds no row. Since the index still advances, the ids keep
        // matching sample positions: if sample 3 is refused, the ids go from -2 to -4.
        if (!converted) continue;
        domain::RuleMapping mapping =
            catalogMapping(set.id + "-" + std::to_string(j), source.samples[j], converted->type, target.engine, source);
        if (coverageBroadFloat(source.engine, mapping)) continue;
        set.mappings.push_back(std::move(mapping));
      }
      std::vector<RuleCoverageEntry> entries;
      // Keeps the evidence of this source engine and, within it, the verdicts for this target,
      // flattened into one entry per verdict.
      for (const ruleCoverageSourceEvidence& entry : evidence) {
        if (entry.sourceEngine != source.engine) continue;
        for (const ruleCoverageTargetEvidence& verdict : entry.targets) {
          if (verdict.engine != target.engine) continue;
          RuleCoverageEntry working;
          working.sourceType = entry.sourceType;
          working.sourceStatus = entry.sourceStatus;
          working.catalogSchema = entry.catalogSchema;
          working.status = verdict.status;
          working.targetType = verdict.targetType;
          working.reason = verdict.reason;
          entries.push_back(std::move(working));
        }
      }
      // Runs once the sample mappings are in the set, so the completion works on a set that
      // already holds them.
      completeCommonTypeCatalog(set, entries);
      sets.push_back(std::move(set));
    }
  }
  return sets;
}

std::vector<domain::RuleSet> BuiltInRuleSets() {
  static std::once_flag once;
  static std::vector<domain::RuleSet> sets;
  // Concurrent first callers wait until the one build is done. If the build throws, the flag stays
  // unset and the next call tries again. Nothing changes the vector afterwards, so copying it
  // needs no lock.
  std::call_once(once, [] { sets = buildRuleCatalogs(decodeRuleCoverageEvidence(ruleCoverageEvidence()).entries); });
  return sets;  // std::vector and its records copy deeply
}

}  // namespace velk::rules
