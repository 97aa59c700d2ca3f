// The one HTTP handler of the system: the embedded web client, and the front
// door of the JSON interface under /api/v1/ with its origin, TLS and
// identity gates and the dispatch by first path segment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
#include "workbench/accounts.h"
#include "workbench/identity.h"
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
};

class Server {
 public:
  // Checks the access settings, opens the repository in DataDir and
  // prepares the index page.
  static Result<std::unique_ptr<Server>> New(Options options);

  void ServeHTTP(http::Request& r, http::ResponseWriter& w);

  // Ends when the self-update has handed over and the host should stop.
  const Context& Closed() const { return closed; }

  // The temporary-file maintenance loop; returns when the context ends.
  void MaintainTemporaryFiles(const Context& ctx);

  // Who makes the request: the local administrator without access control,
  // else the identity of a live session (empty without one).
  identity requestIdentity(const http::Request& r);
  // True in shared-token and accounts mode.
  bool needsSession() const { return !options.AccessToken.empty() || !accounts.empty(); }

  workspace::repository& workspaceStore() { return *store; }
  const Options& settings() const { return options; }

 private:
  explicit Server(Options options);

  void serveAPI(http::Request& r, http::ResponseWriter& w, std::string_view rest);
  void dispatch(http::Request& r, http::ResponseWriter& w, const identity& id, std::string_view rest);
  bool allowedOrigin(const http::Request& r) const;
  bool localMode() const { return !needsSession(); }

  // The workspace view: the caller's connections, history and rule sets.
  void workspace(http::ResponseWriter& w, const identity& id);

  // Handlers of the other routes; each writes the whole answer.
  void login(http::ResponseWriter& w, http::Request& r);
  void logout(http::ResponseWriter& w, http::Request& r);
  void serveConnections(http::ResponseWriter& w, http::Request& r, const std::string& owner, std::string_view route,
                        std::span<const std::string_view> rest);
  void serveRules(http::ResponseWriter& w, http::Request& r, const std::string& owner,
                  std::span<const std::string_view> rest);
  void serveRuleTrial(http::ResponseWriter& w, http::Request& r, const std::string& owner);
  void serveRuleLearningBaseline(http::ResponseWriter& w, http::Request& r);
  void serveTasks(http::ResponseWriter& w, http::Request& r, std::span<const std::string_view> rest,
                  const identity& id);
  // The task-event stream also ends when the request's shutdown context
  // ends, so that an open browser tab never holds up a normal stop.
  void events(http::ResponseWriter& w, http::Request& r, const std::string& owner);
  void upload(http::ResponseWriter& w, http::Request& r, const std::string& owner);
  void serveArtifact(http::ResponseWriter& w, http::Request& r, const std::string& owner, std::string_view id);
  void serveUpdates(http::ResponseWriter& w, http::Request& r, const std::string& owner,
                    std::span<const std::string_view> rest);

  std::unique_ptr<workspace::repository> store;
  Options options;
  std::optional<http::StaticFiles> assets;
  std::string index;
  std::mutex mu;  // guards sessions and jobs; never held with the repository's
  std::map<std::string, accountLogin> accounts;
  std::map<std::string, session> sessions;
  std::map<std::string, std::function<void()>> jobs;  // cancel action of each running task
  Context closed;
};

// The index page with the browser globals injected before the first "</head>".
std::string injectGlobals(std::string_view page, bool accountLogin);

}  // namespace velk::workbench
