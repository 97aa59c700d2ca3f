// The workflows that tasks run, by kind. "download_update" belongs to the
// self-update and is added by the workbench.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/context.h"

namespace velk::sync {

// tasks.h, whose settings start from these bodies, defines the three.
struct job;
struct taskOutcome;
struct taskRequest;

// A body runs once per task on the worker's thread with the task's
// deadline context, its job and a copy of the request.
using TaskBody = std::function<taskOutcome(const Context&, const job&, const taskRequest&)>;
using TaskBodies = std::map<std::string, TaskBody, std::less<>>;

// The bodies of the workflows, by kind.
TaskBodies workflowBodies();

}  // namespace velk::sync
