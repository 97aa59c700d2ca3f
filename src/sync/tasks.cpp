/*
 * Takes a submission from its checks to a stored final status. Submit records the task and its
 * lookup entries under the repository mutex, then start gives it a context and a thread; work runs
 * the body registered for the kind, and finish stores the outcome, with a compare's result going
 * to a file beside its plan. Stop and the destructor reach a running body through the contexts in
 * jobs_. The repository's mutex guards the tasks, while mu_ guards the contexts, the threads and
 * the identities of written result files. The two are taken one after the other, never nested.
 */
#include "sync/tasks.h"

#include <cstdio>
#include <exception>

#include <unistd.h>

#include "base/codec.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/unicode.h"
#include "database/failures.h"
#include "sync/messages.h"
#include "sync/plan_file.h"

namespace velk::sync {

namespace {

using workspace::storedTask;
using workspace::Task;
using workspace::TaskStatus;

constexpr std::string_view resultSuffix = ".result.json";

bool publishingKind(TaskKind kind) { return kind == TaskKind::applyPlan || kind == TaskKind::verifyPlan; }

// Puts the owner in front, so that equal request or plan identifiers of two owners stay separate
// entries.
std::string ownedKey(std::string_view owner, std::string_view name) {
  std::string key;
  key.reserve(owner.size() + 1 + name.size());
  key.append(owner).push_back('/');
  key.append(name);
  return key;
}

Error refusal(const ErrorTag& tag, std::string_view message) { return Error(tag, std::string(message)); }

// Slices off the members that storedTask adds to Task, so they do not reach an answer.
Task publicTask(const storedTask& task) { return static_cast<const Task&>(task); }

// What a submission found under the repository mutex.
struct accepted {
  // Either refused is set, or task holds the new or earlier task; created tells the two apart and
  // decides whether a worker starts.
  std::optional<Error> refused;
  storedTask task;
  bool created = false;
};

// The final status of a task that is not final yet, with its phase.
std::pair<TaskStatus, std::string_view> finalStatus(const storedTask& task, const taskOutcome& out) {
  // Pending entries outrank the outcome: even a stopped or failed task must then be verified.
  if (!task.pending.empty()) return {TaskStatus::verificationRequired, messages::phaseAwaitingVerification};
  if (out.error) {
    if (isError(*out.error, errCancelled)) return {TaskStatus::cancelled, messages::phaseStopped};
    return {TaskStatus::failed, messages::phaseFailed};
  }
  // Only reached without an error. A receipt can still lower the result, for example to
  // partiallyApplied; a receipt status not listed here counts as succeeded.
  if (task.kind == TaskKind::applyPlan && out.receiptStatus) {
    switch (*out.receiptStatus) {
      case domain::ReceiptStatus::partial: return {TaskStatus::partiallyApplied, messages::phasePartiallyDone};
      case domain::ReceiptStatus::cancelled: return {TaskStatus::cancelled, messages::phaseStopped};
      case domain::ReceiptStatus::failed: return {TaskStatus::failed, messages::phaseFailed};
      default: break;
    }
  }
  return {TaskStatus::succeeded, messages::phaseDone};
}

// A body that throws has a fault, not an answer: its task fails and the
// process goes on serving the others. The cause is for the operator.
taskOutcome runBody(const TaskBody& body, const Context& ctx, const job& j, const taskRequest& request,
                    std::string_view kind) {
  // The kind is a view with no promised terminating zero, so it is printed with an explicit
  // length.
  auto report = [&](const char* cause) {
    std::fprintf(stderr, "velk: task %s (%.*s) failed with an exception: %s\n", j.taskId.c_str(),
                 static_cast<int>(kind.size()), kind.data(), cause);
    std::fflush(stderr);
  };
  try {
    return body(ctx, j, request);
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  return failedOutcome(Error(std::string(messages::taskFault)));
}

}  // namespace

bool terminal(std::string_view status) { return terminal(fromName<TaskStatus>(status)); }

// Takes the request by value, so clearing the id leaves the caller's copy alone. Without the id,
// the same work sent under a new request id has the same fingerprint, which the accepted-plan
// lookup in Submit relies on.
std::string requestFingerprint(taskRequest request) {
  request.requestId.clear();
  return sha256Hex(json::encodeRecord(request));
}

void job::progress(std::string_view phase, std::string_view current, std::int64_t completed, std::int64_t total) const {
  if (service != nullptr) service->progress(taskId, phase, current, completed, total);
}

// Carries the receipt twice: as the JSON result for the client, and as a status for finalStatus,
// which does not read the JSON.
taskOutcome receiptOutcome(const domain::SyncRecord& receipt) {
  taskOutcome out = resultOutcome(receipt);
  out.receiptStatus = receipt.status.value();
  return out;
}

taskOutcome failedOutcome(Error err) {
  taskOutcome out;
  out.error = std::move(err);
  return out;
}

Error databaseFailure(const Error& err, std::string_view context) {
  std::string sentence = database::dbFailure(err);
  if (!context.empty()) sentence = std::string(context) + ": " + sentence;
  // The wrapped cause is what finalStatus tests for errCancelled; a plain sentence would turn a
  // stopped task into a failed one.
  return Error::wrapped(std::move(sentence), err);
}

std::string planResultName(std::string_view planId) { return toLowerASCII(planId) + std::string(resultSuffix); }

std::string planResultPath(std::string_view planId) { return "plans/" + planResultName(planId); }

std::string_view planOfResultName(std::string_view name) {
  // The suffix has 12 characters, so only a name of 44 characters can match: 32 for the identifier
  // and the rest fixed.
  if (name.size() != 32 + resultSuffix.size() || !name.ends_with(resultSuffix)) return {};
  std::string_view id = name.substr(0, 32);
  return validID(id) ? id : std::string_view();
}

TaskService::TaskService(workspace::Repository& store, TaskSettings settings)
    : store_(store), settings_(std::move(settings)) {}

TaskService::~TaskService() {
  // Set before the contexts are cancelled, so that a body ended by this shutdown finds closing_ in
  // finish and is not stored as cancelled.
  closing_ = true;
  std::map<std::string, std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, ctx] : jobs_) ctx.cancel();
    // The threads are moved out and joined after the lock is released, because work needs mu_ for
    // its last step and a join under the lock would never return.
    workers.swap(workers_);
    ended_.clear();
  }
  for (auto& [id, worker] : workers) worker.join();
  // The next start finds the steps as far as they went; a failed save
  // leaves it the older ones.
  (void)store_.saveProgress();
}

