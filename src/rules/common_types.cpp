// The common type families: the source types every built-in rule set is
// expected to say something about.
#include "rules/common_types.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "rules/column_conversion.h"
#include "rules/coverage_recommendations.h"
#include "rules/coverage_reports.h"
#include "rules/rule_trial.h"
#include "types/field_type.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

// Names are stored as views of string literals, which live as long as the program. Lookups are
// exact and case-sensitive, so a caller has to bring the name to its canonical upper-case form
// first.
const std::unordered_set<std::string_view>& commonRuleTypeSet() {
  static const std::unordered_set<std::string_view> names = {
      "TINYINT",
      "SMALLINT",
      "MEDIUMINT",
      "INTEGER",
      "BIGINT",
      "INT1",
      "INT3",
      "NUMERIC",
      "FIXED",
      "REAL",
      "FLOAT",
      "DOUBLE PRECISION",
      "BOOLEAN",
      "BIT",
      "BIT VARYING",
      "CHAR",
      "NCHAR",
      "NATIONAL CHAR",
      "NATIONAL CHARACTER",
      "VARCHAR",
      "NVARCHAR",
      "NVARCHAR2",
      "CHAR VARYING",
      "NATIONAL CHARACTER VARYING",
      "TEXT",
      "TINYTEXT",
      "MEDIUMTEXT",
      "LONGTEXT",
      "STRING",
      "CLOB",
      "NCLOB",
      "BINARY",
      "VARBINARY",
      "LONG VARBINARY",
      "BYTEA",
      "RAW",
      "BLOB",
      "TINYBLOB",
      "MEDIUMBLOB",
      "LONGBLOB",
      "DATE",
      "YEAR",
      "DATETIME",
      "SMALLDATETIME",
      "TIME",
      "TIMETZ",
      "TIMESTAMP",
      "TIMESTAMPTZ",
      "JSON",
      "JSONB",
      "UUID",
  };
  return names;
}

}  // namespace

// Length, precision and scale play no part, so VARCHAR(20) and VARCHAR(50) share the family
// VARCHAR. Arrays have no family.
std::string commonRuleTypeName(std::string_view declaration, std::string_view catalogSchema) {
  const types::typeParts parts = types::parseType(declaration);
  if (parts.dimensions > 0) return {};
  // A type of the same name in another schema is a different type, so only pg_catalog, in whatever
  // letter case, or no schema at all can lead to a family.
  if (!catalogSchema.empty() && types::typetext::lower(catalogSchema) != "pg_catalog") return {};
  std::string name = types::canonicalTypeName(parts.name);
  // The time zone sits in the suffix, not in the name: TIMESTAMP(6) WITH TIME ZONE parses to the
  // name TIMESTAMP and becomes TIMESTAMPTZ here. Without this step it would be counted with the
  // plain TIMESTAMP family.
  if (parts.suffix == "WITH TIME ZONE") {
    if (name == "TIME") name = "TIMETZ";
    else if (name == "TIMESTAMP") name = "TIMESTAMPTZ";
  } else if (parts.suffix == "WITH LOCAL TIME ZONE") {
    // Local time zone types must stop here, or they would fall through to the plain TIMESTAMP
    // family.
    return {};
  }
  if (!commonRuleTypeSet().contains(name)) return {};
  return name;
}

}  // namespace velk::rules

