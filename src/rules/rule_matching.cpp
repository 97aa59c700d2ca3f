/*
 * Picks the mapping of a rule set that decides a source column's target type. matchedRuleMapping
 * turns the declaration into comparable parts with mappingParts, then walks the mappings once,
 * testing table and column, condition, type and rank. A candidate of higher rank replaces the best
 * so far, and one of equal rank is compared with it for a conflict. formTarget writes the target
 * text, and mappedType narrows the answer to rule sets that are not built in. A ruleMatch points
 * into the caller's rule set, which must outlive it.
 */
#include "rules/rule_matching.h"

#include <array>
#include <charconv>

#include <re2/re2.h>

#include "rules/messages.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

using types::typeParts;
namespace typetext = types::typetext;

// The words that mean "no condition".
constexpr std::array<std::string_view, 11> unconditional = {
    "", "*", "-", "n/a", "\u2014", "无", "不限", "任意", "全部", "普通",
};

// Compiled once, on first use. The words are lower case because conditionMatches lowers the
// condition first, and at most nine digits keep the bound within long long.
const RE2& comparisonPattern() {
  static const RE2 pattern(R"(^(?:长度|精度|length|precision)\s*(<=|>=|=|<|>|≤|≥)\s*(\d{1,9})$)");
  return pattern;
}

// Compares the first source parameter with the bound: for VARCHAR(50) and "length<=100", 50 <= 100
// holds. Without a parameter, or with one that does not read as an integer, the condition fails
// whatever the operator.
bool holdsComparison(const typeParts& source, std::string_view condition) {
  std::string op;
  long long bound = 0;
  if (!RE2::FullMatch(condition, comparisonPattern(), &op, &bound)) return false;
  if (source.parameters.empty()) return false;
  std::string_view first = source.parameters;
  if (std::size_t comma = first.find(','); comma != std::string_view::npos) first = first.substr(0, comma);
  long long value = 0;
  if (typetext::readInteger(first, value) != typetext::IntegerRead::ok) return false;
  if (op == "<") return value < bound;
  if (op == ">") return value > bound;
  if (op == "<=" || op == "≤") return value <= bound;
  if (op == ">=" || op == "≥") return value >= bound;
  return value == bound;
}

bool unsignedCondition(std::string_view condition) {
  if (condition == "无符号") return true;
  return typetext::lower(condition) == "unsigned";
}

bool inheritsParameters(std::string_view canonicalName) {
  for (std::string_view name :
       {"BIT", "CHAR", "TIME", "BINARY", "NUMERIC", "VARCHAR", "DATETIME", "TIMESTAMP", "VARBINARY", "BIT VARYING"})
    if (canonicalName == name) return true;
  return false;
}

// Strips parentheses of either kind from both ends, so "(10,2)" and "10,2" give the same text. The
// view points into the argument.
std::string_view trimParentheses(std::string_view text) {
  text = typetext::trim(text);
  while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
  return text;
}

// With "fixed", the mapping's own parameters replace the target's unless they are empty. Otherwise
// a bare target of an inheriting type takes the source's: VARCHAR(50) mapped to VARCHAR gives
// VARCHAR(50), while a target that states parameters keeps them.
std::string formTarget(const domain::RuleMapping& mapping, const typeParts& source) {
  typeParts target = types::parseType(mapping.targetType);
  if (mapping.parameters == "fixed") {
    if (!mapping.fixedParameters.empty()) target.parameters.assign(trimParentheses(mapping.fixedParameters));
  } else if (target.parameters.empty() && inheritsParameters(types::canonicalTypeName(target.name))) {
    target.parameters = source.parameters;
  }
  return types::formatTypeParts(target);
}

}  // namespace

std::string_view rankName(matchRank rank) {
  switch (rank) {
    case matchRank::general: return "general";
    case matchRank::special: return "special";
    case matchRank::field: return "field";
    case matchRank::none: break;
  }
  return "";
}

typeParts mappingParts(std::string_view declaration) {
  typeParts parts = types::parseType(declaration);
  parts.name = types::canonicalTypeName(parts.name);
  if (parts.suffix == "WITHOUT TIME ZONE") parts.suffix.clear();
  if (parts.name == "NUMERIC" && !parts.parameters.empty() && parts.parameters.find(',') == std::string::npos)
    parts.parameters += ",0";
  return parts;
}

bool conditionMatches(const typeParts& source, const domain::RuleMapping& mapping) {
  const std::string condition = typetext::lower(typetext::trim(mapping.condition));
  for (std::string_view word : unconditional)
    if (condition == word) return true;
  // "signed" also holds for a source with no suffix, since just a leading UNSIGNED rules it out.
  if (condition == "signed" || condition == "有符号") return !source.suffix.starts_with("UNSIGNED");
  if (condition == "unsigned" || condition == "无符号") return source.suffix.starts_with("UNSIGNED");
  return holdsComparison(source, condition);
}

Result<ruleMatch> matchedRuleMapping(std::string_view declaration, std::string_view table, std::string_view column,
                                     const domain::RuleSet* rules) {
  ruleMatch best;
  if (rules == nullptr) return best;
  const typeParts source = mappingParts(declaration);
  const domain::Engine targetEngine = rules->targetEngine;
  bool conflict = false;
  for (const domain::RuleMapping& mapping : rules->mappings) {
    if ((!mapping.table.empty() && mapping.table != table) || (!mapping.column.empty() && mapping.column != column))
      continue;
    if (!conditionMatches(source, mapping)) continue;
    const typeParts own = mappingParts(mapping.sourceType);
    if (own.name != source.name || own.dimensions != source.dimensions) continue;
    matchRank rank = matchRank::general;
    // A mapping with parameters or a suffix asks for the exact declaration. A bare one is general
    // and takes a source with a suffix just when its condition is the unsigned one, so a plain INT
    // rule does not catch INT UNSIGNED.
    if (!own.parameters.empty() || !own.suffix.empty()) {
      if (source.parameters != own.parameters || source.suffix != own.suffix || source.lengthUnit != own.lengthUnit)
        continue;
      rank = matchRank::special;
    } else if (!source.suffix.empty() && !unsignedCondition(mapping.condition)) {
      continue;
    }
    if (!mapping.table.empty() || !mapping.column.empty()) rank = matchRank::field;
    if (rank < best.rank) continue;
    std::string target = formTarget(mapping, source);
    if (rank > best.rank) {
      best = {std::move(target), &mapping, rank};
      // A conflict among lower ranks no longer matters: two general mappings may disagree as long
      // as a special one wins.
      conflict = false;
    } else if (types::effectiveParts(best.target, targetEngine) != types::effectiveParts(target, targetEngine)) {
      conflict = true;
    }
  }
  if (conflict) {
    return fail(messages::conflictingRules(column, declaration));
  }
  return best;
}

std::optional<std::string> mappedType(const domain::RuleSet* rules, std::string_view declaration,
                                      std::string_view table, std::string_view column) {
  if (rules == nullptr || rules->builtIn) return std::nullopt;
  Result<ruleMatch> match = matchedRuleMapping(declaration, table, column, rules);
  if (!match || match->mapping == nullptr) return std::nullopt;
  return std::move(match->target);
}

}  // namespace velk::rules
