#include "workspace/repository.h"

#include "base/files.h"
#include "base/ids.h"
#include "base/record.h"

namespace velk::workspace {

namespace {

bool unfinished(std::string_view status) {
  return status == "queued" || status == "running" || status == "stop_requested";
}

// The Part's rule for the event log: null while there are none.
void normalizeEvents(workspace& ws) {
  if (ws.events && ws.events->empty()) ws.events.reset();
}

}  // namespace

workspace newUserWorkspace() { return workspace{}; }

bool topLevelOwner(std::string_view owner) { return owner == "local" || owner == "operator"; }

repository::repository(std::string dir) : dir_(std::move(dir)), updates_(std::make_shared<ChangeChannel>()) {}

workspace& repository::Locked::workspaceLocked(std::string_view owner) {
  diskState& st = repo_->state_;
  if (topLevelOwner(owner)) return st;
  auto it = st.users.find(std::string(owner));
  if (it == st.users.end()) it = st.users.emplace(std::string(owner), newUserWorkspace()).first;
  return it->second;
}

Status repository::Locked::saveLocked() {
  if (auto st = writeJSONFile(repo_->workspaceFile(), json::encodeRecord(repo_->state_)); !st) return st;
  repo_->updates_->close();
  repo_->updates_ = std::make_shared<ChangeChannel>();
  return {};
}

storedTask repository::Locked::recordTask(const std::string& id, storedTask task) {
  task.version += 1;
  task.updatedAt = now();
  repo_->state_.tasks[id] = task;

  workspace& ws = workspaceLocked(task.owner);
  ws.eventId += 1;
  taskEvent event{ws.eventId, task.owner, static_cast<const Task&>(task)};
  event.task.result.reset();
  if (!ws.events) ws.events.emplace();
  ws.events->push_back(std::move(event));
  if (ws.events->size() > maxTaskEvents) {
    auto first = ws.events->end() - static_cast<std::ptrdiff_t>(maxTaskEvents);
    std::vector<taskEvent> kept(std::make_move_iterator(first), std::make_move_iterator(ws.events->end()));
    ws.events = std::move(kept);
  }
  return task;
}

Result<std::unique_ptr<repository>> openRepository(const std::string& dir) {
  for (const char* sub : {"", "/files", "/plans", "/snapshots"}) {
    if (auto st = ensureDir(dir + sub); !st) return fail(st.error());
  }
  std::unique_ptr<repository> repo(new repository(dir));

  auto text = readFile(repo->workspaceFile());
  if (text) {
    auto loaded = json::decodeRecord<diskState>(*text);
    if (!loaded) return fail(loaded.error().wrap("读取工作区"));
    repo->state_ = std::move(*loaded);
  } else if (!isError(text.error(), errNotFound)) {
    return fail(text.error());
  }

  repository::Locked locked = repo->lock();
  diskState& state = locked.state();
  normalizeEvents(state);
  for (auto& [owner, ws] : state.users) normalizeEvents(ws);
  normalizeRuleNames(state);

  // Nothing runs after a restart: unfinished tasks end here, and one whose
  // database write may have happened waits for verification instead.
  std::vector<std::string> ended;
  for (const auto& [id, task] : state.tasks) {
    if (unfinished(task.status)) ended.push_back(id);
  }
  for (const std::string& id : ended) {
    storedTask task = state.tasks[id];
    if (task.pending.empty()) {
      task.status = "failed";
      task.message = "服务重启，任务已停止。";
    } else {
      task.status = "verification_required";
      task.message = "服务重启，最后一次数据库变更结果待核验。";
    }
    locked.recordTask(id, std::move(task));
  }

  if (auto st = locked.saveLocked(); !st) return fail(st.error());
  return repo;
}

Status repository::taskUpdate(const std::string& id, const std::function<void(storedTask&)>& change) {
  Locked locked = lock();
  diskState& state = locked.state();
  auto it = state.tasks.find(id);
  if (it == state.tasks.end()) return fail("找不到任务。");
  const storedTask previous = it->second;
  const bool hadWorkspace = topLevelOwner(previous.owner) || state.users.contains(previous.owner);
  const workspace& before = locked.workspaceLocked(previous.owner);
  const auto previousEvents = before.events;
  const std::uint64_t previousEventId = before.eventId;

  storedTask edited = previous;
  change(edited);
  locked.recordTask(id, std::move(edited));

  if (auto st = locked.saveLocked(); !st) {
    state.tasks[id] = previous;
    if (!hadWorkspace) {
      state.users.erase(previous.owner);
    } else {
      workspace& ws = locked.workspaceLocked(previous.owner);
      ws.events = previousEvents;
      ws.eventId = previousEventId;
    }
    return st;
  }
  return {};
}

repository::ConnectionLookup repository::connection(std::string_view owner, std::string_view id) {
  Locked locked = lock();
  workspace& ws = locked.workspaceLocked(owner);
  ConnectionLookup out;
  if (auto it = ws.connections.find(std::string(id)); it != ws.connections.end()) {
    out.connection = it->second;
    out.found = true;
  }
  std::string key = std::string(owner) + "/" + std::string(id);
  if (auto it = credentials_.find(key); it != credentials_.end()) out.password = it->second;
  return out;
}

std::pair<domain::RuleSet, bool> repository::rule(std::string_view owner, std::string_view id) {
  Locked locked = lock();
  workspace& ws = locked.workspaceLocked(owner);
  if (auto it = ws.rules.find(std::string(id)); it != ws.rules.end()) return {it->second, true};
  return {domain::RuleSet{}, false};
}

ChangeChannelPtr repository::updates() {
  Locked locked = lock();
  return locked.updates();
}

}  // namespace velk::workspace
