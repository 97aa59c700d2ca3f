// What a rule set makes of a representative collection of its source
// engine's declarations, grouped by type family, each distinct behaviour of
// a family shown once.
#include "rules/rule_examples.h"

#include <set>

#include <re2/re2.h>

#include "rules/builtin_rule_sets.h"
#include "rules/coverage_reports.h"
#include "rules/rule_matching.h"
#include "rules/rule_trial.h"
#include "types/field_type.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {

namespace {

// State of one RuleExamples() run. The set is held by reference and must outlive it. groupOf
// stores positions in groups, not pointers, because positions stay valid when the vector grows.
// Groups keep the order in which their families first appear.
struct exampleWork {
  const domain::RuleSet& set;
  std::set<std::string, std::less<>> tried;
  std::set<std::string> outcomes;
  std::map<std::string, std::size_t> groupOf;
  std::vector<RuleExampleGroup> groups;
};

void tryExample(exampleWork& work, std::string_view declaration) {
  const std::string_view trimmed = types::typetext::trim(declaration);
  // Repeats are dropped before the trial, so the same text is not tried twice.
  if (trimmed.empty() || work.tried.contains(trimmed)) return;
  work.tried.emplace(trimmed);
  std::string family = ruleExampleFamily(trimmed, work.set.sourceEngine);
  RuleTrialResult trial = TrialRuleType(trimmed, work.set);
  // A different declaration with an already seen outcome is dropped here, before a group is made,
  // so no group is left empty. The key includes the family, so families do not suppress each
  // other.
  if (!work.outcomes.insert(exampleOutcome(family, trimmed, trial)).second) return;
  // The size before push_back is the index the new group will get. For a known family the stored
  // index is kept.
  auto [it, fresh] = work.groupOf.try_emplace(family, work.groups.size());
  if (fresh) work.groups.push_back({family, {}});
  work.groups[it->second].examples.push_back(std::move(trial));
}

bool hasGroup(const exampleWork& work, std::string_view declaration) {
  return work.groupOf.contains(ruleExampleFamily(types::typetext::trim(declaration), work.set.sourceEngine));
}

}  // namespace

// Order matters: the parameter part is cut first so that a trailing ZEROFILL can be seen, and the
// name is made canonical before the NUMERIC test. Array dimensions come last, so two dimensions
// add [][] and arrays form families of their own.
std::string ruleExampleFamily(std::string_view declaration, domain::Engine sourceEngine) {
  const types::typeParts parts = types::parseType(declaration);
  std::string name = parts.name.substr(0, parts.name.find('('));
  constexpr std::string_view zerofill = " ZEROFILL";
  if (name.ends_with(zerofill)) name.resize(name.size() - zerofill.size());
  name = types::canonicalTypeName(name);
  if (sourceEngine == domain::Engine::oceanBase && name == "NUMERIC") name = "DECIMAL";
  for (int i = 0; i < parts.dimensions; ++i) name += "[]";
  return name;
}

std::string exampleOutcome(std::string_view family, std::string_view declaration, const RuleTrialResult& trial) {
  const types::typeParts source = types::parseType(declaration);
  types::typeParts target = types::parseType(trial.TargetType);
  // Parameters carried over unchanged do not count as a difference: VARCHAR(10) to VARCHAR(10) and
  // VARCHAR(20) to VARCHAR(20) share one key. Changed parameters stay in the key.
  if (target.parameters == source.parameters && target.lengthUnit == source.lengthUnit) target.parameters.clear();
  std::string key;
  auto add = [&key](std::string_view part) {
    key.append(part);
    // The terminator keeps neighbouring parts apart; without it AB, C and A, BC would give the
    // same key.
    key.push_back('\0');
  };
  add(family);
  add(target.name);
  add(target.parameters);
  add(target.suffix);
  add(target.lengthUnit);
  add(std::to_string(target.dimensions));
  add(trial.Available ? "1" : "0");
  add(trial.Match);
  add(trial.Mapping ? trial.Mapping->id : "");
  add(trial.Basis);
  add(trial.Reason);
  return key;
}

