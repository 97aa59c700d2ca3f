#include "workbench/server.h"

#include "http/cookies.h"
#include "http/headers.h"
#include "workbench/net_address.h"
#include "workbench/respond.h"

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

}  // namespace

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

Server::Server(Options opts) : options(std::move(opts)), closed(Context().withCancel()) {}

Result<std::unique_ptr<Server>> Server::New(Options options) {
  if (!options.AccessToken.empty() && options.Accounts) return fail("共享口令和独立账号配置只能使用一种。");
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
  if (page == nullptr) return fail("读取网页客户端首页: 找不到 index.html。");

  std::unique_ptr<Server> s(new Server(std::move(options)));
  s->store = std::move(*repo);
  s->accounts = std::move(*logins);
  s->index = injectGlobals(page->bytes, !s->accounts.empty());
  s->assets.emplace(s->options.Assets);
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
      (void)w.write(index);
      return;
    }
    assets->serve(r, w);
    return;
  }
  w.header().set("Cache-Control", "no-store");
  serveAPI(r, w, std::string_view(path).substr(apiPrefix.size()));
}

void Server::serveAPI(http::Request& r, http::ResponseWriter& w, std::string_view rest) {
  if (!allowedOrigin(r)) return problem(w, 403, "FORBIDDEN_ORIGIN", "此请求的访问来源未获授权。");
  if (rest == "health" && r.method() == "GET") {
    std::string out = "{\"status\":\"ready\",\"version\":";
    json::appendString(out, options.Version);
    out.push_back('}');
    return respondText(w, 200, std::move(out));
  }
  if (!accounts.empty() && !secureRequest(r) && !(loopback(r.host()) && loopback(r.remoteAddr()))) {
    return problem(w, 403, "TLS_REQUIRED", "请使用 HTTPS 地址访问服务器。");
  }
  if (rest == "session") {
    if (r.method() == "POST") return login(w, r);
    if (r.method() == "DELETE") return logout(w, r);
  }
  identity id = requestIdentity(r);
  if (id.owner.empty()) return problem(w, 401, "LOGIN_REQUIRED", "请输入部署时设置的访问口令。");
  dispatch(r, w, id, rest);
}

void Server::dispatch(http::Request& r, http::ResponseWriter& w, const identity& id, std::string_view rest) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    auto slash = rest.find('/', start);
    segments.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view first = segments.front();
  const std::span<const std::string_view> further = std::span(segments).subspan(1);
  const std::string& method = r.method();

  if (first == "rules") {
    if (further.size() == 1 && further[0] == "trial" && method == "POST") return serveRuleTrial(w, r, id.owner);
    if (further.size() == 1 && further[0] == "learning-baseline" && method == "POST")
      return serveRuleLearningBaseline(w, r);
    return serveRules(w, r, id.owner, further);
  }
  if (first == "tasks") return serveTasks(w, r, further, id);
  if (first == "updates") {
    if (isAdmin(id) || (method == "GET" && further.empty())) return serveUpdates(w, r, id.owner, further);
    return problem(w, 403, "FORBIDDEN_UPDATE", "软件更新由服务器管理员处理。");
  }
  if (first == "uploads" && method == "POST" && further.empty()) return upload(w, r, id.owner);
  if (first == "artifacts" && method == "GET" && further.size() == 1) return serveArtifact(w, r, id.owner, further[0]);
  if (first == "workspace" && method == "GET" && further.empty()) return workspace(w, id);
  if (first == "connections" || first == "connection-tests") return serveConnections(w, r, id.owner, first, further);
  if (first == "task-events" && method == "GET" && further.empty()) return events(w, r, id.owner);
  problem(w, 404, "NOT_FOUND", "找不到此接口。");
}

bool Server::allowedOrigin(const http::Request& r) const {
  std::string_view origin = r.header("Origin");
  if (!origin.empty()) {
    auto host = originHost(origin);
    if (!host || !http::equalFold(*host, r.host())) return false;
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") return false;
  if (!localMode()) return true;
  return loopback(r.host()) && loopback(r.remoteAddr());
}

identity Server::requestIdentity(const http::Request& r) {
  if (localMode()) return localIdentity();
  auto cookie = http::cookieValue(r, "velk_session");
  if (!cookie) return {};
  std::lock_guard lock(mu);
  auto it = sessions.find(*cookie);
  if (it == sessions.end()) return {};
  if (it->second.expires > currentTime()) return it->second.identity;
  sessions.erase(it);
  return {};
}

}  // namespace velk::workbench
