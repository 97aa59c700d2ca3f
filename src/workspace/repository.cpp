/*
 * Keeps the workspace state in memory behind one mutex and writes it whole to disk. Public methods
 * take the mutex and then use the Locked-suffixed helpers, which do not lock again. A task change
 * goes through recordLocked, which updates the task and its owner's event log, and then usually
 * through saveLocked, which writes the file and wakes the waiters. Writers copy the old values
 * before changing anything, because a failed save has to be undone from those copies. Passwords,
 * uploads in progress and the two mode flags live beside the state and are not written.
 */
#include "workspace/repository.h"

#include <optional>

#include "base/files.h"
#include "base/ids.h"
#include "base/record.h"
#include "base/unicode.h"
#include "domain/engine.h"
#include "workspace/messages.h"

namespace velk::workspace {

namespace {

// The event log is null while there are none.
void normalizeEvents(Workspace& ws) {
  // Afterwards a log that is present holds at least one event, the same shape recordLocked
  // produces.
  if (ws.events && ws.events->empty()) ws.events.reset();
}

}  // namespace

Workspace newUserWorkspace() { return Workspace{}; }

bool topLevelOwner(std::string_view owner) { return owner == "local" || owner == "operator"; }

// Engines are compared as engineFromName reads them, not as text. The connection string plays no
// part, so two connections that differ only there count as the same endpoint.
bool sameCredentialsEndpoint(const domain::Connection& a, const domain::Connection& b) {
  return a.port == b.port && a.username == b.username &&
         domain::engineFromName(a.engine) == domain::engineFromName(b.engine) && a.mode == b.mode &&
         equalFoldSimple(a.host, b.host);
}

// Owner "local" and connection "c1" give "local/c1", 5 + 1 + 2 = 8 bytes reserved.
std::string credentialKey(std::string_view owner, std::string_view connectionId) {
  std::string key;
  key.reserve(owner.size() + 1 + connectionId.size());
  key.append(owner).push_back('/');
  key.append(connectionId);
  return key;
}

Repository::Repository(std::string dir) : dir_(std::move(dir)), updates_(std::make_shared<ChangeChannel>()) {}

// The state is itself the top-level workspace, so those owners get it directly. For others the
// reference points into a std::map and survives later insertions, which lets callers keep it
// across a save. An entry created here stays in memory until the next save.
Workspace& Repository::workspaceLocked(std::string_view owner) {
  if (topLevelOwner(owner)) return state_;
  auto it = state_.users.find(std::string(owner));
  if (it == state_.users.end()) it = state_.users.emplace(std::string(owner), newUserWorkspace()).first;
  return it->second;
}

// The flag, the time and the wake-up follow only a successful write. After a failure unsaved
// progress is still marked as such and nobody is woken for a change about to be undone.
Status Repository::saveLocked() {
  if (auto st = writeJSONFile(workspaceFile(), json::encodeRecord(state_), dir_); !st) return st;
  unsavedProgress_ = false;
  lastSave_ = SteadyClock::now();
  wakeLocked();
  return {};
}

// Waiters hold their own shared pointer to the old channel, so replacing it here does not destroy
// it under them.
void Repository::wakeLocked() {
  updates_->close();
  updates_ = std::make_shared<ChangeChannel>();
}

storedTask Repository::recordLocked(const std::string& id, storedTask task) {
  task.version += 1;
  task.updatedAt = now();
  state_.tasks[id] = task;

  Workspace& ws = workspaceLocked(task.owner);
  // Event numbers count per workspace, so owners sharing the top-level workspace share one
  // sequence.
  ws.eventId += 1;
  taskEvent event{ws.eventId, task.owner, static_cast<const Task&>(task)};
  // The cast above already cut the event down to the public Task part; dropping the result keeps
  // up to 256 log entries from each repeating it.
  event.task.result.reset();
  if (!ws.events) ws.events.emplace();
  ws.events->push_back(std::move(event));
  if (ws.events->size() > maxTaskEvents) {
    // With 257 events first points at index 1, so the oldest one goes. A longer log is cut to the
    // newest 256 in one step.
    auto first = ws.events->end() - static_cast<std::ptrdiff_t>(maxTaskEvents);
    std::vector<taskEvent> kept(std::make_move_iterator(first), std::make_move_iterator(ws.events->end()));
    ws.events = std::move(kept);
  }
  return task;
}

Result<storedTask> Repository::recordAndSaveLocked(const std::string& id, storedTask task) {
  std::optional<storedTask> previous;
  if (auto it = state_.tasks.find(id); it != state_.tasks.end()) previous = it->second;
  // Must be asked before workspaceLocked runs, since that call would create the missing workspace
  // and hide that it was new.
  const bool hadWorkspace = topLevelOwner(task.owner) || state_.users.contains(task.owner);
  std::optional<std::vector<taskEvent>> previousEvents;
  std::uint64_t previousEventId = 0;
  if (hadWorkspace) {
    const Workspace& before = workspaceLocked(task.owner);
    previousEvents = before.events;
    previousEventId = before.eventId;
  }
  // Copied because task is moved from on the next step and the undo still needs its owner.
  const std::string owner = task.owner;

  storedTask recorded = recordLocked(id, std::move(task));
  if (auto st = saveLocked(); !st) {
    if (previous) {
      state_.tasks[id] = std::move(*previous);
    } else {
      state_.tasks.erase(id);
    }
    // A workspace that exists only because of this call is removed whole, its event and counter
    // with it.
    if (!hadWorkspace) {
      state_.users.erase(owner);
    } else {
      Workspace& ws = workspaceLocked(owner);
      // The whole log is put back, since popping the new event would not bring back one that
      // trimming dropped.
      ws.events = std::move(previousEvents);
      ws.eventId = previousEventId;
    }
    return fail(st.error());
  }
  return recorded;
}

Result<std::unique_ptr<Repository>> openRepository(const std::string& dir) {
  // The empty entry is the data directory itself, ensured before its subdirectories.
  for (const char* sub : {"", "/files", "/plans", "/snapshots"}) {
    if (auto st = ensureDir(dir + sub); !st) return fail(st.error());
  }
  std::unique_ptr<Repository> repo(new Repository(dir));

  auto text = readFile(repo->workspaceFile());
  if (text) {
    // A file that exists but cannot be decoded stops the opening, so the save below does not
    // overwrite it with an empty state.
    auto loaded = json::decodeRecord<diskState>(*text);
    if (!loaded) return fail(loaded.error().wrap(messages::readingWorkspace));
    repo->state_ = std::move(*loaded);
  } else if (!isError(text.error(), errNotFound)) {
    return fail(text.error());
  }

  std::lock_guard lock(repo->mu_);
  diskState& state = repo->state_;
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
      task.status = TaskStatus::failed;
      task.message = messages::restartStoppedTask;
    } else {
      task.status = TaskStatus::verificationRequired;
      task.message = messages::restartLeftVerification;
    }
    // Recorded without saving: the one save below covers all ended tasks, the normalized names and
    // their flag.
    repo->recordLocked(id, std::move(task));
  }

  if (auto st = repo->saveLocked(); !st) return fail(st.error());
  return repo;
}

