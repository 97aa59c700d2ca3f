/*
 * Builds one caller's workspace view from a copy of the stored workspace, taken under the
 * repository's mutex, plus the built-in rule sets.
 */
#include "workbench/workspace_view.h"

#include "rules/builtin_rule_sets.h"

namespace velk::workbench {

WorkspaceView ViewWorkspace(workspace::Repository& store, const identity& caller) {
  WorkspaceView view;
  std::vector<domain::RuleSet> stored;
  {
    const workspace::Workspace ws = store.workspaceOf(caller.owner);
    view.connections.reserve(ws.connections.size());
    for (const auto& [key, connection] : ws.connections) view.connections.push_back(connection);
    for (const auto& [key, rule] : ws.rules) {
      // The map key decides, not the rule's own name: built-in-x is dropped, my-built-in-x is
      // kept.
      if (!key.starts_with("built-in-")) stored.push_back(rule);
    }
    view.history = ws.history;
  }
  // Built outside the repository mutex: the first call computes them.
  view.ruleSets = rules::BuiltInRuleSets();
  view.ruleSets.insert(view.ruleSets.end(), std::make_move_iterator(stored.begin()),
                       std::make_move_iterator(stored.end()));
  view.identity = publicForm(caller);
  return view;
}

}  // namespace velk::workbench