// Checks that need only the request and the caller come first. The rest runs in one hold of the
// repository mutex, so two equal submissions arriving together cannot both create a task.
Result<Task> TaskService::Submit(const taskCaller& caller, taskRequest request) {
  if (!knownKind(request.kind)) return fail(refusal(errInvalidTask, messages::taskKindUnsupported));
  if (publishingKind(request.kind) && caller.role != "admin" && caller.role != "operator") {
    return fail(refusal(errForbiddenPublish, messages::publishForbidden));
  }
  if (!request.structureColumns.empty() && request.kind != TaskKind::applyPlan) {
    return fail(refusal(errInvalidStructureSelection, messages::structureColumnsApplyOnly));
  }
  if (request.kind == TaskKind::downloadUpdate && caller.role != "admin") {
    return fail(refusal(errForbiddenUpdateTask, messages::updatesForAdmins));
  }
  // The length is counted in bytes, from 8 to 128 inclusive.
  if (request.requestId.size() < 8 || request.requestId.size() > 128) {
    return fail(refusal(errInvalidRequestID, messages::requestIdInvalid));
  }
  const std::string requestKey = ownedKey(caller.owner, request.requestId);
  const std::string fingerprint = requestFingerprint(request);
  const bool applying = request.kind == TaskKind::applyPlan;
  // Plan files are named in lower case: one plan is one key, whatever case
  // the client wrote its identifier in.
  const std::string planKey = applying ? ownedKey(caller.owner, toLowerASCII(request.planId)) : std::string();

  accepted outcome;
  store_.withLock([&](workspace::Repository::Locked& locked) {
    workspace::diskState& state = locked.state();
    auto knownTask = [&](const std::string& taskId) {
      auto it = state.tasks.find(taskId);
      if (it == state.tasks.end()) {
        outcome.refused = refusal(errTaskNotFound, messages::taskNotFound);
      } else {
        outcome.task = it->second;
      }
    };

    if (locked.maintenance() || locked.draining()) {
      bool exempt = false;
      // While draining, a verification is still let in if it names the caller's own task that
      // awaits one, so that an uncertain write can be settled. Full maintenance allows no
      // exception.
      if (!locked.maintenance() && request.kind == TaskKind::verifyPlan) {
        auto it = state.tasks.find(request.originalTaskId);
        exempt = it != state.tasks.end() && it->second.owner == caller.owner &&
                 it->second.status == TaskStatus::verificationRequired;
      }
      if (!exempt) {
        outcome.refused = refusal(errMaintenance, messages::preparingUpdate);
        return;
      }
    }
    if (auto it = state.requests.find(requestKey); it != state.requests.end()) {
      // The same request id with other content is a conflict; with the same content it is a resend
      // and gets the task made before.
      if (it->second.fingerprint != fingerprint) {
        outcome.refused = refusal(errRequestConflict, messages::requestChanged);
      } else {
        knownTask(it->second.taskId);
      }
      return;
    }
    if (applying) {
      if (!validID(request.planId)) {
        outcome.refused = refusal(errInvalidPlan, messages::planRequired);
        return;
      }
      // Reached when the request id is new. A plan is applied once: an equal request finds the
      // first task, a differing one is refused.
      if (auto it = state.acceptedPlans.find(planKey); it != state.acceptedPlans.end()) {
        if (it->second.fingerprint != fingerprint) {
          outcome.refused = refusal(errPlanAlreadyAccepted, messages::planAlreadyStarted);
        } else {
          knownTask(it->second.taskId);
        }
        return;
      }
    }

    storedTask task;
    task.id = newID();
    task.kind = request.kind;
    task.actor = caller.username;
    task.status = TaskStatus::queued;
    task.phase = messages::phaseQueued;
    task.createdAt = now();
    task.owner = caller.owner;
    const workspace::submission entry{task.id, fingerprint};
    // Entered before recordTask, so that the save it makes holds the lookup entries together with
    // the task. A task saved without them could be submitted a second time after a restart.
    state.requests[requestKey] = entry;
    if (applying) state.acceptedPlans[planKey] = entry;
    // recordTask puts the task, the log and the counter back when the save
    // fails; the two entries are taken out here.
    const std::string id = task.id;
    // The id was copied beforehand, since task is moved away in this call.
    auto recorded = locked.recordTask(id, std::move(task));
    if (!recorded) {
      state.requests.erase(requestKey);
      if (applying) state.acceptedPlans.erase(planKey);
      outcome.refused = Error::wrapped(errTaskStoreFailed, std::string(messages::taskNotRecorded), recorded.error());
      return;
    }
    outcome.task = std::move(*recorded);
    outcome.created = true;
  });

  if (outcome.refused) return fail(std::move(*outcome.refused));
  // An earlier task is answered with its result, and no second worker is started for it.
  if (!outcome.created) return withResult(std::move(outcome.task));
  // Called after withLock has returned, because start takes mu_. The answer below is the task as
  // recorded, even if the worker has moved on by then.
  start(outcome.task, std::move(request));
  return publicTask(outcome.task);
}

