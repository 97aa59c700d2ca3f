// A source column's type carried to the target engine: by the user's rule
// set when it is not built in, else by the built-in default mapping, with
// the checks that the target can hold every source value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "domain/records.h"
#include "rules/decimal_precision_issue.h"
#include "rules/rule_settings.h"
#include "types/field_type.h"

namespace velk::rules {

// Why a column could not be converted: the sentence, and the precision
// record when that is what failed.
struct conversionFailure {
  Error error;
  std::optional<DecimalPrecisionIssue> precision;
};

// What a rule trial records on the way (rules/rule_trial_result.h).
struct RuleTrialResult;

// The column with `type` replaced by the target declaration (every other
// field unchanged), or why it needs manual handling.
std::expected<domain::Column, conversionFailure> convertColumnWithTrial(
    std::string_view table, domain::Engine sourceEngine, std::string_view sourceMode, RuleTrialResult* trial,
    const domain::Column& column, const RuleSettings& config);

// convertColumnWithTrial without a trial record.
std::expected<domain::Column, conversionFailure> convertColumn(std::string_view table, domain::Engine sourceEngine,
                                                               std::string_view sourceMode,
                                                               const domain::Column& column,
                                                               const RuleSettings& config);

// The two writes into a trial record: the user mapping that matched (with
// its rank), and the target the conversion arrived at.
void recordMapping(RuleTrialResult& trial, std::string_view target, const domain::RuleMapping& mapping,
                   std::string_view rank);
void recordTarget(RuleTrialResult& trial, std::string_view target, const types::fieldType& source,
                  const types::fieldType& targetField);

}  // namespace velk::rules
