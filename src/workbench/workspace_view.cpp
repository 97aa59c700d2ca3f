#include "base/record.h"
#include "workbench/builtin_rule_sets.h"
#include "workbench/respond.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

struct workspaceView {
  std::vector<domain::Connection> connections;
  std::vector<domain::SyncRecord> history;
  identityView identity;
  std::vector<domain::RuleSet> ruleSets;
};
BOOST_DESCRIBE_STRUCT(workspaceView, (), (connections, history, identity, ruleSets))

}  // namespace

void Server::workspace(http::ResponseWriter& w, const identity& id) {
  workspaceView view;
  std::vector<domain::RuleSet> stored;
  {
    workspace::repository::Locked locked = store->lock();
    const workspace::workspace& ws = locked.workspaceLocked(id.owner);
    view.connections.reserve(ws.connections.size());
    for (const auto& [key, connection] : ws.connections) view.connections.push_back(connection);
    for (const auto& [key, rule] : ws.rules) {
      if (!key.starts_with("built-in-")) stored.push_back(rule);
    }
    view.history = ws.history;
  }
  // Built outside the repository mutex: the first call computes them.
  view.ruleSets = BuiltInRuleSets();
  view.ruleSets.insert(view.ruleSets.end(), std::make_move_iterator(stored.begin()),
                       std::make_move_iterator(stored.end()));
  view.identity = publicForm(id);
  respond(w, 200, view);
}

}  // namespace velk::workbench
