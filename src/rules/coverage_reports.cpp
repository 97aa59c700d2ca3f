// The coverage reports of the built-in rule sets, built once from the
// compiled-in evidence, and the mapping a user may add to reproduce one
// verified result.
#include "rules/coverage_reports.h"

#include <mutex>
#include <set>

#include <re2/re2.h>

#include "base/codec.h"
#include "rules/builtin_rule_sets.h"
#include "rules/common_types.h"
#include "rules/coverage_recommendations.h"
#include "rules/rule_coverage_evidence.h"
#include "rules/rule_trial.h"
#include "types/field_type.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {

namespace {

// Matches "10" and "10,2" but neither an empty string nor "10, 2" with a space, so a match also
// proves that parameters are present.
const RE2& plainParameters() {
  static const RE2 pattern(R"(^\d{1,9}(?:,\d{1,9})?$)");
  return pattern;
}

// A status outside this list makes the whole load fail.
bool knownStatus(std::string_view status) {
  return status == "pending" || status == "verified" || status == "conditional" || status == "source-unavailable";
}

}  // namespace

// The NUL between parts keeps "ab" + "c" apart from "a" + "bc". Changing the order or the
// separator changes the ids, and with them the "coverage-" mapping ids built from them.
std::string coverageEntryID(std::string_view setID, std::string_view catalogSchema, std::string_view catalogName,
                            std::string_view sourceType) {
  std::string text(setID);
  for (std::string_view part : {catalogSchema, catalogName, sourceType}) {
    text.push_back('\0');
    text.append(part);
  }
  return sha256Hex(text).substr(0, 32);
}

// Check `error` before using the rest: version and entries may be partly filled when it is set.
decodedEvidence decodeRuleCoverageEvidence(std::string_view bytes) {
  decodedEvidence out;
  auto data = json::decodeRecord<ruleCoverageData>(bytes);
  if (!data) {
    out.error = std::unexpected(data.error().wrap("decode rule coverage evidence"));
    return out;
  }
  out.version = std::move(data->evidenceVersion);
  out.entries = std::move(data->entries);
  if (out.version.empty() || out.entries.empty()) {
    out.error = fail("rule coverage evidence has no version or inventory");
  }
  return out;
}

// Gives a mapping only if a trial with that mapping alone reproduces the verified target; any
// doubt on the way ends in nullopt.
std::optional<domain::RuleMapping> coverageAddMapping(const RuleCoverageEntry& entry, const domain::RuleSet& set) {
  if (entry.status != "verified" || !entry.catalogSchema.empty()) return std::nullopt;
  const types::typeParts source = types::parseType(entry.sourceType);
  if (!plainMappingName(source.name) || source.dimensions != 0) return std::nullopt;
  // A bare NUMERIC has no precision to write into a mapping; NUMERIC(10,2) goes on.
  if (types::canonicalTypeName(source.name) == "NUMERIC" && source.parameters.empty()) return std::nullopt;
  if (set.sourceEngine == domain::Engine::kingbaseES && (source.name == "TIME" || source.name == "TIMESTAMP") &&
      (source.suffix.empty() || source.suffix == "WITHOUT TIME ZONE")) {
    return std::nullopt;
  }
  const RuleTrialResult trial = TrialRuleType(entry.sourceType, set);
  if (!trial.Available) return std::nullopt;
  const types::TargetSettings context = coverageContext(set);
  // The current conversion must still agree with the recorded evidence, and this target is what
  // the finished mapping is measured against below.
  const types::typeParts expected = types::targetTypeParts(trial.TargetType, context);
  if (expected != types::targetTypeParts(entry.targetType, context)) return std::nullopt;
  domain::RuleMapping candidate;
  // The mapping that matched is reused as it is, unless it is a broad float mapping, which would
  // catch more declarations than this entry verified.
  if (trial.Mapping && !coverageBroadFloat(set.sourceEngine, *trial.Mapping)) {
    candidate = *trial.Mapping;
  } else {
    // The new mapping has a fixed target and so suits just this declaration, such as CHAR(10). An
    // empty parameter list fails the pattern, so a bare type gets no mapping here.
    if (!RE2::FullMatch(source.parameters, plainParameters()) || !source.suffix.empty()) return std::nullopt;
    candidate.id = "coverage-" + entry.id;
    candidate.sourceType = types::formatTypeParts(source);
    candidate.targetType = trial.TargetType;
    candidate.parameters = "fixed";
    candidate.note = "按该源类型声明的实测结果填写。";
  }
  const types::typeParts target = types::parseType(candidate.targetType);
  if (!plainMappingName(target.name) || target.dimensions != 0) return std::nullopt;
  if (!target.parameters.empty() && !RE2::FullMatch(target.parameters, plainParameters())) return std::nullopt;
  // Last proof: the mapping stands alone in a user set, and the trial must both use a mapping and
  // arrive at the expected target.
  domain::RuleSet user = set;
  user.builtIn = false;
  user.mappings = {candidate};
  const RuleTrialResult check = TrialRuleType(entry.sourceType, user);
  if (!check.Available || !check.Mapping || types::targetTypeParts(check.TargetType, context) != expected) {
    return std::nullopt;
  }
  return candidate;
}

