// The workflows that tasks run are not built yet: every kind has a body
// that ends its task "failed" with a message saying so, until the
// workflow's own body takes its place here.
#include "sync/tasks.h"

namespace velk::sync {

TaskBodies workflowBodies() {
  TaskBodies bodies;
  for (std::string_view kind : taskKinds) {
    bodies.emplace(std::string(kind), [](const Context&, const job&, const taskRequest&) {
      return failedOutcome(Error(std::string(noWorkflowMessage)));
    });
  }
  return bodies;
}

}  // namespace velk::sync