std::vector<std::string> ruleExampleProbes(bool userSet, const domain::RuleMapping& mapping) {
  const types::typeParts parts = types::parseType(mapping.sourceType);
  if (!parts.parameters.empty() || !parts.suffix.empty()) return {mapping.sourceType};
  // For a built-in set a plain name yields no probe; RuleExamples() then tries the name itself if
  // its family has no group yet.
  if (!userSet) return {};
  const std::string condition = types::typetext::trimmedLower(mapping.condition);
  // Gives one declaration on each side of the condition, such as INT and INT UNSIGNED.
  if (condition == "signed" || condition == "unsigned" || condition == "有符号" || condition == "无符号") {
    types::typeParts unsignedParts = parts;
    unsignedParts.suffix = "UNSIGNED";
    return {mapping.sourceType, types::formatTypeParts(unsignedParts)};
  }
  // The condition is already in lower case. Nine digits at most keep the number within the range
  // checked below.
  static const RE2 limit(R"(^(?:长度|精度|length|precision)\s*(<=|>=|=|<|>|≤|≥)\s*(\d{1,9})$)");
  std::string op;
  long long n = 0;
  if (!RE2::FullMatch(condition, limit, &op, &n)) return {};
  std::vector<std::string> probes;
  bool satisfied = false;
  bool failed = false;
  // Tries the limit and its neighbours and keeps the first value that meets the condition and the
  // first that does not. For length <= 10, 10 holds, 9 is skipped as a second success and 11
  // fails, leaving 10 and 11.
  for (long long value : {n, n - 1, n + 1}) {
    if (value < 0 || value > 999'999'999) continue;
    types::typeParts probeParts = parts;
    probeParts.parameters = std::to_string(value);
    std::string probe = types::formatTypeParts(probeParts);
    const bool holds = conditionMatches(types::parseType(probe), mapping);
    bool& seen = holds ? satisfied : failed;
    if (seen) continue;
    seen = true;
    probes.push_back(std::move(probe));
  }
  return probes;
}

Result<std::vector<RuleExampleGroup>> RuleExamples(const domain::RuleSet& set) {
  const coverageLookup coverage = BuiltInRuleCoverage(builtInRuleSetID(set.sourceEngine, set.targetEngine));
  // error is a Status, so a false value means the lookup failed.
  if (!coverage.error) return std::unexpected(coverage.error.error());
  if (!coverage.found) {
    return fail("no source inventory for " + std::string(domain::engineName(set.sourceEngine)) + " → " +
                std::string(domain::engineName(set.targetEngine)));
  }
  exampleWork work{set, {}, {}, {}, {}};
  if (const builtInEngine* row = builtInEngineFor(set.sourceEngine)) {
    // Taken by value because the replacement below must not alter the shared engine table. Both
    // texts are six characters long: DECIMAL(26,8) becomes DECIMAL(18,4).
    for (std::string sample : row->samples) {
      if (std::size_t at = sample.find("(26,8)"); at != std::string::npos) sample.replace(at, 6, "(18,4)");
      tryExample(work, sample);
    }
  }
  for (const RuleCoverageEntry& entry : coverage.report.entries) {
    if (entry.sourceStatus == "catalog-only" || entry.sourceStatus == "declaration-rejected") continue;
    tryExample(work, entry.sourceType);
  }
  for (const domain::RuleMapping& mapping : set.mappings) {
    // A trial gets only a declaration, so mappings bound to a table or column cannot be shown.
    if (!mapping.table.empty() || !mapping.column.empty()) continue;
    for (const std::string& probe : ruleExampleProbes(!set.builtIn, mapping)) tryExample(work, probe);
    // Covers mappings whose probes were empty, so their family still appears.
    if (!hasGroup(work, mapping.sourceType)) tryExample(work, mapping.sourceType);
  }
  // A member of a local is not moved implicitly; without the move the groups would be copied.
  return std::move(work.groups);
}

}  // namespace velk::rules
