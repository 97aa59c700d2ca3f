// General mappings that the coverage evidence proves harmless: every tested
// declaration they would catch is verified and converts as the built-in
// mapping converts it.
#include "rules/coverage_recommendations.h"

#include <set>

#include <re2/re2.h>

#include "rules/coverage_reports.h"
#include "rules/rule_matching.h"
#include "rules/rule_trial.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {

namespace {

// Accepts one upper-case identifier, optionally prefixed by PG_CATALOG or SYS, or one of the
// listed multi-word names. Quoted names and names with parameters do not match.
const RE2& mappingNamePattern() {
  static const RE2 pattern(
      R"(^(?:(?:PG_CATALOG|SYS)\.)?[A-Z][A-Z0-9_]*$|^(?:(?:NATIONAL )?CHARACTER VARYING|BIT VARYING|DOUBLE PRECISION|LONG RAW)$)");
  return pattern;
}

// Compares parsed parts under the target's settings, not text, so two spellings that resolve to
// the same parts count as equal.
bool sameTarget(std::string_view a, std::string_view b, const types::TargetSettings& context) {
  return types::targetTypeParts(a, context) == types::targetTypeParts(b, context);
}

// Keeps the engines, modes and versions of the set but holds this mapping alone, so a trial shows
// what the mapping does without its neighbours.
domain::RuleSet oneMappingSet(const domain::RuleSet& set, const domain::RuleMapping& mapping) {
  domain::RuleSet user = set;
  user.builtIn = false;
  user.mappings = {mapping};
  return user;
}

// Holds when the built-in set converts the declaration, reaches `expected` if one is given, and
// the user set reaches the same target. The user trial must report a mapping; a result without one
// would prove nothing about the candidate.
bool coverageRecommendationAgrees(std::string_view declaration, std::string_view expected,
                                  const domain::RuleSet& builtIn, const domain::RuleSet& user,
                                  const types::TargetSettings& context) {
  const RuleTrialResult base = TrialRuleType(declaration, builtIn);
  if (!base.Available) return false;
  if (!expected.empty() && !sameTarget(expected, base.TargetType, context)) return false;
  const RuleTrialResult mine = TrialRuleType(declaration, user);
  return mine.Available && mine.Mapping.has_value() && sameTarget(mine.TargetType, base.TargetType, context);
}

// One contrary entry rejects the candidate: a general match must be both verified and in agreement
// with the built-in result.
bool validatesCoverageRecommendation(const std::vector<RuleCoverageEntry>& entries, std::string_view canonical,
                                     const domain::RuleMapping& candidate, const domain::RuleSet& set,
                                     const types::TargetSettings& context) {
  const domain::RuleSet user = oneMappingSet(set, candidate);
  std::set<std::tuple<std::string, std::string, std::string, std::string, int>> shapes;
  for (const RuleCoverageEntry& entry : entries) {
    if (entry.sourceStatus == "catalog-only" || entry.sourceStatus == "declaration-rejected") continue;
    // The table is empty and the column name is a placeholder; candidates bound to a table or
    // column were dropped before this point.
    auto match = matchedRuleMapping(entry.sourceType, "", "验证字段", &user);
    if (!match) return false;
    // An entry matched at another rank is neither evidence for the candidate nor a reason to
    // reject it.
    if (match->rank != matchRank::general) continue;
    if (entry.status != "verified" ||
        !coverageRecommendationAgrees(entry.sourceType, entry.targetType, set, user, context)) {
      return false;
    }
    // Counts distinct declarations, not rows, so the same shape listed twice is one piece of
    // evidence.
    const types::typeParts p = mappingParts(entry.sourceType);
    shapes.emplace(p.name, p.parameters, p.suffix, p.lengthUnit, p.dimensions);
  }
  // A single length cannot show that a mapping follows the length. An inheriting VARCHAR seen just
  // as VARCHAR(20) has one shape and is refused; VARCHAR(20) with VARCHAR(50) has two and passes.
  // Even where one shape is enough, a candidate that no entry exercised is refused.
  const bool needsTwo = candidate.parameters == "inherit" || canonical == "BINARY" || canonical == "VARBINARY";
  if (shapes.size() < (needsTwo ? 2U : 1U)) return false;
  // These types get one more declaration tried beyond the evidence. No expected target is known
  // for it, so the check is that the built-in set and the candidate agree.
  const std::string name = types::parseType(candidate.sourceType).name;
  std::string probe;
  if (name == "BINARY") probe = "BINARY(255)";
  else if (name == "TINYINT") probe = "TINYINT(1)";
  else if (name == "VARCHAR" || name == "VARBINARY") probe = name + "(256)";
  return probe.empty() || coverageRecommendationAgrees(probe, "", set, user, context);
}

}  // namespace

