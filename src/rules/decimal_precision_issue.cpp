#include "rules/decimal_precision_issue.h"

namespace velk::rules {

std::string precisionIssueText(const DecimalPrecisionIssue& issue) {
  if (!issue.TargetType.empty())
    return "字段 " + issue.Column + " 的目标类型 " + issue.TargetType + " 超出 " +
           std::string(domain::engineName(issue.TargetEngine)) + " 支持的范围（" + issue.Reason + "）";
  return "字段 " + issue.Column + "（" + issue.SourceType + "）" + issue.Reason;
}

}  // namespace velk::rules
