// What a rule trial answers: the target declaration, which rule decided and
// why, and the digits of decimal types on both sides. The column conversion
// fills it on the way when a trial asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/records.h"

namespace velk::rules {

struct decimalShape {
  std::int64_t integerDigits = 0;
  std::int64_t fractionalDigits = 0;
};
BOOST_DESCRIBE_STRUCT(decimalShape, (), (integerDigits, fractionalDigits))

struct RuleTrialResult {
  std::string SourceType;
  std::string TargetType;
  std::string Match;  // "special", "field", "general" or "builtin"
  std::optional<domain::RuleMapping> Mapping;
  std::string Basis;
  bool Available = false;
  std::string Reason;
  std::optional<decimalShape> SourceShape;
  std::optional<decimalShape> TargetShape;
};
BOOST_DESCRIBE_STRUCT(RuleTrialResult, (),
                      (SourceType, TargetType, Match, Mapping, Basis, Available, Reason, SourceShape, TargetShape))

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::RuleTrialResult> {
  static constexpr MemberRule rules[] = {
      {"SourceType", Omit::never, "sourceType"},
      {"TargetType", Omit::whenEmpty, "targetType"},
      {"Match", Omit::whenEmpty, "match"},
      {"Mapping", Omit::whenNone, "mapping"},
      {"Basis", Omit::whenEmpty, "basis"},
      {"Available", Omit::never, "available"},
      {"Reason", Omit::whenEmpty, "reason"},
      {"SourceShape", Omit::whenNone, "sourceShape"},
      {"TargetShape", Omit::whenNone, "targetShape"},
  };
};
