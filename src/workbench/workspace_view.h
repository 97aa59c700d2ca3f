// The workspace view: the caller's connections, history and rule sets.
#pragma once

#include <vector>

#include <boost/describe/class.hpp>

#include "domain/records.h"
#include "workbench/identity.h"
#include "workspace/repository.h"

namespace velk::workbench {

struct WorkspaceView {
  std::vector<domain::Connection> connections;
  std::vector<domain::SyncRecord> history;
  identityView identity;
  std::vector<domain::RuleSet> ruleSets;
};
BOOST_DESCRIBE_STRUCT(WorkspaceView, (), (connections, history, identity, ruleSets))

// The built-in rule sets come first, then the caller's stored ones except
// those named like a built-in one.
WorkspaceView ViewWorkspace(workspace::Repository& store, const identity& caller);

}  // namespace velk::workbench
