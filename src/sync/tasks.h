// The task service: every long operation runs as a task, submitted once
// (a resent submission finds the task it made), worked on by one worker
// thread under a deadline, reporting progress into the stored task, and
// stoppable by its owner. The bodies that do the work are handed in by kind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/record.h"
#include "domain/records.h"
#include "domain/sync_kind.h"
#include "sync/workflows.h"
#include "workspace/records.h"
#include "workspace/repository.h"

namespace velk::sync {

// The refusals of the task routes; the HTTP front maps each to its status
// and code, and answers not found and store failed of its other routes with
// the last two as well.
inline constexpr ErrorTag errInvalidTask{"invalid task"};
inline constexpr ErrorTag errForbiddenPublish{"publishing not allowed"};
inline constexpr ErrorTag errInvalidStructureSelection{"structure selection"};
inline constexpr ErrorTag errForbiddenUpdateTask{"update task not allowed"};
inline constexpr ErrorTag errInvalidRequestID{"invalid request id"};
inline constexpr ErrorTag errMaintenance{"maintenance"};
inline constexpr ErrorTag errRequestConflict{"request conflict"};
inline constexpr ErrorTag errInvalidPlan{"invalid plan"};
inline constexpr ErrorTag errPlanAlreadyAccepted{"plan already accepted"};
inline constexpr ErrorTag errTaskStoreFailed{"task store failed"};
inline constexpr ErrorTag errTaskNotFound{"task not found"};

// The seven kinds, and whether a status is final.
using workspace::TaskKind;
inline constexpr std::string_view taskKinds[] = {nameOf(TaskKind::compareStructure), nameOf(TaskKind::compareData),
                                                 nameOf(TaskKind::applyPlan),        nameOf(TaskKind::verifyPlan),
                                                 nameOf(TaskKind::exportPackage),    nameOf(TaskKind::validatePackage),
                                                 nameOf(TaskKind::downloadUpdate)};
using workspace::knownKind;
using workspace::terminal;
// A status as an answer gives it.
bool terminal(std::string_view status);

// The body of POST /api/v1/tasks. Its member order and omission rules also
// shape the request fingerprint.
struct taskRequest {
  std::string requestId;
  Decoded<TaskKind> kind;
  Decoded<domain::SyncKind> syncKind;
  std::string name;
  std::string description;
  std::string uploadId;
  std::string snapshotId;
  std::string planId;
  std::string originalTaskId;
  domain::Scope source;
  domain::Scope target;
  std::optional<std::vector<std::string>> tables;  // null when the client sent none
  std::map<std::string, Decoded<domain::WriteMode>> writeModes;
  std::map<std::string, bool> preserveLocalFields;
  std::map<std::string, std::vector<std::string>> structureColumns;
  std::optional<domain::RuleSet> rule;
  std::optional<domain::RuleSet> fallback;  // read by no body; it still counts in the fingerprint
};
BOOST_DESCRIBE_STRUCT(taskRequest, (),
                      (requestId, kind, syncKind, name, description, uploadId, snapshotId, planId, originalTaskId,
                       source, target, tables, writeModes, preserveLocalFields, structureColumns, rule, fallback))

// SHA-256 (lower-case hex) of the request's compact JSON with an empty requestId.
std::string requestFingerprint(taskRequest request);

// Who submits: user name, role and owner key.
struct taskCaller {
  std::string username;
  std::string role;
  std::string owner;
};

class TaskService;

// What a body knows of its task, and its way to report progress.
struct job {
  TaskService* service = nullptr;
  std::string taskId;
  std::string owner;
  std::string actor;

