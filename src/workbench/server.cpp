/*
 * Builds the server and carries each request to its answer. New opens the store, sets up sessions,
 * updates and tasks, and gathers the route families into one list. ServeHTTP sends paths outside
 * the API prefix to the page or the assets; the others go through serveAPI, where findRoute fills
 * the parameters, admit applies the gate and sets the caller, and only then the handler runs. That
 * order matters, because the gate for saved connections reads the parameters.
 */
#include "workbench/server.h"

#include "http/cookies.h"
#include "http/headers.h"
#include "workbench/connections_routes.h"
#include "workbench/messages.h"
#include "workbench/net_address.h"
#include "workbench/package_routes.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/rule_routes.h"
#include "workbench/session_routes.h"
#include "workbench/task_routes.h"
#include "workbench/update_routes.h"

namespace velk::workbench {

namespace {

constexpr std::string_view apiPrefix = "/api/v1/";

// The host (with port) of an Origin value "scheme://host[:port]" whose
// scheme is http or https; nullopt for anything else ("null" included).
std::optional<std::string_view> originHost(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = origin.substr(0, sep);
  if (!http::equalFold(scheme, "http") && !http::equalFold(scheme, "https")) return std::nullopt;
  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return authority;
}

bool methodMatches(std::string_view wanted, std::string_view method) { return wanted == "*" || wanted == method; }

}  // namespace

// Inserts the flags before the first closing head tag, so they are set before scripts in the body
// run; a page without that tag is returned unchanged.
std::string injectGlobals(std::string_view page, bool accountLogin) {
  std::string injection = "<script>window.__VELK_BACKEND__=true</script>";
  if (accountLogin) injection += "<script>window.__VELK_ACCOUNT_LOGIN__=true</script>";
  auto head = page.find("</head>");
  if (head == std::string_view::npos) return std::string(page);
  std::string out;
  out.reserve(page.size() + injection.size());
  out.append(page.substr(0, head)).append(injection).append(page.substr(head));
  return out;
}

Server::Server(Options opts) : options_(std::move(opts)), closed_(Context().withCancel()) {}

Result<std::unique_ptr<Server>> Server::New(Options options) {
  if (!options.AccessToken.empty() && options.Accounts) return fail(std::string(messages::accessModesExclusive));
  auto logins = configuredAccounts(options.Accounts);
  if (!logins) return fail(logins.error());
  auto repo = workspace::openRepository(options.DataDir);
  if (!repo) return fail(repo.error());

  const http::StaticFile* page = nullptr;
  for (const auto& file : options.Assets) {
    std::string_view path = file.path;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path == "index.html") page = &file;
  }
  if (page == nullptr) return fail(std::string(messages::clientIndexMissing));

  std::unique_ptr<Server> s(new Server(std::move(options)));
  s->store_ = std::move(*repo);
  s->sessionStore_ = std::make_unique<Sessions>(s->options_.AccessToken, std::move(*logins));
  s->updateService_ = std::make_unique<UpdateService>(*s);
  // The task body below holds this pointer; the server lives on the heap, so moving the unique_ptr
  // out does not change it.
  Server* self = s.get();
  s->options_.Tasks.bodies[std::string(nameOf(workspace::TaskKind::downloadUpdate))] =
      [self](const Context& ctx, const sync::job& j, const sync::taskRequest&) {
        return self->updates().downloadUpdate(ctx, j);
      };
  s->taskService_ = std::make_unique<sync::TaskService>(*s->store_, s->options_.Tasks);
  s->index_ = injectGlobals(page->bytes, s->sessionStore_->accountsMode());
  s->assets_.emplace(s->options_.Assets);
  for (RouteTable family :
       {sessionRoutes(*s), connectionRoutes(*s), taskRoutes(*s), updateRoutes(*s), ruleRoutes(*s), packageRoutes(*s)}) {
    // family is a copy of the list's entry, so its routes can be moved. The order of families and
    // of routes within them is the order findRoute searches.
    for (Route& route : family) s->routes_.push_back(std::move(route));
  }
  return s;
}

