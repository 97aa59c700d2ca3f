// The one HTTP handler of the system: the embedded web client, and the front
// door of the JSON interface under /api/v1/, which looks the request up in
// the route tables and lets it through the route's gate to its handler.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "http/request.h"
#include "http/response.h"
#include "http/static_files.h"
#include "sync/tasks.h"
#include "workbench/accounts.h"
#include "workbench/identity.h"
#include "workbench/routes.h"
#include "workbench/sessions.h"
#include "workbench/update_routes.h"
#include "workspace/repository.h"

namespace velk::workbench {

struct Options {
  std::string DataDir;
  // The web client's files, rooted at their "dist" folder.
  std::vector<http::StaticFile> Assets;
  std::string AccessToken;  // trimmed shared token, or empty
  std::optional<AccountsConfig> Accounts;
  std::string Version;
  std::string Kind;  // the edition
  std::string ManifestURL;
  std::string UpdatePublicKey;
  std::vector<std::string> Args;  // every argument after the program path
  // Opens the adapter of each connection route.
  database::AdapterOpener OpenAdapter = database::Adapter::Open;
  // The bodies of the task kinds and the task and event-stream limits.
  sync::TaskSettings Tasks;
};

class Server {
 public:
  // Checks the access settings, opens the repository in DataDir and
  // prepares the index page.
  static Result<std::unique_ptr<Server>> New(Options options);

  void ServeHTTP(http::Request& r, http::ResponseWriter& w);

  // Ends when the self-update has handed over and the host should stop.
  const Context& Closed() const { return closed_; }

  // The temporary-file maintenance loop; returns when the context ends.
  void MaintainTemporaryFiles(const Context& ctx);

  // Who makes the request: the local administrator without access control,
  // else the identity of a live session (empty without one).
  identity requestIdentity(const http::Request& r);
  // True in shared-token and accounts mode.
  bool needsSession() const { return sessionStore_->needed(); }
  bool localMode() const { return !needsSession(); }

  workspace::Repository& workspaceStore() { return *store_; }
  Sessions& sessions() { return *sessionStore_; }
  sync::TaskService& tasks() { return *taskService_; }
  UpdateService& updates() { return *updateService_; }
  const Options& settings() const { return options_; }

 private:
  explicit Server(Options options);

  void serveAPI(http::Request& r, http::ResponseWriter& w, std::string_view rest);
  // The first route whose method and pattern match, or null.
  const Route* findRoute(std::string_view method, std::span<const std::string_view> segments,
                         std::vector<std::string>& parameters) const;
  // The checks of the gate in their fixed order; sets the caller (and the
  // saved connection) of the call as they pass.
  Status admit(Gate gate, RouteCall& call);
  bool allowedOrigin(const http::Request& r) const;

  std::unique_ptr<workspace::Repository> store_;
  std::unique_ptr<Sessions> sessionStore_;
  std::unique_ptr<UpdateService> updateService_;
  // After the repository: its workers end before the repository goes.
  std::unique_ptr<sync::TaskService> taskService_;
  Options options_;
  std::optional<http::StaticFiles> assets_;
  std::string index_;
  RouteTable routes_;
  Context closed_;
};

// The index page with the browser globals injected before the first "</head>".
std::string injectGlobals(std::string_view page, bool accountLogin);

}  // namespace velk::workbench
