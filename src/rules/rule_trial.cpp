// One source declaration tried against a rule set: exactly the column
// conversion of a plan, run on a made-up column.
#include "rules/rule_trial.h"

#include "rules/builtin_rule_sets.h"
#include "rules/column_conversion.h"
#include "rules/default_mapping.h"
#include "rules/engine_sql.h"
#include "rules/messages.h"
#include "rules/rule_matching.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {

namespace {
// Also the text that trialFailureReason looks for at the start of a message, so that the made-up
// name can be replaced.
constexpr std::string_view trialColumn = "试算字段";
constexpr std::string_view arrow = "→";
}  // namespace

std::pair<std::string, std::string> ruleModes(std::string_view mode) {
  const std::size_t at = mode.find(arrow);
  if (at == std::string_view::npos) return {};
  // The arrow is longer than one byte, hence the skip by its size. A blank side stays empty, and
  // TrialRuleType then looks for the engine's built-in mode.
  return {std::string(types::typetext::trim(mode.substr(0, at))),
          std::string(types::typetext::trim(mode.substr(at + arrow.size())))};
}

// On OceanBase a lone ZEROFILL becomes UNSIGNED ZEROFILL, which it implies in MySQL-style types:
// INT ZEROFILL turns into INT UNSIGNED ZEROFILL. Other engines and declarations come back
// unchanged.
std::string trialSourceDeclaration(std::string_view declaration, domain::Engine sourceEngine) {
  if (sourceEngine != domain::Engine::oceanBase) return std::string(declaration);
  types::typeParts parts = types::parseType(declaration);
  constexpr std::string_view zerofill = " ZEROFILL";
  // Without parentheses the word may have been parsed as part of the name. It moves to the suffix,
  // so that both forms meet the same test below.
  if (parts.suffix.empty() && declaration.find('(') == std::string_view::npos && parts.name.size() > 8 &&
      parts.name.ends_with(zerofill)) {
    parts.name.resize(parts.name.size() - zerofill.size());
    parts.suffix = "ZEROFILL";
  }
  if (parts.suffix != "ZEROFILL") return std::string(declaration);
  parts.suffix = "UNSIGNED ZEROFILL";
  return types::formatTypeParts(parts);
}

// Swaps the trial column's name at the start of a message for a general phrase. The most specific
// opening, name with type, is tried first; it needs the same declaration that the conversion was
// given. Other messages pass unchanged.
std::string trialFailureReason(std::string_view message, std::string_view declaration) {
  const std::string typed = messages::columnWithType(trialColumn, declaration);
  if (message.starts_with(typed)) return std::string(messages::thisType) + std::string(message.substr(typed.size()));
  const std::string named = messages::column(trialColumn);
  if (message.starts_with(named)) {
    return std::string(messages::thisColumn) + std::string(types::typetext::trim(message.substr(named.size())));
  }
  if (message.starts_with(trialColumn)) {
    return std::string(messages::thisColumn) + std::string(types::typetext::trim(message.substr(trialColumn.size())));
  }
  return std::string(message);
}

RuleTrialResult TrialRuleType(std::string_view declaration, const domain::RuleSet& rules) {
  RuleTrialResult result;
  result.SourceType = std::string(types::typetext::trim(declaration));
  // The checks, the conversion and the matching below work on x, while SourceType keeps the
  // trimmed text as entered.
  const std::string x = trialSourceDeclaration(result.SourceType, rules.sourceEngine);
  auto [sourceMode, targetMode] = ruleModes(rules.mode);
  if (sourceMode.empty()) {
    if (const builtInEngine* row = builtInEngineFor(rules.sourceEngine)) sourceMode = row->mode;
  }
  if (targetMode.empty()) {
    if (const builtInEngine* row = builtInEngineFor(rules.targetEngine)) targetMode = row->mode;
  }
  if (!safeTypeSQL(x, rules.sourceEngine)) {
    result.Reason = messages::declarationUnsupported;
    return result;
  }
  // The source goes through the target classifier, with the source engine and mode set as if they
  // were the target's. That yields the parts to check against the source engine's own decimal
  // limits.
  types::TargetSettings sourceSettings;
  sourceSettings.TargetEngine = rules.sourceEngine;
  sourceSettings.TargetMode = sourceMode;
  const types::fieldType source = types::classifyTarget(x, sourceSettings);
  if (std::string issue = decimalTargetLimitIssue(source.parts, rules.sourceEngine); !issue.empty()) {
    result.Reason = messages::sourcePrecisionOutOfRange(issue);
    return result;
  }
  RuleSettings settings;
  settings.SourceVersion = rules.sourceVersion;
  settings.TargetVersion = rules.targetVersion;
  settings.TargetEngine = rules.targetEngine;
  settings.TargetMode = targetMode;
  settings.Rule = rules;
  domain::Column column;
  column.name = std::string(trialColumn);
  column.type = x;
  auto converted = convertColumnWithTrial("", rules.sourceEngine, sourceMode, &result, column, settings);
  if (!converted) {
    result.Reason = trialFailureReason(converted.error().error.message(), x);
  } else {
    result.Available = true;
    result.TargetType = converted->type;
  }
  // For a built-in set the mapping is named only if its target equals the converted one by parts;
  // otherwise, or on a conflict, what the conversion recorded stands. The mapping is copied, so
  // the result does not depend on the rule set's lifetime.
  if (rules.builtIn && !result.TargetType.empty()) {
    auto match = matchedRuleMapping(x, "", trialColumn, &rules);
    if (match && match->rank != matchRank::none && match->mapping != nullptr &&
        types::targetTypeParts(match->target, settings) == types::targetTypeParts(result.TargetType, settings)) {
      result.Mapping = *match->mapping;
      result.Match = std::string(rankName(match->rank));
    }
  }
  return result;
}

}  // namespace velk::rules
