// Stand-in for the migration of stored rule names: a workspace that holds no
// receipt yet has nothing to migrate and is marked done; any other keeps its
// flag off so that the migration still runs on it once it exists.
#include "workbench/state/repository.h"

namespace velk::workbench {

namespace {

bool holdsReceipts(const workspace& ws) {
  return !ws.history.empty();
}

}  // namespace

void normalizeRuleNames(diskState& state) {
  if (state.plainRuleNames) return;
  if (holdsReceipts(state)) return;
  for (const auto& [owner, ws] : state.users) {
    if (holdsReceipts(ws)) return;
  }
  for (const auto& [id, task] : state.tasks) {
    if ((task.kind == "apply_plan" || task.kind == "verify_plan") && task.result) return;
  }
  state.plainRuleNames = true;
}

}  // namespace velk::workbench