// All or nothing: the first bad entry fails the load and no report is returned. Entries are
// gathered for all sets first, since recommendations and common types are drawn from a set's
// complete list.
Result<std::map<std::string, RuleCoverage>> loadRuleCoverage(std::string_view bytes) {
  decodedEvidence evidence = decodeRuleCoverageEvidence(bytes);
  if (!evidence.error) return std::unexpected(evidence.error.error());
  const std::vector<domain::RuleSet> sets = BuiltInRuleSets();
  std::map<std::string, const domain::RuleSet*> setByID;
  std::map<std::string, RuleCoverage> reports;
  for (const domain::RuleSet& set : sets) {
    // These pointers stay valid because `sets` is const and outlives the map.
    setByID[set.id] = &set;
    RuleCoverage& report = reports[set.id];
    report.evidenceVersion = evidence.version;
    report.sourceEngine = set.sourceEngine;
    report.targetEngine = set.targetEngine;
  }
  std::set<std::string> seen;
  for (const ruleCoverageSourceEvidence& entry : evidence.entries) {
    // Catalog schema and name must be given together or not at all, and there must be one verdict
    // for each engine other than the source: with three engines, two verdicts.
    if (types::typetext::trim(entry.sourceType).empty() || entry.catalogSchema.empty() != entry.catalogName.empty() ||
        entry.targets.size() != builtInEngines().size() - 1) {
      return fail("incomplete rule coverage evidence for " + std::string(domain::engineName(entry.sourceEngine)) + " " +
                  entry.sourceType);
    }
    for (const ruleCoverageTargetEvidence& verdict : entry.targets) {
      const std::string setID = builtInRuleSetID(entry.sourceEngine, verdict.engine);
      auto report = reports.find(setID);
      if (report == reports.end() || !knownStatus(verdict.status)) {
        return fail("invalid rule coverage evidence for " + setID + " " + entry.sourceType);
      }
      std::string key = setID;
      for (const std::string* part : {&entry.catalogSchema, &entry.catalogName, &entry.sourceType}) {
        key.push_back('\0');
        key.append(*part);
      }
      // Together with the count above, this also catches an entry that names one target twice and
      // leaves another out.
      if (!seen.insert(std::move(key)).second) {
        return fail("duplicate rule coverage evidence for " + setID + " " + entry.sourceType);
      }
      RuleCoverageEntry out;
      out.id = coverageEntryID(setID, entry.catalogSchema, entry.catalogName, entry.sourceType);
      out.sourceType = entry.sourceType;
      out.sourceStatus = entry.sourceStatus;
      out.catalogSchema = entry.catalogSchema;
      out.catalogName = entry.catalogName;
      out.status = verdict.status;
      out.targetType = verdict.targetType;
      // A verdict without its own reason takes the one given for the source type.
      out.reason = verdict.reason.empty() ? entry.sourceReason : verdict.reason;
      // Must come after the fields above: the mapping is derived from the id, status and types
      // already stored in `out`.
      out.addMapping = coverageAddMapping(out, *setByID.at(setID));
      report->second.entries.push_back(std::move(out));
    }
  }
  // Visited in the fixed order of the sets, so the first empty one is named.
  for (const domain::RuleSet& set : sets) {
    RuleCoverage& report = reports.at(set.id);
    if (report.entries.empty()) return fail("no rule coverage evidence for " + set.id);
    report.recommendations = coverageRecommendations(report.entries, set);
    report.commonTypes = commonTypeNames(commonTypesByFamily(report.entries));
  }
  return reports;
}

coverageLookup BuiltInRuleCoverage(std::string_view id) {
  static std::once_flag once;
  static Result<std::map<std::string, RuleCoverage>> built;
  // The load runs once, even with concurrent first calls. An error it returns is kept as well, so
  // later calls report that same error instead of trying again.
  std::call_once(once, [] { built = loadRuleCoverage(ruleCoverageEvidence()); });
  coverageLookup out;
  if (!built) {
    out.error = std::unexpected(built.error());
    return out;
  }
  auto it = built->find(std::string(id));
  // An unknown id is not an error: `found` stays false and `error` stays clear.
  if (it == built->end()) return out;
  out.report = it->second;
  out.found = true;
  return out;
}

}  // namespace velk::rules
