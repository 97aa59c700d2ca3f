// Declared type pairs of two structure samples, judged for a learned user
// rule set: whether the built-in conversion already gives the sample's
// target, and otherwise whether a fixed mapping to it would work.
#include "rules/learning_baseline.h"

#include <map>

#include "rules/builtin_rule_sets.h"
#include "rules/column_conversion.h"
#include "rules/default_mapping.h"
#include "rules/engine_sql.h"
#include "rules/messages.h"
#include "rules/rule_trial.h"
#include "types/field_kinds.h"
#include "types/type_parts.h"
#include "types/type_text.h"
#include "types/value.h"
#include "types/value_numbers.h"

namespace velk::rules {

namespace {

// The conversion works on columns, so each sample type is wrapped in one with this name.
constexpr std::string_view sampleColumn = "样本字段";

// Holds both sides in the form the type helpers expect. `source` puts the source engine in the
// TargetEngine field, so that targetTypeParts and classifyTarget can read source declarations with
// the source's own rules.
struct sideContexts {
  domain::Engine sourceEngine = domain::Engine::other;
  std::string sourceMode;
  types::TargetSettings source;  // target engine and mode of the source side
  RuleSettings target;
};

// Runs the ordinary column conversion on one declaration. The rule set in `target` decides the
// result: the caller passes either the built-in one or a trial set with a single mapping.
Result<std::string> convertSample(std::string_view declaration, const sideContexts& sides, const RuleSettings& target) {
  domain::Column column;
  column.name = std::string(sampleColumn);
  column.type = std::string(declaration);
  auto converted = convertColumnWithTrial("", sides.sourceEngine, sides.sourceMode, nullptr, column, target);
  if (!converted) return std::unexpected(converted.error().error);
  return converted->type;
}

// Returns "" when a fixed mapping from s to t would work, otherwise the reason it would not. It
// builds a rule set with just that mapping, converts the sample with it and compares the outcome
// with t. Both texts come trimmed, and the caller has already checked that t has an SQL form.
std::string learningOverrideIssue(std::string_view s, std::string_view t, const sideContexts& sides) {
  if (!safeTypeSQL(s, sides.sourceEngine)) return std::string(messages::sampleSourceManual);
  if (std::string limit = decimalTargetLimitIssue(types::targetTypeParts(s, sides.source), sides.sourceEngine);
      !limit.empty()) {
    return messages::samplePrecisionOutOfRange(limit);
  }
  domain::RuleSet user;
  user.sourceEngine = sides.sourceEngine;
  user.targetEngine = sides.target.TargetEngine;
  domain::RuleMapping fixed;
  fixed.sourceType = std::string(s);
  fixed.targetType = std::string(t);
  fixed.parameters = "fixed";
  user.mappings.push_back(std::move(fixed));
  // A copy, so that the trial rule does not leak into the judging of later pairs.
  RuleSettings target = sides.target;
  target.Rule = std::move(user);
  auto converted = convertSample(s, sides, target);
  if (!converted) return converted.error().message();
  // A conversion can succeed and still give another type. Parsed parts are compared, not texts, so
  // a mere difference in spelling does not count.
  if (types::targetTypeParts(*converted, sides.target) != types::targetTypeParts(t, sides.target)) {
    return std::string(messages::learnedTypeDiffers);
  }
  // Even the exact type asked for is rejected when it cannot hold the source's values.
  if (!learningNumericRangeFits(types::classifyTarget(s, sides.source),
                                types::classifyTarget(*converted, sides.target))) {
    return std::string(messages::sampleRangeLost);
  }
  return {};
}

bool numericKind(types::ValueKind kind) {
  return kind == types::ValueKind::integer || kind == types::ValueKind::decimal;
}

}  // namespace

std::string learningCompatibilityMode(std::string_view label) {
  std::string mode(types::typetext::trim(label));
  // Each ending is tried once, in this order, and needs its leading space: "PG 兼容" gives "PG",
  // while a bare "兼容" stays. Sizes are in bytes on both sides, so no character is cut in half.
  for (std::string_view ending : {" 兼容", " 语义", " 模式"}) {
    if (mode.ends_with(ending)) mode.resize(mode.size() - ending.size());
  }
  return mode;
}

// Compares integer and decimal types only; a pair with any other kind on either side counts as
// fitting. The two ends of the source range are written as decimal text and tested against the
// target.
bool learningNumericRangeFits(const types::fieldType& source, const types::fieldType& target) {
  using types::ValueKind;
  if (!numericKind(target.kind) || !numericKind(source.kind)) return true;
  types::fieldType s = source;
  types::fieldType t = target;
  // A negative size means that no precision was declared. A MySQL-style DECIMAL then has 10
  // digits, so a bare DECIMAL source is tested with 9999999999.
  if (t.kind == ValueKind::decimal && t.engine == domain::Engine::oceanBase && t.size < 0) t.size = 10;
  if (s.kind == ValueKind::decimal && s.engine == domain::Engine::oceanBase && s.size < 0) s.size = 10;
  std::string largest;
  std::string smallest;
  if (s.kind == ValueKind::decimal) {
    // Between two decimals only the sign is judged here: a signed source does not fit an unsigned
    // target.
    if (t.kind == ValueKind::decimal) return !(t.isUnsigned && !s.isUnsigned);
    // An integer target needs a source with known precision and no fraction. DECIMAL(5,0) then
    // runs from -99999 to 99999. The size check also keeps a negative size out of the string
    // length below.
    if (s.size <= 0 || s.scale != 0) return false;
    largest.assign(static_cast<std::size_t>(s.size), '9');
    if (!s.isUnsigned) smallest = "-" + largest;
  } else {
    // The limit is one above the largest value: 32768 gives 32767 and, when signed, -32768. The
    // explicit cpp_int turns the Boost subtraction expression into a number that has str().
    const auto limit = types::integerMagnitudeLimit(s);
    largest = boost::multiprecision::cpp_int(limit - 1).str();
    if (!s.isUnsigned) smallest = "-" + limit.str();
  }
  // If both ends fit, so does everything between them. An unsigned source leaves `smallest` empty,
  // and its lower end needs no test.
  if (!types::numericValue(std::string_view(largest), t).ok) return false;
  return smallest.empty() || types::numericValue(std::string_view(smallest), t).ok;
}

std::vector<LearningTypeAssessment> AssessLearningBaseline(const LearningBaselineInput& input) {
  sideContexts sides;
  sides.sourceEngine = input.sourceEngine;
  sides.sourceMode = learningCompatibilityMode(input.sourceMode);
  std::string targetMode = learningCompatibilityMode(input.targetMode);
  std::string sourceVersion(types::typetext::trim(input.sourceVersion));
  std::string targetVersion(types::typetext::trim(input.targetVersion));
  std::optional<domain::RuleSet> builtIn;
  // The first built-in set for this engine pair fills only the modes and versions the input left
  // blank, so given values win. Without such a set they stay blank and the conversion runs with no
  // rule set.
  for (domain::RuleSet& set : BuiltInRuleSets()) {
    if (set.sourceEngine != input.sourceEngine || set.targetEngine != input.targetEngine) continue;
    auto [fromMode, toMode] = ruleModes(set.mode);
    if (sides.sourceMode.empty()) sides.sourceMode = fromMode;
    if (targetMode.empty()) targetMode = toMode;
    if (sourceVersion.empty()) sourceVersion = set.sourceVersion;
    if (targetVersion.empty()) targetVersion = set.targetVersion;
    // Moved only after its fields have been read; the break then keeps the emptied set from being
    // used again.
    builtIn = std::move(set);
    break;
  }
  sides.source.TargetEngine = input.sourceEngine;
  sides.source.TargetMode = sides.sourceMode;
  sides.target.TargetEngine = input.targetEngine;
  sides.target.TargetMode = targetMode;
  sides.target.TargetVersion = targetVersion;
  sides.target.SourceVersion = sourceVersion;
  sides.target.Rule = builtIn;
  const domain::Engine targetEngine = input.targetEngine;

  std::map<std::string, std::string, std::less<>> defaults;  // failures as ""
  std::vector<LearningTypeAssessment> out;
  out.reserve(input.pairs.size());
  for (const LearningTypePair& pair : input.pairs) {
    LearningTypeAssessment a;
    a.sourceType = pair.sourceType;
    a.targetType = pair.targetType;
    a.sourceKey = types::formatTypeParts(types::targetTypeParts(pair.sourceType, sides.source));
    a.targetKey = types::formatTypeParts(types::targetTypeParts(pair.targetType, sides.target));
    const std::string s(types::typetext::trim(pair.sourceType));
    const std::string t(types::typetext::trim(pair.targetType));
    auto known = defaults.find(s);
    // Several pairs may share a source type, so each trimmed source text is converted once. A
    // failure is stored too and is not tried again.
    if (known == defaults.end()) {
      auto converted = convertSample(s, sides, sides.target);
      known = defaults.emplace(s, converted ? *converted : std::string()).first;
    }
    a.defaultTarget = known->second;
    // Three outcomes: `covered` when the built-in conversion already gives the target, an issue
    // text when the pair cannot be learned, and neither when a fixed mapping would work. An empty
    // default is a failed conversion and must not count as covered.
    if (!safeTypeSQL(t, targetEngine)) {
      a.issue = messages::sampleTargetManual;
    } else if (!a.defaultTarget.empty() && types::targetTypeParts(a.defaultTarget, sides.target) ==
                                               types::targetTypeParts(pair.targetType, sides.target)) {
      a.covered = true;
    } else {
      a.issue = learningOverrideIssue(s, t, sides);
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace velk::rules
