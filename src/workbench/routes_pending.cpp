// The route family whose handlers are not built yet: rules. Each route
// keeps its gate and answers as an unknown route does until the family's
// own table takes its place here.
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"

namespace velk::workbench {

namespace {
void notBuilt(RouteCall& call) { answerError(call.writer, Error(errRouteNotFound, "找不到此接口。")); }
}  // namespace

RouteTable pendingRoutes() {
  return {
      {"POST", "rules/trial", Gate::session, notBuilt},
      {"POST", "rules/learning-baseline", Gate::session, notBuilt},
      {"*", "rules/**", Gate::session, notBuilt},
  };
}

}  // namespace velk::workbench
