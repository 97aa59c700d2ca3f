#include "sync/workflows.h"

#include "sync/apply.h"
#include "sync/compare.h"
#include "sync/package_tasks.h"
#include "sync/tasks.h"

namespace velk::sync {

TaskBodies workflowBodies() {
  TaskBodies bodies;
  for (std::string_view kind : {"compare_structure", "compare_data"}) {
    bodies.emplace(std::string(kind), [](const Context& ctx, const job& j, const taskRequest& request) {
      return compare(ctx, j, request);
    });
  }
  bodies.emplace("apply_plan",
                 [](const Context& ctx, const job& j, const taskRequest& request) { return apply(ctx, j, request); });
  bodies.emplace("verify_plan",
                 [](const Context& ctx, const job& j, const taskRequest& request) { return verify(ctx, j, request); });
  bodies.emplace("export_package", exportPackage);
  bodies.emplace("validate_package", validatePackage);
  return bodies;
}

}  // namespace velk::sync