// The deadline runs from here. mu_ is held until both tables have their entry, so even a worker
// that ends at once cannot remove itself before it has been entered.
void TaskService::start(const storedTask& task, taskRequest request) {
  Context ctx = Context().withTimeout(settings_.deadline);
  job j{this, task.id, task.owner, task.actor};
  std::lock_guard lock(mu_);
  reapLocked();
  // Stop and the destructor cancel the task through this copy of the context.
  jobs_[task.id] = ctx;
  workers_.emplace(task.id, std::thread(&TaskService::work, this, task.id, ctx, std::move(j), std::move(request)));
}

void TaskService::work(std::string id, Context ctx, job j, taskRequest request) {
  if (settings_.beforeWork) settings_.beforeWork(id);
  std::string kind;
  Status began = store_.taskUpdate(id, [&](storedTask& t) {
    kind = t.kind.text();
    // A stop may be stored before start has entered the context in jobs_, and then Stop finds
    // nothing to cancel. The worker sees the request here and cancels itself.
    if (t.status == TaskStatus::stopRequested) {
      ctx.cancel();
    } else {
      t.status = TaskStatus::running;
      t.phase = messages::phaseRunning;
    }
  });
  // If the running status could not be stored, neither the body nor finish runs.
  if (began) {
    taskOutcome outcome;
    // A context that has already ended skips the body, and its error becomes the outcome.
    if (auto ended = ctx.err()) {
      outcome.error = std::move(*ended);
    } else if (auto body = settings_.bodies.find(kind); body != settings_.bodies.end() && body->second) {
      outcome = runBody(body->second, ctx, j, request, kind);
    } else {
      outcome.error = Error(std::string(messages::noWorkflow));
    }
    finish(id, std::move(outcome));
  }
  ctx.cancel();
  std::lock_guard lock(mu_);
  jobs_.erase(id);
  // Must stay the last step under mu_: reapLocked joins the threads named in ended_ while holding
  // that mutex.
  ended_.push_back(std::move(id));
}

