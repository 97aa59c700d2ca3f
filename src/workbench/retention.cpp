/*
 * Deletes aged files from three folders of the data directory, in passes repeated until the
 * context ends. A pass lists a folder, picks the regular files older than the limit for their
 * name, and hands them to pruneExpired, which checks them against the stored state and unlinks
 * them inside one store.read call. Age only makes a file a candidate; stored tasks, artifacts and
 * active uploads can still keep it.
 */
#include "workbench/retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/json.h"
#include "sync/tasks.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

using std::chrono::hours;

// How old a file of a folder must be before it goes; zero: not considered.
SystemTime::duration ageLimit(std::string_view folder, std::string_view name) {
  // Package files are named by a bare identifier, so every other name in this folder is left
  // alone, temporary JSON names included.
  if (folder == "files") return validID(name) ? hours(24) : SystemTime::duration::zero();
  if (temporaryJSONFile(name)) return hours(24);
  // A compare's result stays while its task names it; one that no task
  // names goes like a plan.
  if (folder == "plans" && !sync::planOfResultName(name).empty()) return hours(48);
  // A 32-character identifier plus the 5 of ".json" makes 37; a file with such a name stays 48
  // hours as a plan and 7 days as a snapshot.
  if (name.size() == 37 && name.ends_with(".json") && validID(name.substr(0, 32))) {
    return folder == "plans" ? hours(48) : hours(7 * 24);
  }
  return SystemTime::duration::zero();
}

SystemTime modified(const struct stat& info) {
  return SystemTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The entry names of an open folder, ascending; false when listing fails.
bool listNames(int folderFd, std::vector<std::string>& names) {
  // closedir also closes the descriptor under the stream, so the listing works on a duplicate and
  // the caller can go on using folderFd for fstatat and unlinkat.
  int copy = ::dup(folderFd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool ok = errno == 0;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return ok;
}

}  // namespace

void MaintainTemporaryFiles(workspace::Repository& store, const Context& ctx) {
  auto next = SteadyClock::now();
  while (!ctx.done()) {
    pruneTemporaryFiles(store, ctx, currentTime());
    // A ticker: a slow pass does not shift the later ones, missed ticks are dropped.
    const auto now = SteadyClock::now();
    // With a 30-minute period, a pass of 70 minutes moves next past 30 and 60 to 90, so the wait
    // is 20 minutes.
    do next += maintenancePeriod;
    while (next <= now);
    if (ctx.waitFor(next - now)) return;
  }
}

void pruneTemporaryFiles(workspace::Repository& store, const Context& ctx, SystemTime now) {
  for (std::string_view folder : {"plans", "snapshots", "files"}) {
    if (ctx.done()) return;
    const std::string path = store.dir() + "/" + std::string(folder);
    // O_NOFOLLOW: a symbolic link in place of the folder is not visited.
    Folder dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd() < 0) continue;
    std::vector<std::string> names;
    if (!listNames(dir.fd(), names)) continue;

    std::vector<std::string> candidates;
    for (std::string& name : names) {
      if (ctx.done()) return;
      const auto limit = ageLimit(folder, name);
      if (limit == SystemTime::duration::zero()) continue;
      struct stat info{};
      // A link is judged as itself and so fails the regular-file test; a file already gone is
      // skipped too.
      if (::fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
      if (modified(info) < now - limit) candidates.push_back(std::move(name));
    }
    if (!candidates.empty()) pruneExpired(store, ctx, folder, dir.fd(), candidates);
  }
}

void pruneExpired(workspace::Repository& store, const Context& ctx, std::string_view folder, int folderFd,
                  const std::vector<std::string>& candidates) {
  store.read([&](const workspace::Repository::View& view) {
    const workspace::diskState& state = view.state;
    for (const auto& [id, task] : state.tasks) {
      // One unfinished task ends the callback, so nothing in the folder goes in this pass.
      if (!workspace::terminal(task.status)) return;
    }

    std::set<std::string> protectedPlans;
    std::set<std::string_view> keptResults;
    bool plansMayGo = true;
    if (folder == "plans") {
      for (const auto& [id, task] : state.tasks) {
        if (std::string_view file = task.resultFile; file.starts_with("plans/")) keptResults.insert(file.substr(6));
      }
      for (const auto& [id, task] : state.tasks) {
        if (task.pending.empty()) continue;
        auto intent = json::parse(task.pending);
        const json::Value* planId = intent && intent->isObject() ? intent->find("planId") : nullptr;
        // Pending data without a readable plan identifier could mean any plan, so no plan or
        // result goes in this pass, only temporary JSON files.
        if (planId == nullptr || !planId->isString() || !validID(planId->asString())) {
          plansMayGo = false;
          break;
        }
        protectedPlans.insert(planId->asString() + ".json");
      }
    }

    std::size_t removed = 0;
    for (const std::string& name : candidates) {
      if (ctx.done() || removed >= maxRemovalsPerPass) return;
      if (folder == "files" && (state.artifacts.contains(name) || view.activeUploads.contains(name))) continue;
      std::string plan = name;
      // A result is checked under its plan's file name, so a protected plan keeps its result as
      // well.
      if (std::string_view planId = sync::planOfResultName(name); !planId.empty()) plan = std::string(planId) + ".json";
      if (folder == "plans" && !temporaryJSONFile(name) && (!plansMayGo || protectedPlans.contains(plan))) continue;
      if (keptResults.contains(name)) continue;
      // A failed removal is tried again at a later pass; it still counts.
      (void)::unlinkat(folderFd, name.c_str(), 0);
      // When a plan goes, the result named after it goes too, whatever its age, unless a task
      // still names that result.
      if (folder == "plans" && plan == name && validID(name.substr(0, 32))) {
        const std::string result = sync::planResultName(name.substr(0, 32));
        if (!keptResults.contains(result)) (void)::unlinkat(folderFd, result.c_str(), 0);
      }
      ++removed;
    }
  });
}

void markActiveUpload(workspace::Repository& store, const std::string& id, bool active) {
  store.markUpload(id, active);
}

void Server::MaintainTemporaryFiles(const Context& ctx) { workbench::MaintainTemporaryFiles(*store_, ctx); }

}  // namespace velk::workbench
