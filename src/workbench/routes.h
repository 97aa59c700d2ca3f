// The route tables of the JSON interface: each route names its method, its
// path under /api/v1/, the gate that must let the request through and the
// handler. Handlers decode, call a service and answer; they find the caller
// and the path's parameters in the RouteCall.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "workbench/identity.h"
#include "workspace/repository.h"

namespace velk::workbench {

// The access checks, in the order the server applies them. The origin
// check holds for every route; transport adds HTTPS in accounts mode,
// session adds a caller on top of that, and the last two add one check each
// on top of session.
enum class Gate {
  origin,           // the origin check alone (health)
  transport,        // + HTTPS in accounts mode (login and logout)
  session,          // + a caller: the local administrator or a live session
  updateAdmin,      // session + the administrator role, who alone handles software updates
  savedConnection,  // session + a saved connection of the caller named by {id}
};

struct RouteCall {
  http::Request& request;
  http::ResponseWriter& writer;
  identity caller;                                // set from the session gate on
  std::vector<std::string> parameters;            // the {name} segments in order
  workspace::Repository::ConnectionLookup saved;  // set by the savedConnection gate
};

using RouteHandler = std::function<void(RouteCall&)>;

// A path pattern is segments joined by "/": a literal, "{name}" for any one
// segment (an empty one included) and a final "**" for any number of
// further segments, none included. The method "*" matches every method.
struct Route {
  std::string_view method;
  std::string_view pattern;
  Gate gate;
  RouteHandler handler;
};

using RouteTable = std::vector<Route>;

// The path under /api/v1/ split at every "/".
std::vector<std::string_view> pathSegments(std::string_view path);

// True when the pattern matches the segments; the {name} segments are
// appended to `parameters`.
bool matchPattern(std::string_view pattern, std::span<const std::string_view> segments,
                  std::vector<std::string>& parameters);

}  // namespace velk::workbench