  // Records phase, current object ("" for none) and step counts into the
  // task, shown at once; written to the workspace file at most every
  // TaskSettings::progressSaves or with the task's next other change. Never
  // changes its status. A failed save is ignored.
  void progress(std::string_view phase, std::string_view current, std::int64_t completed, std::int64_t total) const;
};

// What a body gives back: a value (the task result, already in the standard
// JSON form) and/or an error (the task message).
struct taskOutcome {
  std::optional<std::string> result;
  // The status of an apply's receipt, which the final status follows.
  std::optional<domain::ReceiptStatus> receiptStatus;
  // A compare's plan: its result is kept in a file beside the plan, not in
  // the workspace file, for as long as the task is kept.
  std::string planId;
  // The result file is written already (beside the plan, at the same time),
  // with this outcome.
  std::optional<Status> resultWritten;
  std::optional<Error> error;
};

// Where a compare's result file goes, relative to the data folder.
std::string planResultPath(std::string_view planId);

template <class T>
taskOutcome resultOutcome(const T& value) {
  taskOutcome out;
  out.result.emplace();
  json::appendJSON(*out.result, value);
  return out;
}
taskOutcome receiptOutcome(const domain::SyncRecord& receipt);
taskOutcome failedOutcome(Error err);

// A failure of a database call inside a body: the user's sentence of the
// database layer, with the failure kept as the cause, so that a stop that
// cut the call short still ends the task "cancelled". With a context
// ("表名") the sentence reads "context: sentence".
Error databaseFailure(const Error& err, std::string_view context = {});

// The file in plans/ that holds the result of the compare that made the
// plan: "<plan id>.result.json" (lower case).
std::string planResultName(std::string_view planId);
// The plan identifier of such a name; empty for any other name.
std::string_view planOfResultName(std::string_view name);

struct TaskSettings {
  TaskBodies bodies = workflowBodies();
  std::chrono::milliseconds deadline = std::chrono::minutes(45);
  // Progress is written to the workspace file at most this often; every
  // other change of a task is written at once and carries it.
  std::chrono::milliseconds progressSaves = std::chrono::milliseconds(250);
  // The event stream: heartbeat period and the limit of one write.
  std::chrono::milliseconds heartbeat = std::chrono::seconds(10);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(8);
  // Runs on a worker's thread before its first step; lets a test hold a
  // worker back.
  std::function<void(const std::string& taskId)> beforeWork;
};

// GET /api/v1/tasks.
struct taskList {
  std::uint64_t eventId = 0;
  std::vector<workspace::Task> tasks;
};
BOOST_DESCRIBE_STRUCT(taskList, (), (eventId, tasks))

class TaskService {
 public:
  TaskService(workspace::Repository& store, TaskSettings settings);
  // Stops the running tasks and waits for their workers, which then record
  // nothing more: the next start ends their tasks as it ends every task
  // that was unfinished when the program stopped.
  ~TaskService();
  TaskService(const TaskService&) = delete;
  TaskService& operator=(const TaskService&) = delete;

  // Accepts a submission (or finds the task it made before) and starts its
  // worker; the task as it stands.
  Result<workspace::Task> Submit(const taskCaller& caller, taskRequest request);
  // The owner's tasks without results and the owner's event counter.
  taskList List(std::string_view owner);
  // The owner's task with its result; errTaskNotFound for any other.
  Result<workspace::Task> Get(std::string_view owner, std::string_view id);
  // Get's task as its JSON text. A result file is copied through token by
  // token: a compare's result can be far larger as a tree than as text.
  Result<std::string> GetText(std::string_view owner, std::string_view id);
  bool Owns(std::string_view owner, std::string_view id);
  // Asks an unfinished task to stop; a finished one stays as it is.
  Result<workspace::Task> Stop(std::string_view owner, std::string_view id);

  void progress(const std::string& id, std::string_view phase, std::string_view current, std::int64_t completed,
                std::int64_t total);

  workspace::Repository& store() { return store_; }
  const TaskSettings& settings() const { return settings_; }

 private:
  void start(const workspace::storedTask& task, taskRequest request);
  void work(std::string id, Context ctx, job j, taskRequest request);
  // The body's outcome as the final change of the task.
  void finish(const std::string& id, taskOutcome outcome);
  Result<workspace::Task> withResult(workspace::storedTask task);
  // Joins the workers that have ended; mu_ held.
  void reapLocked();

  workspace::Repository& store_;
  TaskSettings settings_;
  // Guards the cancel table and the workers; never held with the
  // repository's mutex.
  std::mutex mu_;
  std::map<std::string, Context> jobs_;
  std::map<std::string, std::thread> workers_;
  std::vector<std::string> ended_;
  // The result files this service wrote, as they were then: such a file
  // holds the encoder's own text and can be served as it is.
  std::map<std::string, FileIdentity> writtenResults_;
  std::atomic<bool> closing_{false};
};

}  // namespace velk::sync

template <>
struct velk::json::RecordRules<velk::sync::taskRequest> {
  static constexpr MemberRule rules[] = {
      {"name", Omit::whenEmpty},
      {"description", Omit::whenEmpty},
      {"uploadId", Omit::whenEmpty},
      {"snapshotId", Omit::whenEmpty},
      {"planId", Omit::whenEmpty},
      {"originalTaskId", Omit::whenEmpty},
      {"writeModes", Omit::whenEmpty},
      {"preserveLocalFields", Omit::whenEmpty},
      {"structureColumns", Omit::whenEmpty},
      {"rule", Omit::whenEmpty},
      {"fallback", Omit::whenEmpty},
  };
};