bool plainMappingName(std::string_view name) {
  return RE2::FullMatch(name, mappingNamePattern()) && name.find('.') == std::string_view::npos;
}

types::TargetSettings coverageContext(const domain::RuleSet& set) {
  types::TargetSettings context;
  context.TargetEngine = set.targetEngine;
  context.TargetMode = ruleModes(set.mode).second;
  context.TargetVersion = set.targetVersion;
  return context;
}

// Recommendations skip such a mapping, and coverageAddMapping replaces it with one for the exact
// declaration. FLOAT(24) is not broad, because it carries a parameter.
bool coverageBroadFloat(domain::Engine sourceEngine, const domain::RuleMapping& mapping) {
  const types::typeParts parts = types::parseType(mapping.sourceType);
  if (!parts.parameters.empty() || !parts.suffix.empty()) return false;
  if (parts.name == "FLOAT") return true;
  return sourceEngine == domain::Engine::oceanBase &&
         types::classify(mapping.sourceType, domain::Engine::oceanBase).kind == types::ValueKind::floatingPoint;
}

std::vector<domain::RuleMapping> coverageRecommendations(const std::vector<RuleCoverageEntry>& entries,
                                                         const domain::RuleSet& set) {
  // Order is precedence: the first candidate that passes for a canonical name wins, so the set's
  // own mappings come before the reference ones appended below.
  std::vector<domain::RuleMapping> candidates = set.mappings;
  const bool oceanSource = set.sourceEngine == domain::Engine::oceanBase;
  const std::vector<std::string_view> binaries =
      oceanSource ? std::vector<std::string_view>{"BINARY", "VARBINARY", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB"}
                  : std::vector<std::string_view>{"BLOB", "BYTEA"};
  for (std::string_view name : binaries) {
    domain::RuleMapping m;
    m.id = set.id + "-reference-" + types::typetext::lower(name);
    m.sourceType = std::string(name);
    m.targetType = set.targetEngine == domain::Engine::oceanBase ? "LONGBLOB" : "BYTEA";
    m.parameters = "fixed";
    m.note = "按原始字节保存，保留二进制值中的零字节。容量由目标类型决定。";
    candidates.push_back(std::move(m));
  }
  if (oceanSource && set.targetEngine == domain::Engine::kingbaseES) {
    domain::RuleMapping m;
    m.id = set.id + "-reference-varchar";
    m.sourceType = "VARCHAR";
    m.condition = "长度>=0";
    m.targetType = "VARCHAR";
    m.parameters = "inherit";
    m.note = "在 OceanBase MySQL 到 KingbaseES MySQL 基线下按字符继承声明长度。";
    candidates.push_back(std::move(m));
  }
  const types::TargetSettings context = coverageContext(set);
  std::set<std::string> accepted;
  std::vector<domain::RuleMapping> result;
  for (domain::RuleMapping& candidate : candidates) {
    const types::typeParts parts = types::parseType(candidate.sourceType);
    if (!parts.parameters.empty() || !parts.suffix.empty() || parts.dimensions != 0) continue;
    if (!plainMappingName(parts.name) || !candidate.table.empty() || !candidate.column.empty()) continue;
    if (coverageBroadFloat(set.sourceEngine, candidate)) continue;
    const std::string canonical = types::canonicalTypeName(parts.name);
    if (accepted.contains(canonical)) continue;
    // The condition keeps a bare NUMERIC, which has no precision to inherit, out of the mapping,
    // while NUMERIC(10,2) still meets it. It must be set before validation, which tests the
    // candidate as it will be returned. Trimming removes the leading space when the note was
    // empty.
    if (canonical == "NUMERIC" && candidate.parameters == "inherit" && candidate.condition.empty()) {
      candidate.condition = "精度>=1";
      candidate.note = std::string(types::typetext::trim(candidate.note + " 适用于显式声明精度的源类型。"));
    }
    if (!validatesCoverageRecommendation(entries, canonical, candidate, set, context)) continue;
    // A name is taken only after validation, so a failed candidate leaves room for a later one of
    // the same name.
    accepted.insert(canonical);
    result.push_back(std::move(candidate));
  }
  return result;
}

}  // namespace velk::rules
