// The repository: the one in-memory copy of the workspace state, guarded by
// one mutex and written whole to <data directory>/workspace.json after every
// change. Every writer below locks, changes, saves and on a failed save puts
// the previous values back before unlocking, so memory never holds a change
// the file does not. The one exception is task progress (taskProgress),
// which may stay unwritten for a short while until the next save carries it.
// Readers get copies or a const view under the mutex.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "domain/records.h"
#include "workspace/change_channel.h"
#include "workspace/records.h"

namespace velk::workspace {

// At most this many task events are kept per workspace.
inline constexpr std::size_t maxTaskEvents = 256;

// The empty workspace of an owner seen for the first time.
Workspace newUserWorkspace();

// True for the owner keys that share the top-level workspace.
bool topLevelOwner(std::string_view owner);

// Where a stored password may be used: the same host (letter case aside),
// port, user name, engine and mode.
bool sameCredentialsEndpoint(const domain::Connection& a, const domain::Connection& b);

// The key of a password: "<owner key>/<connection identifier>".
std::string credentialKey(std::string_view owner, std::string_view connectionId);

class Repository {
 public:
  // A password as given, with the connection string of the saved
  // connection it was given for: it must not travel under weaker TLS.
  struct StoredPassword {
    std::string password;
    std::string connectionString;
  };

  struct ConnectionLookup {
    domain::Connection connection;
    std::string password;
    // The connection string the password was stored under.
    std::string passwordConnectionString;
    bool found = false;
  };

  // What the mutex guards, for reading while it is held.
  struct View {
    const diskState& state;
    // Passwords by credentialKey; never saved.
    const std::map<std::string, StoredPassword>& credentials;
    const std::set<std::string>& activeUploads;
    bool maintenance;
    bool draining;
  };

  // The state while the mutex is held, for a service that checks and
  // changes several tables in one step (a task submission). Nothing done
  // through it may block; a change that is not saved must be undone by the
  // caller before the mutex is released.
  class Locked {
   public:
    diskState& state() { return repo_.state_; }
    bool maintenance() const { return repo_.maintenance_; }
    bool draining() const { return repo_.draining_; }
    void setMaintenance(bool on) { repo_.maintenance_ = on; }
    void setDraining(bool on) { repo_.draining_ = on; }
    // Writes the state as it stands; the caller undoes its change on failure.
    Status save() { return repo_.saveLocked(); }
    // The owner's workspace, made empty on first use.
    Workspace& workspace(std::string_view owner) { return repo_.workspaceLocked(owner); }
    // The channel the next successful save closes.
    const ChangeChannelPtr& updates() const { return repo_.updates_; }
    // recordTask under the mutex held: on a failed save the task, the
    // owner's log and counter are as they were.
    Result<storedTask> recordTask(const std::string& id, storedTask task) {
      return repo_.recordAndSaveLocked(id, std::move(task));
    }

   private:
    friend class Repository;
    explicit Locked(Repository& repo) : repo_(repo) {}
    Repository& repo_;
  };
  // Runs `body` with the mutex held; it must not call back into the
  // repository.
  void withLock(const std::function<void(Locked&)>& body);

  // Readers. Looking up an owner's workspace creates a missing per-account
  // one in memory (saved with the next change), as every owner seen has one.
  ConnectionLookup connection(std::string_view owner, std::string_view id);
  // The owner's stored rule set; an empty record when it has none of that id.
  std::pair<domain::RuleSet, bool> rule(std::string_view owner, std::string_view id);
  Workspace workspaceOf(std::string_view owner);
  // Runs `visit` under the mutex; it must not call back into the repository.
  void read(const std::function<void(const View&)>& visit);
  bool maintenance();
  bool draining();
  // The channel to wait on for the next change (read under the mutex).
  ChangeChannelPtr updates();

  // Stores the connection. A previous one of the same identifier at another
  // endpoint loses its password; a non-empty `password` becomes the stored
  // one, stored under the connection's connection string. `whileLocked`, when given, runs after the save before the
  // mutex is released, so that of two saves the later one also finishes last.
  Status saveConnection(std::string_view owner, domain::Connection connection, std::string password = {},
                        const std::function<void(const domain::Connection&)>& whileLocked = {});
  // Removes the connection and its password; false when there was none.
  Result<bool> deleteConnection(std::string_view owner, std::string_view id);
  // Stores a password under the saved connection's connection string.
  void rememberPassword(std::string_view owner, std::string_view id, std::string password);
  void forgetPassword(std::string_view owner, std::string_view id);
  Status saveArtifact(const std::string& id, artifactRecord artifact);
  // Marks an upload as in progress (before its file exists) or done.
  void markUpload(const std::string& id, bool active);
  void setMaintenance(bool on);
  void setDraining(bool on);

  // Bumps version and updatedAt, stores the task, appends its event to the
  // owner's log (trimmed to the newest 256) and saves; a failed save
  // restores the task and the owner's log. Gives the task as stored.
  Result<storedTask> recordTask(const std::string& id, storedTask task);
  // Runs `change` on a copy of the stored task under the mutex, then
  // records it as recordTask does. `change` must not call back into the
  // repository nor change the owner. The task must exist.
  Status taskUpdate(const std::string& id, const std::function<void(storedTask&)>& change);
  // taskUpdate for a change of progress alone: recorded and announced at
  // once, but written only when the last save of the file is at least
  // `saveEvery` old; otherwise the next save of any kind carries it. Only a
  // save made here can fail, and then it is undone as in taskUpdate.
  Status taskProgress(const std::string& id, const std::function<void(storedTask&)>& change,
                      std::chrono::milliseconds saveEvery);
  // Writes progress that taskProgress left unwritten; nothing when none is.
  Status saveProgress();

  const std::string& dir() const { return dir_; }
  std::string workspaceFile() const { return dir_ + "/workspace.json"; }

 private:
  friend Result<std::unique_ptr<Repository>> openRepository(const std::string& dir);
  explicit Repository(std::string dir);

  // The helpers below expect the mutex held.
  Workspace& workspaceLocked(std::string_view owner);
  // Writes the state; on success wakes the waiters.
  Status saveLocked();
  // Closes the change channel and opens a new one.
  void wakeLocked();
  storedTask recordLocked(const std::string& id, storedTask task);
  // recordLocked and saveLocked, undone when the save fails.
  Result<storedTask> recordAndSaveLocked(const std::string& id, storedTask task);

  std::mutex mu_;
  diskState state_;
  std::string dir_;
  ChangeChannelPtr updates_;
  std::map<std::string, StoredPassword> credentials_;
  std::set<std::string> activeUploads_;
  bool maintenance_ = false;
  bool draining_ = false;
  // Progress recorded in memory since the last successful save.
  bool unsavedProgress_ = false;
  SteadyClock::time_point lastSave_{};
};

// Creates the data directory with files/, plans/ and snapshots/, loads
// workspace.json (a missing file gives the empty state), ends the tasks that
// were unfinished at the last stop and saves the file.
Result<std::unique_ptr<Repository>> openRepository(const std::string& dir);

// Sets plainRuleNames once the stored rule names carry no version suffix.
void normalizeRuleNames(diskState& state);

}  // namespace velk::workspace
