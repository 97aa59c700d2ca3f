/*
 * Builds the table from a task kind's name to the function that runs it. The compare, apply and
 * verify bodies pass context, job and request on unchanged; the two package functions are stored
 * directly.
 */
#include "sync/workflows.h"

#include "sync/apply.h"
#include "sync/compare.h"
#include "sync/package_tasks.h"
#include "sync/tasks.h"

namespace velk::sync {

TaskBodies workflowBodies() {
  TaskBodies bodies;
  // emplace keeps the body already stored under a name, so each kind must be added once.
  for (TaskKind kind : {TaskKind::compareStructure, TaskKind::compareData}) {
    bodies.emplace(nameOf(kind), [](const Context& ctx, const job& j, const taskRequest& request) {
      return compare(ctx, j, request);
    });
  }
  bodies.emplace(nameOf(TaskKind::applyPlan),
                 [](const Context& ctx, const job& j, const taskRequest& request) { return apply(ctx, j, request); });
  bodies.emplace(nameOf(TaskKind::verifyPlan),
                 [](const Context& ctx, const job& j, const taskRequest& request) { return verify(ctx, j, request); });
  bodies.emplace(nameOf(TaskKind::exportPackage), exportPackage);
  bodies.emplace(nameOf(TaskKind::validatePackage), validatePackage);
  return bodies;
}

}  // namespace velk::sync
