// Removes the version suffix "（v<digits>）" that older builds appended to
// the rule-set names stored in receipts. Runs once per workspace file:
// normalizeRuleNames (declared with the repository) sets plainRuleNames.
#pragma once

#include <string>
#include <string_view>

#include "workspace/records.h"
#include "workspace/repository.h"

namespace velk::workspace {

// The name without a trailing "（v<digits>）"; other names unchanged.
std::string_view withoutVersionSuffix(std::string_view name);

// The history receipts and the tasks of the event log of one workspace.
void normalizeWorkspaceRuleNames(Workspace& ws);

// The ruleName of an apply or verify task's result object; true when it
// changed (the result is then re-encoded with its members in key order).
bool normalizeTaskRuleName(Task& task);

}  // namespace velk::workspace