// Settles where the result lives before touching the task: in a file when the outcome names a
// valid plan, otherwise inline. The file is written outside the repository mutex, and its name
// enters the task only after the write succeeded.
void TaskService::finish(const std::string& id, taskOutcome outcome) {
  if (closing_) return;
  std::optional<json::Value> inlineResult;
  std::string resultFile;
  if (outcome.result) {
    if (!outcome.planId.empty() && validID(outcome.planId)) {
      const std::string name = planResultPath(outcome.planId);
      // A body that has already written the file passes on its status, and the file is not written
      // again.
      Status written = outcome.resultWritten ? std::move(*outcome.resultWritten)
                                             : writeJSONFile(store_.dir() + "/" + name, *outcome.result, store_.dir());
      if (written) {
        resultFile = name;
        // Remembered so that GetText can tell whether the file is still the one written here.
        // Without an identity the file is still served, but by the slower copy.
        if (auto identity = fileIdentity(store_.dir() + "/" + name)) {
          std::lock_guard lock(mu_);
          writtenResults_[name] = *identity;
        }
      } else {
        // A result that cannot be kept is not a success, and a failed
        // compare leaves no plan behind.
        (void)::unlink(planPath(store_.dir(), outcome.planId).c_str());
        // An error from the body itself is kept, as it came first.
        if (!outcome.error) outcome.error = written.error().wrap(messages::saveResultFailed);
      }
    } else if (auto value = json::parse(*outcome.result)) {
      inlineResult = std::move(*value);
    }
  }
  (void)store_.taskUpdate(id, [&](storedTask& t) {
    // A status that is already final stays, with its phase; the message and the result below are
    // still stored.
    if (!terminal(t.status)) {
      auto [status, phase] = finalStatus(t, outcome);
      t.status = status;
      t.phase = phase;
    }
    if (outcome.error) t.message = outcome.error->message();
    t.result = inlineResult;
    t.resultFile = resultFile;
  });
}

// The counter and the tasks are read under one lock, so a stream resumed at eventId continues
// exactly after the state listed here.
taskList TaskService::List(std::string_view owner) {
  taskList out;
  store_.withLock([&](workspace::Repository::Locked& locked) {
    out.eventId = locked.workspace(owner).eventId;
    for (const auto& [id, task] : locked.state().tasks) {
      if (task.owner != owner) continue;
      Task listed = publicTask(task);
      listed.result.reset();
      out.tasks.push_back(std::move(listed));
    }
  });
  return out;
}

bool TaskService::Owns(std::string_view owner, std::string_view id) {
  bool owns = false;
  store_.read([&](const workspace::Repository::View& view) {
    auto it = view.state.tasks.find(std::string(id));
    owns = it != view.state.tasks.end() && it->second.owner == owner;
  });
  return owns;
}

Result<Task> TaskService::Get(std::string_view owner, std::string_view id) {
  std::optional<storedTask> found;
  store_.read([&](const workspace::Repository::View& view) {
    auto it = view.state.tasks.find(std::string(id));
    if (it != view.state.tasks.end() && it->second.owner == owner) found = it->second;
  });
  // A task of another owner gets the same answer as one that does not exist, so its existence is
  // not revealed.
  if (!found) return fail(refusal(errTaskNotFound, messages::taskNotFound));
  return withResult(std::move(*found));
}