void Server::ServeHTTP(http::Request& r, http::ResponseWriter& w) {
  w.header().set("X-Content-Type-Options", "nosniff");
  const std::string& path = r.path();
  if (!path.starts_with(apiPrefix)) {
    if (path == "/" || path == "/index.html") {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.header().set("Cache-Control", "no-store");
      w.writeHeader(200);
      (void)w.write(index_);
      return;
    }
    assets_->serve(r, w);
    return;
  }
  w.header().set("Cache-Control", "no-store");
  serveAPI(r, w, std::string_view(path).substr(apiPrefix.size()));
}

void Server::serveAPI(http::Request& r, http::ResponseWriter& w, std::string_view rest) {
  const std::vector<std::string_view> segments = pathSegments(rest);
  RouteCall call{r, w, {}, {}, {}};
  const Route* route = findRoute(r.method(), segments, call.parameters);
  // An unknown route is refused only after the caller has been checked, so
  // that it tells nothing to someone without a session.
  if (Status admitted = admit(route != nullptr ? route->gate : Gate::session, call); !admitted) {
    return answerError(w, admitted.error());
  }
  if (route == nullptr) return answerError(w, Error(sync::errTaskNotFound, std::string(messages::routeNotFound)));
  route->handler(call);
}

const Route* Server::findRoute(std::string_view method, std::span<const std::string_view> segments,
                               std::vector<std::string>& parameters) const {
  // The first match wins. A known path with another method counts as no match, so it can end as an
  // unknown route.
  for (const Route& route : routes_) {
    if (methodMatches(route.method, method) && matchPattern(route.pattern, segments, parameters)) return &route;
  }
  return nullptr;
}

// Each check builds on those before it and the gate decides where to stop; the caller stays empty
// for origin and transport, and saved is filled for savedConnection alone.
Status Server::admit(Gate gate, RouteCall& call) {
  const http::Request& r = call.request;
  if (!allowedOrigin(r)) return fail(errForbiddenOrigin, std::string(messages::originNotAllowed));
  if (gate == Gate::origin) return {};
  // In accounts mode, plain HTTP is let through only when both the Host and the peer address are
  // loopback; one of them is not enough.
  if (sessionStore_->accountsMode() && !secureRequest(r) && !(loopback(r.host()) && loopback(r.remoteAddr()))) {
    return fail(errTLSRequired, std::string(messages::httpsRequired));
  }
  if (gate == Gate::transport) return {};
  call.caller = requestIdentity(r);
  if (call.caller.owner.empty()) return fail(errLoginRequired, std::string(messages::accessTokenRequired));
  if (gate == Gate::updateAdmin && !isAdmin(call.caller)) {
    return fail(sync::errForbiddenUpdateTask, std::string(messages::updatesForAdmins));
  }
  // front() needs at least one parameter, so a route with this gate must have the connection's
  // {id} as its first named segment.
  if (gate == Gate::savedConnection) {
    // The identifier is looked up first: an unknown one is missing whatever
    // the rest of the path says.
    call.saved = store_->connection(call.caller.owner, call.parameters.front());
    if (!call.saved.found) return fail(errConnectionMissing, std::string(messages::connectionGone));
  }
  return {};
}

bool Server::allowedOrigin(const http::Request& r) const {
  std::string_view origin = r.header("Origin");
  // Without an Origin header this comparison is skipped and the checks below still apply. The port
  // counts: an origin at localhost:3000 does not match a Host of localhost:8080.
  if (!origin.empty()) {
    auto host = originHost(origin);
    if (!host || !http::equalFold(*host, r.host())) return false;
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") return false;
  if (!localMode()) return true;
  // In local mode a peer on this machine is not enough by itself; the Host it asked for must be
  // loopback as well.
  return loopback(r.host()) && loopback(r.remoteAddr());
}

// An identity with an empty owner means no caller, which admit turns into the login error; in
// local mode the cookie is not looked at.
identity Server::requestIdentity(const http::Request& r) {
  if (localMode()) return localIdentity();
  auto cookie = http::cookieValue(r, sessionCookie);
  if (!cookie) return {};
  return sessionStore_->find(*cookie);
}

}  // namespace velk::workbench
