// A precision or range problem of one column, as a record and a sentence.
#pragma once

#include <string>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/engine.h"

namespace velk::rules {

// A precision or range problem of one column; also the conversion's error.
struct DecimalPrecisionIssue {
  std::string Table;
  std::string Column;
  std::string SourceType;
  std::string TargetType;  // "" when there is no target
  domain::Engine TargetEngine = domain::Engine::other;
  std::string Reason;
};
BOOST_DESCRIBE_STRUCT(DecimalPrecisionIssue, (), (Table, Column, SourceType, TargetType, TargetEngine, Reason))

// The issue's sentence.
std::string precisionIssueText(const DecimalPrecisionIssue& issue);

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::DecimalPrecisionIssue> {
  static constexpr MemberRule rules[] = {
      {"Table", Omit::never, "table"},
      {"Column", Omit::never, "column"},
      {"SourceType", Omit::never, "sourceType"},
      {"TargetType", Omit::never, "targetType"},
      {"TargetEngine", Omit::never, "targetEngine"},
      {"Reason", Omit::never, "reason"},
  };
};
