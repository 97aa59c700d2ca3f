/*
 * Turns a precision issue into its sentence, worded around the target type when there is one and
 * around the source type otherwise.
 */
#include "rules/decimal_precision_issue.h"

#include "rules/messages.h"

namespace velk::rules {

std::string precisionIssueText(const DecimalPrecisionIssue& issue) {
  if (!issue.TargetType.empty())
    return messages::targetOutOfRange(issue.Column, issue.TargetType, domain::engineName(issue.TargetEngine),
                                      issue.Reason);
  return messages::columnWithType(issue.Column, issue.SourceType) + issue.Reason;
}

}  // namespace velk::rules
