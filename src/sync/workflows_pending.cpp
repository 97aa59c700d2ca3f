// The workflows that tasks run: compare, apply and verify have their
// bodies; every other kind has one that ends its task "failed" with a
// message saying so, until the workflow's own body takes its place here.
#include "sync/apply.h"
#include "sync/compare.h"
#include "sync/tasks.h"

namespace velk::sync {

TaskBodies workflowBodies() {
  TaskBodies bodies;
  for (std::string_view kind : taskKinds) {
    bodies.emplace(std::string(kind), [](const Context&, const job&, const taskRequest&) {
      return failedOutcome(Error(std::string(noWorkflowMessage)));
    });
  }
  for (std::string_view kind : {"compare_structure", "compare_data"}) {
    bodies[std::string(kind)] = [](const Context& ctx, const job& j, const taskRequest& request) {
      return compare(ctx, j, request);
    };
  }
  bodies["apply_plan"] = [](const Context& ctx, const job& j, const taskRequest& request) {
    return apply(ctx, j, request);
  };
  bodies["verify_plan"] = [](const Context& ctx, const job& j, const taskRequest& request) {
    return verify(ctx, j, request);
  };
  return bodies;
}

}  // namespace velk::sync