Repository::ConnectionLookup Repository::connection(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mu_);
  Workspace& ws = workspaceLocked(owner);
  ConnectionLookup out;
  if (auto it = ws.connections.find(std::string(id)); it != ws.connections.end()) {
    out.connection = it->second;
    out.found = true;
  }
  // Looked up apart from the connection, so a password can come back while found is false; found
  // speaks for the connection alone.
  if (auto it = credentials_.find(credentialKey(owner, id)); it != credentials_.end()) {
    out.password = it->second.password;
    out.passwordConnectionString = it->second.connectionString;
  }
  return out;
}

std::pair<domain::RuleSet, bool> Repository::rule(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mu_);
  Workspace& ws = workspaceLocked(owner);
  if (auto it = ws.rules.find(std::string(id)); it != ws.rules.end()) return {it->second, true};
  return {domain::RuleSet{}, false};
}

Workspace Repository::workspaceOf(std::string_view owner) {
  std::lock_guard lock(mu_);
  return workspaceLocked(owner);
}

void Repository::read(const std::function<void(const View&)>& visit) {
  std::lock_guard lock(mu_);
  // The view refers to the live containers, so neither it nor references taken from it may be used
  // after visit returns.
  visit(View{state_, credentials_, activeUploads_, maintenance_, draining_});
}

void Repository::withLock(const std::function<void(Locked&)>& body) {
  std::lock_guard lock(mu_);
  // The mutex is not recursive, so body has to work through this handle instead of the public
  // methods.
  Locked locked(*this);
  body(locked);
}

bool Repository::maintenance() {
  std::lock_guard lock(mu_);
  return maintenance_;
}

bool Repository::draining() {
  std::lock_guard lock(mu_);
  return draining_;
}

// Take the channel before reading the state: a change made in between then closes the channel
// already held, while the reverse order could miss it.
ChangeChannelPtr Repository::updates() {
  std::lock_guard lock(mu_);
  return updates_;
}

Status Repository::saveConnection(std::string_view owner, domain::Connection connection, std::string password,
                                  const std::function<void(const domain::Connection&)>& whileLocked) {
  std::lock_guard lock(mu_);
  Workspace& ws = workspaceLocked(owner);
  const std::string id = connection.id;
  std::optional<domain::Connection> previous;
  if (auto it = ws.connections.find(id); it != ws.connections.end()) previous = it->second;
  ws.connections[id] = std::move(connection);
  if (Status saved = saveLocked(); !saved) {
    if (previous) {
      ws.connections[id] = std::move(*previous);
    } else {
      ws.connections.erase(id);
    }
    return saved;
  }
  const domain::Connection& stored = ws.connections[id];
  const std::string key = credentialKey(owner, id);
  // Dropped before the new password is stored, or the new one would be erased. Moving from port
  // 5000 to 5001 with an empty password leaves none; an unchanged endpoint keeps the old password
  // with the connection string it was stored under.
  if (previous && !sameCredentialsEndpoint(*previous, stored)) credentials_.erase(key);
  if (!password.empty()) credentials_[key] = {std::move(password), stored.connectionString};
  if (whileLocked) whileLocked(stored);
  return {};
}

