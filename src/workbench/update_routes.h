// The server side of the self-update: the update settings, the stored
// update sequence, the registry of staged releases, the download task and
// the routes under /api/v1/updates.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/ids.h"
#include "sync/tasks.h"
#include "update/manifest.h"
#include "workbench/routes.h"

namespace velk::workbench {

class Server;

struct stagedUpdate {
  std::string Owner;
  std::string Path;
  update::Available Release;
  SystemTime Expires;
};

// The task result of "download_update" and the answer of the offline import.
struct stageResultView {
  std::string stageId;
  std::string version;
  std::string filename;
  bool canInstall = false;
};
BOOST_DESCRIBE_STRUCT(stageResultView, (), (stageId, version, filename, canInstall))

struct updateDrainStatus {
  bool draining = false;
  bool ready = false;
  std::int64_t active = 0;
  std::int64_t verificationRequired = 0;
};
BOOST_DESCRIBE_STRUCT(updateDrainStatus, (), (draining, ready, active, verificationRequired))

class UpdateService {
 public:
  explicit UpdateService(Server& server) : server_(server) {}

  update::Config updateConfig();
  bool canReplaceExecutable() const;
  Status saveUpdateSequence(std::uint64_t sequence);
  Result<stageResultView> stageResult(const std::string& owner, const std::string& path,
                                      const update::Available& offer);
  // The body of the task "download_update".
  sync::taskOutcome downloadUpdate(const Context& ctx, const sync::job& job);
  // Every request under /api/v1/updates.
  void serveUpdates(RouteCall& call, const std::vector<std::string_view>& segments);

 private:
  void serveStatus(RouteCall& call, const update::Config& config);
  void serveDrain(RouteCall& call);
  void importUpdate(RouteCall& call, const update::Config& config);
  void installUpdate(RouteCall& call, const stagedUpdate& staged);
  std::string stagingFolder() const;

  Server& server_;
  std::mutex mu_;  // guards staged_; never held with the repository's
  std::map<std::string, stagedUpdate> staged_;
};

// The routes under /api/v1/updates.
RouteTable updateRoutes(Server& server);

}  // namespace velk::workbench
