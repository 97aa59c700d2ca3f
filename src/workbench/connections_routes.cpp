// The routes of connections and connection tests.
#include "workbench/connections_routes.h"

#include <memory>

#include <boost/describe/class.hpp>

#include "workbench/connections.h"
#include "workbench/messages.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

// Answers a successful delete. Saving answers with the stored connection instead, and the test and
// browsing routes with the service's own result.
struct savedAnswer {
  bool saved = true;
};
BOOST_DESCRIBE_STRUCT(savedAnswer, (), (saved))

void notFound(RouteCall& call) {
  // The tag belongs to the task service, but it is the one problemKind maps to 404 "NOT_FOUND";
  // the message is what speaks of connections.
  answerError(call.writer, Error(sync::errTaskNotFound, std::string(messages::connectionRouteNotFound)));
}

// The braces fill BrowseScope by position, so database, schema, table has to stay in the order of
// its members. The values are passed on unchecked.
BrowseScope browseScope(const http::Request& r) {
  return {r.queryValue("database"), r.queryValue("schema"), r.queryValue("table")};
}

// Shared end of the test and browsing handlers: the error goes out with the status of its tag, and
// the value is read only once success is known.
template <class T>
void answer(RouteCall& call, const Result<T>& result) {
  if (!result) return answerError(call.writer, result.error());
  respond(call.writer, 200, *result);
}

}  // namespace

RouteTable connectionRoutes(Server& server) {
  // The handlers capture this pointer by value, so the one service they share outlives this
  // function for as long as a handler holds it.
  auto service = std::make_shared<ConnectionService>(server.workspaceStore(), server.settings().OpenAdapter);
  return {
      {"POST", "connection-tests", Gate::session,
       [service](RouteCall& call) {
         auto body = decodeBody<connectionRequest>(call.request);
         if (!body) return answerError(call.writer, body.error());
         answer(call, service->Test(call.request.context(), call.caller.owner, std::move(*body)));
       }},
      {"*", "connection-tests/**", Gate::session, notFound},
      {"POST", "connections", Gate::session,
       [service](RouteCall& call) {
         auto body = decodeBody<connectionRequest>(call.request);
         if (!body) return answerError(call.writer, body.error());
         // Encoded under the repository mutex, written after it: a client
         // that stops reading must not hold up every workspace.
         std::string answer;
         // The callback writes to the local string by reference, so it must not run after this
         // handler returns. If Save fails, whatever was encoded is dropped and the error is sent
         // instead.
         Status saved = service->Save(call.caller.owner, std::move(*body),
                                      [&](const domain::Connection& stored) { json::appendJSON(answer, stored); });
         if (!saved) return answerError(call.writer, saved.error());
         // The text is JSON already, so it goes through respondText rather than being encoded
         // again. In this handler "answer" names the string and hides the helper above.
         respondText(call.writer, 200, std::move(answer));
       }},
      {"DELETE", "connections/{id}", Gate::savedConnection,
       [service](RouteCall& call) {
         // Deletes by the owner and the {id} taken from the path, whereas the browsing handlers
         // below pass on call.saved.
         if (Status st = service->Delete(call.caller.owner, call.parameters[0]); !st) {
           return answerError(call.writer, st.error());
         }
         respond(call.writer, 200, savedAnswer{});
       }},
      {"GET", "connections/{id}/catalog", Gate::savedConnection,
       [service](RouteCall& call) {
         answer(call, service->Catalog(call.request.context(), call.saved, browseScope(call.request)));
       }},
      {"GET", "connections/{id}/table", Gate::savedConnection,
       [service](RouteCall& call) {
         answer(call, service->Table(call.request.context(), call.saved, browseScope(call.request)));
       }},
      {"GET", "connections/{id}/table-rows", Gate::savedConnection,
       [service](RouteCall& call) {
         // Both texts are turned into numbers before the service runs, so Rows receives integers
         // and never the query's raw text.
         const std::int64_t limit = rowsPageLimit(call.request.queryValue("limit"));
         const std::int64_t offset = rowsPageOffset(call.request.queryValue("offset"));
         answer(call, service->Rows(call.request.context(), call.saved, browseScope(call.request), limit, offset));
       }},
      {"*", "connections/{id}/**", Gate::savedConnection, notFound},
      {"*", "connections", Gate::session, notFound},
  };
}

}  // namespace velk::workbench