Result<bool> Repository::deleteConnection(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mu_);
  Workspace& ws = workspaceLocked(owner);
  auto it = ws.connections.find(std::string(id));
  if (it == ws.connections.end()) return false;
  // Moved out before the erase so that a failed save can insert it again; the password below is
  // kept the same way.
  domain::Connection removed = std::move(it->second);
  ws.connections.erase(it);
  const std::string key = credentialKey(owner, id);
  std::optional<StoredPassword> password;
  if (auto p = credentials_.find(key); p != credentials_.end()) {
    password = std::move(p->second);
    credentials_.erase(p);
  }
  if (Status saved = saveLocked(); !saved) {
    ws.connections.emplace(std::string(id), std::move(removed));
    if (password) credentials_.emplace(key, std::move(*password));
    return fail(saved.error());
  }
  return true;
}

void Repository::rememberPassword(std::string_view owner, std::string_view id, std::string password) {
  std::lock_guard lock(mu_);
  Workspace& ws = workspaceLocked(owner);
  auto it = ws.connections.find(std::string(id));
  // Memory only, so nothing is saved. Without a saved connection of that id the password is stored
  // with an empty connection string.
  credentials_[credentialKey(owner, id)] = {std::move(password),
                                            it == ws.connections.end() ? std::string() : it->second.connectionString};
}

void Repository::forgetPassword(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mu_);
  credentials_.erase(credentialKey(owner, id));
}

Status Repository::saveArtifact(const std::string& id, artifactRecord artifact) {
  std::lock_guard lock(mu_);
  std::optional<artifactRecord> previous;
  if (auto it = state_.artifacts.find(id); it != state_.artifacts.end()) previous = it->second;
  state_.artifacts[id] = std::move(artifact);
  if (Status saved = saveLocked(); !saved) {
    if (previous) {
      state_.artifacts[id] = std::move(*previous);
    } else {
      state_.artifacts.erase(id);
    }
    return saved;
  }
  return {};
}

// A set, not a count: marking an id twice still needs one call with false to clear it.
void Repository::markUpload(const std::string& id, bool active) {
  std::lock_guard lock(mu_);
  if (active) {
    activeUploads_.insert(id);
  } else {
    activeUploads_.erase(id);
  }
}

void Repository::setMaintenance(bool on) {
  std::lock_guard lock(mu_);
  // Not part of the saved state, so a newly opened repository starts with it off.
  maintenance_ = on;
}

void Repository::setDraining(bool on) {
  std::lock_guard lock(mu_);
  draining_ = on;
}

Result<storedTask> Repository::recordTask(const std::string& id, storedTask task) {
  std::lock_guard lock(mu_);
  return recordAndSaveLocked(id, std::move(task));
}

Status Repository::taskUpdate(const std::string& id, const std::function<void(storedTask&)>& change) {
  std::lock_guard lock(mu_);
  auto it = state_.tasks.find(id);
  if (it == state_.tasks.end()) return fail(std::string(messages::taskNotFound));
  // Editing a copy leaves the stored task untouched until the change is recorded, even if change
  // throws.
  storedTask edited = it->second;
  change(edited);
  if (auto recorded = recordAndSaveLocked(id, std::move(edited)); !recorded) return fail(recorded.error());
  return {};
}

Status Repository::taskProgress(const std::string& id, const std::function<void(storedTask&)>& change,
                                std::chrono::milliseconds saveEvery) {
  std::lock_guard lock(mu_);
  auto it = state_.tasks.find(id);
  if (it == state_.tasks.end()) return fail(std::string(messages::taskNotFound));
  storedTask edited = it->second;
  change(edited);
  // A whole-file durable write per step would cost more than most steps
  // themselves; after a crash the restart fails the task anyway, so the
  // file may lag behind by the last few steps.
  if (SteadyClock::now() - lastSave_ < saveEvery) {
    recordLocked(id, std::move(edited));
    unsavedProgress_ = true;
    // No save happens on this path, so the waiters must be woken here.
    wakeLocked();
    return {};
  }
  if (auto recorded = recordAndSaveLocked(id, std::move(edited)); !recorded) return fail(recorded.error());
  return {};
}

Status Repository::saveProgress() {
  std::lock_guard lock(mu_);
  // saveLocked clears the flag only on success, so a failed call can be repeated.
  if (!unsavedProgress_) return {};
  return saveLocked();
}

}  // namespace velk::workspace