// Builds the answer as text: the task is encoded without its result, and the file's JSON is put in
// as the last member. Tasks with no result file are simply encoded.
Result<std::string> TaskService::GetText(std::string_view owner, std::string_view id) {
  std::optional<storedTask> found;
  store_.read([&](const workspace::Repository::View& view) {
    auto it = view.state.tasks.find(std::string(id));
    if (it != view.state.tasks.end() && it->second.owner == owner) found = it->second;
  });
  if (!found) return fail(refusal(errTaskNotFound, messages::taskNotFound));
  if (found->resultFile.empty()) return json::encodeRecord(publicTask(*found));

  const std::string_view name = found->resultFile;
  // The 6 is the length of "plans/". The stored name must have the exact form planResultPath gives
  // before it is used as a path.
  if (!name.starts_with("plans/") || planOfResultName(name.substr(6)).empty()) {
    return fail(Error(errTaskStoreFailed, std::string(messages::readResultFailed)));
  }
  FileIdentity identity;
  auto text = readFile(store_.dir() + "/" + found->resultFile, identity);
  // Cleared so that the encoded record leaves room for the result taken from the file.
  found->result.reset();
  std::string out = json::encodeRecord(publicTask(*found));
  if (!text) {
    // An earlier version pruned results together with their plans.
    if (isError(text.error(), errNotFound)) return out;
    return fail(Error::wrapped(errTaskStoreFailed, std::string(messages::readResultFailed), text.error()));
  }
  // The result is the record's last member.
  out.pop_back();
  // The closing brace is off now and goes back on after the result: {"id":"x"} with a file holding
  // {"a":1} becomes {"id":"x","result":{"a":1}}.
  out.reserve(out.size() + text->size() + 16);
  out.append(",\"result\":");
  bool ours = false;
  {
    std::lock_guard lock(mu_);
    auto it = writtenResults_.find(found->resultFile);
    // The identity comes from the read itself, so a file replaced since it was written does not
    // match and takes the checked path below.
    ours = it != writtenResults_.end() && it->second == identity;
  }
  // The encoder's text reads back as itself, but for the \ufffd it writes
  // for invalid UTF-8, which the reader turns into the character.
  if (ours && text->ends_with("}\n") && text->find("\\ufffd") == std::string::npos) {
    // Leaves out the line feed that ends the file.
    out.append(*text, 0, text->size() - 1);
    out.push_back('}');
    return out;
  }
  // Other files are read as JSON while being copied. If that fails, the half-built text is dropped
  // and the caller gets an error.
  if (Status copied = json::rewrite(*text, out); !copied) {
    return fail(Error::wrapped(errTaskStoreFailed, std::string(messages::readResultFailed), copied.error()));
  }
  out.push_back('}');
  return out;
}

// Loads the result file into the task as a JSON tree; an inline result stays as it is. A missing
// file gives the task without a result, while an unreadable or malformed one is an error.
Result<Task> TaskService::withResult(storedTask task) {
  // Read outside the mutex: a compare's result may be large.
  if (!task.resultFile.empty()) {
    // Only a name of the one form this service writes becomes a path.
    const std::string_view name = task.resultFile;
    if (!name.starts_with("plans/") || planOfResultName(name.substr(6)).empty()) {
      return fail(Error(errTaskStoreFailed, std::string(messages::readResultFailed)));
    }
    auto text = readFile(store_.dir() + "/" + task.resultFile);
    if (text) {
      auto value = json::parse(*text);
      if (!value)
        return fail(Error::wrapped(errTaskStoreFailed, std::string(messages::readResultFailed), value.error()));
      task.result = std::move(*value);
    } else if (!isError(text.error(), errNotFound)) {
      return fail(Error::wrapped(errTaskStoreFailed, std::string(messages::readResultFailed), text.error()));
    }
    // An earlier version pruned results together with their plans.
  }
  return publicTask(task);
}

Result<Task> TaskService::Stop(std::string_view owner, std::string_view id) {
  bool found = false;
  bool finished = false;
  store_.read([&](const workspace::Repository::View& view) {
    auto it = view.state.tasks.find(std::string(id));
    if (it == view.state.tasks.end() || it->second.owner != owner) return;
    found = true;
    finished = terminal(it->second.status);
  });
  if (!found) return fail(refusal(errTaskNotFound, messages::taskNotFound));
  const std::string key(id);
  if (!finished) {
    // The status is tested again because the worker may have finished since the read above. The
    // request is stored before the cancel, so a worker not yet in jobs_ still finds it when it
    // starts.
    Status asked = store_.taskUpdate(key, [](storedTask& t) {
      if (!terminal(t.status)) t.status = TaskStatus::stopRequested;
    });
    if (!asked) return fail(Error::wrapped(errTaskStoreFailed, std::string(messages::saveStopFailed), asked.error()));
    std::lock_guard lock(mu_);
    if (auto it = jobs_.find(key); it != jobs_.end()) it->second.cancel();
  }
  // Read afresh, so the answer may show the stop request or a final status already reached.
  return Get(owner, id);
}

void TaskService::progress(const std::string& id, std::string_view phase, std::string_view current,
                           std::int64_t completed, std::int64_t total) {
  if (closing_) return;
  (void)store_.taskProgress(
      id,
      [&](storedTask& t) {
        t.phase = phase;
        t.current = current;
        t.completed = completed;
        t.total = total;
      },
      settings_.progressSaves);
}

// The joins are short although mu_ is held: a worker enters its id in ended_ as its last step
// under that mutex and needs no lock afterwards. Ended threads stay unjoined until the next start
// or the destructor.
void TaskService::reapLocked() {
  for (const std::string& id : ended_) {
    if (auto it = workers_.find(id); it != workers_.end()) {
      it->second.join();
      workers_.erase(it);
    }
  }
  ended_.clear();
}

}  // namespace velk::sync
