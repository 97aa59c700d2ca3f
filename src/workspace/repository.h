// The repository: the one in-memory copy of the workspace state, guarded by
// one mutex and written whole to <data directory>/workspace.json after every
// change. Writers follow one pattern: lock, change, saveLocked, and on a
// failed save put the previous values back before unlocking, so memory never
// holds a change the file does not.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "domain/records.h"
#include "workspace/change_channel.h"
#include "workspace/records.h"

namespace velk::workspace {

// At most this many task events are kept per workspace.
inline constexpr std::size_t maxTaskEvents = 256;

// The empty workspace of an owner seen for the first time.
workspace newUserWorkspace();

// True for the owner keys that share the top-level workspace.
bool topLevelOwner(std::string_view owner);

class repository {
 public:
  // Access to everything the mutex guards; holds the mutex while it lives.
  class Locked {
   public:
    diskState& state() { return repo_->state_; }
    // The owner's workspace; a missing per-account one is created in memory.
    workspace& workspaceLocked(std::string_view owner);
    // Writes the state; on success closes the change channel and opens a new one.
    Status saveLocked();
    // Bumps version and updatedAt, stores the task and appends its event to
    // the owner's log (trimmed to the newest 256). Saves nothing.
    storedTask recordTask(const std::string& id, storedTask task);

    // Passwords by "<owner key>/<connection identifier>"; never saved.
    std::map<std::string, std::string>& credentials() { return repo_->credentials_; }
    std::set<std::string>& activeUploads() { return repo_->activeUploads_; }
    bool& maintenance() { return repo_->maintenance_; }
    bool& draining() { return repo_->draining_; }
    // The current change channel; it closes at the next successful save.
    ChangeChannelPtr updates() const { return repo_->updates_; }

   private:
    friend class repository;
    explicit Locked(repository& repo) : lock_(repo.mu_), repo_(&repo) {}
    std::unique_lock<std::mutex> lock_;
    repository* repo_;
  };

  Locked lock() { return Locked(*this); }

  // Runs `change` on a copy of the stored task under the mutex, records it
  // and saves; a failed save restores the task and the owner's event log.
  // `change` must not call back into the repository nor change the owner.
  // The task must exist.
  Status taskUpdate(const std::string& id, const std::function<void(storedTask&)>& change);

  struct ConnectionLookup {
    domain::Connection connection;
    std::string password;
    bool found = false;
  };
  ConnectionLookup connection(std::string_view owner, std::string_view id);
  // The owner's stored rule set; an empty record when it has none of that id.
  std::pair<domain::RuleSet, bool> rule(std::string_view owner, std::string_view id);

  // The channel to wait on for the next change (read under the mutex).
  ChangeChannelPtr updates();

  const std::string& dir() const { return dir_; }
  std::string workspaceFile() const { return dir_ + "/workspace.json"; }

 private:
  friend Result<std::unique_ptr<repository>> openRepository(const std::string& dir);
  explicit repository(std::string dir);

  std::mutex mu_;
  diskState state_;
  std::string dir_;
  ChangeChannelPtr updates_;
  std::map<std::string, std::string> credentials_;
  std::set<std::string> activeUploads_;
  bool maintenance_ = false;
  bool draining_ = false;
};

// Creates the data directory with files/, plans/ and snapshots/, loads
// workspace.json (a missing file gives the empty state), ends the tasks that
// were unfinished at the last stop and saves the file.
Result<std::unique_ptr<repository>> openRepository(const std::string& dir);

// Sets plainRuleNames once the stored rule names carry no version suffix.
void normalizeRuleNames(diskState& state);

}  // namespace velk::workspace
