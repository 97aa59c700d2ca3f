/*
 * Answers the task requests and keeps the task-event stream open. A task request is taken apart by
 * path and method, checked for ownership and passed to the TaskService, whose result or error
 * becomes the JSON answer. The stream instead holds its request until the client leaves, the
 * server shuts down or the caller's identity changes.
 */
#include "workbench/task_routes.h"

#include <memory>

#include "sync/task_events.h"
#include "sync/tasks.h"
#include "workbench/messages.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/server.h"
#include "workspace/messages.h"

namespace velk::workbench {

namespace {

constexpr std::string_view tasksPrefix = "/api/v1/tasks";

void taskMissing(RouteCall& call) {
  answerError(call.writer, Error(sync::errTaskNotFound, std::string(workspace::messages::taskNotFound)));
}

template <class T>
void answer(RouteCall& call, int status, const Result<T>& result) {
  if (!result) return answerError(call.writer, result.error());
  respond(call.writer, status, *result);
}

// The route accepts any method, so the choice of method is made here. The path must start with
// tasksPrefix, as the route pattern ensures: "/api/v1/tasks/ID/stop" leaves "/ID/stop", which
// gives the segments "ID" and "stop".
void serveTasks(RouteCall& call, sync::TaskService& tasks) {
  const std::string_view method = call.request.method();
  const std::string_view rest = std::string_view(call.request.path()).substr(tasksPrefix.size());
  if (rest.empty()) {
    if (method == "POST") {
      sync::taskRequest body;
      // decode has already answered when it fails; a second answer must not follow.
      if (!decode(call.writer, call.request, body)) return;
      const sync::taskCaller caller{call.caller.username, call.caller.role, call.caller.owner};
      return answer(call, 202, tasks.Submit(caller, std::move(body)));
    }
    if (method == "GET") return respond(call.writer, 200, tasks.List(call.caller.owner));
    return taskMissing(call);
  }
  // rest starts with "/": one or two segments name a task and its action.
  const std::vector<std::string_view> segments = pathSegments(rest.substr(1));
  // A malformed id and a task the caller does not own get the same 404, so the answer does not
  // tell whether another owner has such a task.
  if (segments.size() > 2 || !validID(segments[0]) || !tasks.Owns(call.caller.owner, segments[0])) {
    return taskMissing(call);
  }
  // Stays empty for a bare task path, so a POST without an action falls through to the last
  // answer.
  const std::string_view action = segments.size() == 2 ? segments[1] : std::string_view();
  if (method == "GET" && (segments.size() == 1 || action == "result")) {
    auto text = tasks.GetText(call.caller.owner, segments[0]);
    if (!text) return answerError(call.writer, text.error());
    return respondText(call.writer, 200, std::move(*text));
  }
  if (method == "POST" && action == "stop") return answer(call, 200, tasks.Stop(call.caller.owner, segments[0]));
  answerError(call.writer, Error(sync::errTaskNotFound, std::string(messages::taskRouteNotFound)));
}

// Frames go out at once, each write bounded by its own deadline.
class ResponseSink : public sync::EventSink {
 public:
  explicit ResponseSink(http::ResponseWriter& w) : w_(w) {}
  Status send(std::string_view frame, SteadyClock::time_point deadline) override {
    w_.setWriteDeadline(deadline);
    if (Status st = w_.write(frame); !st) return st;
    return w_.flush();
  }

 private:
  http::ResponseWriter& w_;
};

void streamEvents(RouteCall& call, Server& server) {
  http::Request& r = call.request;
  http::ResponseWriter& w = call.writer;
  w.header().set("Content-Type", "text/event-stream; charset=utf-8");
  w.header().set("Cache-Control", "no-store, no-transform");
  // Asks an nginx proxy in front not to buffer the stream, which would hold frames back.
  w.header().set("X-Accel-Buffering", "no");
  // The status is sent before streaming starts, so later failures can only end the stream, not
  // change the answer.
  w.writeHeader(200);
  const std::uint64_t resume = sync::resumePoint(r.header("Last-Event-ID"), r.queryValue("after"));

  // The stream ends with its request, and at once when the server begins
  // to shut down, so that an open browser tab does not hold the shutdown.
  Context ctx = r.context().withCancel();
  auto shutdown = r.shutdownContext().onDone([ctx] { ctx.cancel(); });
  const std::string owner = call.caller.owner;
  // Looks the session up anew at each call: after a logout or an expiry the identity is empty, its
  // owner differs and the check fails.
  auto sameCaller = [&] { return server.requestIdentity(r).owner == owner; };
  const sync::TaskSettings& settings = server.tasks().settings();
  ResponseSink sink(w);
  sync::StreamTaskEvents(server.workspaceStore(), sink, owner, resume, sameCaller, ctx,
                         {settings.heartbeat, settings.writeTimeout});
}

}  // namespace

RouteTable taskRoutes(Server& server) {
  Server* s = &server;
  return {
      {"*", "tasks/**", Gate::session, [s](RouteCall& call) { serveTasks(call, s->tasks()); }},
      {"GET", "task-events", Gate::session, [s](RouteCall& call) { streamEvents(call, *s); }},
  };
}

}  // namespace velk::workbench
