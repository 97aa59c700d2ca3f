// Seam: cross-engine column conversion and the common type catalogue are
// not built yet. Every conversion is refused for manual handling, so a
// cross-engine structure plan plans no DDL rather than a wrong one.
#include "rules/column_conversion.h"

namespace velk::rules {

std::expected<domain::Column, conversionFailure> convertColumnWithTrial(std::string_view, std::string_view,
                                                                        std::string_view, RuleTrialResult*,
                                                                        const domain::Column& column,
                                                                        const types::PlanConfig& config) {
  return std::unexpected(conversionFailure{
      Error("字段 " + column.name + "（" + column.type + "）暂不能自动转换为 " + config.TargetEngine + " 的类型，需要手工处理"),
      std::nullopt});
}

std::string commonRuleTypeName(std::string_view, std::string_view) { return {}; }

}  // namespace velk::rules