namespace velk::rules {

// Entries keep their report order within a family, and those without a family are left out.
std::map<std::string, std::vector<RuleCoverageEntry>> commonTypesByFamily(
    const std::vector<RuleCoverageEntry>& entries) {
  std::map<std::string, std::vector<RuleCoverageEntry>> families;
  for (const RuleCoverageEntry& entry : entries) {
    // These two statuses mark rows that give no usable source declaration to judge, so they must
    // not bring a family into being. validatesCoverageRecommendation skips the same two; keep both
    // lists alike.
    if (entry.sourceStatus == "catalog-only" || entry.sourceStatus == "declaration-rejected") continue;
    std::string family = commonRuleTypeName(entry.sourceType, entry.catalogSchema);
    if (!family.empty()) families[std::move(family)].push_back(entry);
  }
  return families;
}

std::vector<std::string> commonTypeNames(const std::map<std::string, std::vector<RuleCoverageEntry>>& families) {
  std::vector<std::string> names;
  for (const auto& [name, entries] : families) names.push_back(name);
  return names;  // std::map keeps byte order
}

// Collects the distinct target type names that the entries reach, in sorted order. Entries that
// reach no target add nothing, so the result may be empty.
std::vector<std::string> commonTypeTargets(const std::vector<RuleCoverageEntry>& entries, const domain::RuleSet& set) {
  std::set<std::string> names;
  for (const RuleCoverageEntry& entry : entries) {
    const RuleTrialResult trial = TrialRuleType(entry.sourceType, set);
    std::string declaration;
    // The live trial wins over the recorded evidence; the recorded target is the fallback when the
    // trial gives no result and the entry is verified.
    if (trial.Available) declaration = trial.TargetType;
    else if (entry.status == "verified") declaration = entry.targetType;
    else continue;
    types::typeParts parts = types::parseType(declaration);
    if (parts.name.empty()) continue;
    // A schema-qualified name keeps its spelling, since the schema is part of which type it is.
    if (parts.name.find('.') == std::string::npos) parts.name = types::canonicalTypeName(parts.name);
    // Without parameters and length unit, VARCHAR(20) and VARCHAR(50) collapse into one VARCHAR.
    // Suffix and dimensions stay and still tell targets apart.
    parts.parameters.clear();
    parts.lengthUnit.clear();
    names.insert(types::formatTypeParts(parts));
  }
  return {names.begin(), names.end()};
}

// `found` says whether commonTypeTargets gave any target: if so the note tells how one is chosen,
// otherwise why there is none.
std::string commonTypePolicyNote(std::string_view family, const domain::RuleSet& set, bool found) {
  auto among = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), family) != names.end();
  };
  const bool oceanToGauss =
      set.sourceEngine == domain::Engine::oceanBase && set.targetEngine == domain::Engine::openGauss;
  constexpr std::string_view general = "目标类型按实际字段声明和两端兼容模式选定，预览时校验参数及值域。";
  if (found) {
    if (among({"BIT", "BIT VARYING"})) return "按字段声明保留位数与定长或变长属性，超出目标限制的字段标记为待处理。";
    if (among({"REAL", "FLOAT", "DOUBLE PRECISION"})) {
      return "按源声明和兼容模式选择等价浮点表示。需要指定舍入策略的声明交由用户确认。";
    }
    if (among({"TIME", "TIMETZ", "DATETIME", "SMALLDATETIME", "TIMESTAMP", "TIMESTAMPTZ"})) {
      return "按源声明保留秒的小数位，并核对时长、时钟时间和绝对时间点的语义。";
    }
    if (among({"INT1", "INT3", "FIXED", "LONG VARBINARY"})) return "按来源库采集到的原生字段类型和参数转换。";
    if (among({"TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT"})) {
      // The general note is made a std::string because a string_view result would not convert
      // implicitly to the return type.
      return oceanToGauss ? "结构使用目标文本类型。目标 A 模式会将空字符串写成 NULL，数据预览会拦截受影响的值。"
                          : std::string(general);
    }
    if (among({"CHAR", "NCHAR", "VARCHAR", "NVARCHAR", "NVARCHAR2"})) {
      return oceanToGauss ? "按字符长度转换。目标 A 模式会将空字符串写成 NULL，数据预览会拦截受影响的值。"
                          : "按字段声明继承长度，结构预览核对字符或字节单位以及目标长度范围。";
    }
    return std::string(general);
  }
  if (among({"CHAR", "VARCHAR"})) return "在当前兼容模式下，目标尚无可保留源端长度和计量单位的等价声明。";
  // The duration reason holds for an OceanBase source; TIME from another source gets the closing
  // general sentence.
  if (family == "TIME" && set.sourceEngine == domain::Engine::oceanBase) {
    return "源 TIME 支持负时长以及超过 24 小时的值，目标 TIME 表示时钟时间。";
  }
  if (family == "YEAR") return "目标库没有能保留零年及完整 YEAR 值域的等价声明。";
  if (family == "STRING") return "目标库缺少能保留键长度和空字符串语义的等价声明。";
  if (family == "TIMETZ") return "目标库没有同时保留时钟时间和时区偏移的等价声明。";
  if (family == "BIT VARYING") return "目标库只支持最长 64 位的定长位串。";
  if (family == "TIMESTAMPTZ") return "目标带时区时间点的范围无法覆盖源类型。";
  return "当前转换方向缺少已验证的等价声明，请根据实际字段确认替代类型。";
}

// Works in three passes: families that already have a general mapping, families a recommendation
// can fill, and a policy note for the rest. Afterwards each family found in the entries has either
// a mapping or a policy.
void completeCommonTypeCatalog(domain::RuleSet& set, const std::vector<RuleCoverageEntry>& entries) {
  const auto families = commonTypesByFamily(entries);
  std::set<std::string> covered;
  for (const domain::RuleMapping& mapping : set.mappings) {
    const types::typeParts parts = types::parseType(mapping.sourceType);
    // A mapping for one form, such as TINYINT(1), does not answer for the whole family.
    if (!parts.parameters.empty() || !parts.suffix.empty()) continue;
    if (std::string family = commonRuleTypeName(mapping.sourceType, ""); !family.empty()) covered.insert(family);
  }
  // The recommendations are computed once, before the loop body runs, so appending to set.mappings
  // here does not disturb the iteration.
  for (domain::RuleMapping& recommendation : coverageRecommendations(entries, set)) {
    const std::string family = commonRuleTypeName(recommendation.sourceType, "");
    if (family.empty() || !families.contains(family) || covered.contains(family)) continue;
    covered.insert(family);
    set.mappings.push_back(std::move(recommendation));
  }
  for (const auto& [family, members] : families) {
    if (covered.contains(family)) continue;
    domain::BuiltInTypePolicy policy;
    policy.sourceType = family;
    // The set passed here already contains the recommendations appended above.
    policy.targetTypes = commonTypeTargets(members, set);
    policy.note = commonTypePolicyNote(family, set, !policy.targetTypes.empty());
    set.commonTypePolicies.push_back(std::move(policy));
  }
}

}  // namespace velk::rules
