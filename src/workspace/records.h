// The records of workspace.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/json.h"
#include "base/record.h"
#include "domain/records.h"
#include "workspace/task_kind.h"
#include "workspace/task_status.h"

namespace velk::workspace {

// The unit of background work as the task routes and task events show it.
struct Task {
  std::string id;
  Decoded<TaskKind> kind;
  std::string actor;
  Decoded<TaskStatus> status;
  std::string phase;
  std::string current;
  std::int64_t completed = 0;
  std::int64_t total = 0;
  std::string message;
  std::string createdAt;
  std::string updatedAt;
  std::uint64_t version = 0;
  std::optional<json::Value> result;  // the kind's result; absent until there is one
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (id, kind, actor, status, phase, current, completed, total, message, createdAt, updatedAt,
                       version, result))

// A task as the repository keeps it: who receives its events, the target
// it reserves and the pending apply intent (JSON text). A result too large
// to be rewritten with every change of the workspace lives in a file of its
// own, named relative to the data directory in `resultFile`; `result` is
// then absent.
struct storedTask : Task {
  std::string owner;
  std::string targetKey;
  std::string pending;
  std::string resultFile;
};
BOOST_DESCRIBE_STRUCT(storedTask, (Task), (owner, targetKey, pending, resultFile))

struct taskEvent {
  std::uint64_t id = 0;
  std::string owner;
  Task task;  // without its result
};
BOOST_DESCRIBE_STRUCT(taskEvent, (), (id, owner, task))

struct Workspace {
  std::map<std::string, domain::Connection> connections;
  std::map<std::string, domain::RuleSet> rules;
  std::vector<domain::SyncRecord> history;
  std::optional<std::vector<taskEvent>> events;  // null until the first event
  std::uint64_t eventId = 0;
};
BOOST_DESCRIBE_STRUCT(Workspace, (), (connections, rules, history, events, eventId))

struct artifactRecord {
  std::string name;   // shown for the download
  std::string owner;  // owner key
};
BOOST_DESCRIBE_STRUCT(artifactRecord, (), (name, owner))

struct submission {
  std::string taskId;
  std::string fingerprint;
};
BOOST_DESCRIBE_STRUCT(submission, (), (taskId, fingerprint))

// The whole of workspace.json; the top-level workspace's members come first.
struct diskState : Workspace {
  std::map<std::string, Workspace> users;
  std::map<std::string, artifactRecord> artifacts;
  std::map<std::string, storedTask> tasks;
  std::map<std::string, submission> requests;
  std::map<std::string, submission> acceptedPlans;
  std::uint64_t updateSequence = 0;
  bool plainRuleNames = false;
};
BOOST_DESCRIBE_STRUCT(diskState, (Workspace),
                      (users, artifacts, tasks, requests, acceptedPlans, updateSequence, plainRuleNames))

}  // namespace velk::workspace

template <>
struct velk::json::RecordRules<velk::workspace::Task> {
  static constexpr MemberRule rules[] = {
      {"actor", Omit::whenEmpty},
      {"current", Omit::whenEmpty},
      {"message", Omit::whenEmpty},
      {"result", Omit::whenNone},
  };
};

template <>
struct velk::json::RecordRules<velk::workspace::storedTask> {
  static constexpr MemberRule rules[] = {
      {"targetKey", Omit::whenEmpty},
      {"pending", Omit::whenEmpty},
      {"resultFile", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::workspace::diskState> {
  static constexpr MemberRule rules[] = {
      {"users", Omit::whenEmpty},
      {"updateSequence", Omit::whenEmpty},
  };
};
