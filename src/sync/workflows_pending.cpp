// The workflows that tasks run are not built yet: every kind has a body
// that ends its task "failed" with a message saying so, until the
// workflow's own body takes its place here.
#include "sync/package_tasks.h"
#include "sync/tasks.h"

namespace velk::sync {

TaskBodies workflowBodies() {
  TaskBodies bodies;
  for (std::string_view kind : taskKinds) {
    if (kind == "validate_package") continue;
    bodies.emplace(std::string(kind), [](const Context&, const job&, const taskRequest&) {
      return failedOutcome(Error(std::string(noWorkflowMessage)));
    });
  }
  bodies.emplace("validate_package", validatePackage);
  return bodies;
}

}  // namespace velk::sync
