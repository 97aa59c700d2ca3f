// Routes whose handlers are not built yet. Each answers as an unknown route
// does until its own file takes its place here.
#include "workbench/respond.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {
void notBuilt(http::ResponseWriter& w) { problem(w, 404, "NOT_FOUND", "找不到此接口。"); }
}  // namespace

void Server::serveRules(http::ResponseWriter& w, http::Request&, const std::string&, std::span<const std::string_view>) {
  notBuilt(w);
}
void Server::serveRuleTrial(http::ResponseWriter& w, http::Request&, const std::string&) { notBuilt(w); }
void Server::serveRuleLearningBaseline(http::ResponseWriter& w, http::Request&) { notBuilt(w); }
void Server::serveTasks(http::ResponseWriter& w, http::Request&, std::span<const std::string_view>, const identity&) {
  notBuilt(w);
}
void Server::events(http::ResponseWriter& w, http::Request&, const std::string&) { notBuilt(w); }
void Server::upload(http::ResponseWriter& w, http::Request&, const std::string&) { notBuilt(w); }
void Server::serveArtifact(http::ResponseWriter& w, http::Request&, const std::string&, std::string_view) {
  notBuilt(w);
}
void Server::serveUpdates(http::ResponseWriter& w, http::Request&, const std::string&,
                          std::span<const std::string_view>) {
  notBuilt(w);
}

}  // namespace velk::workbench
