// The route families whose handlers are not built yet: uploads and
// artifacts. Each route keeps its gate and
// answers as an unknown route does until its family's own table takes its
// place here.
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"

namespace velk::workbench {

namespace {
void notBuilt(RouteCall& call) { answerError(call.writer, Error(errRouteNotFound, "找不到此接口。")); }
}  // namespace

RouteTable pendingRoutes() {
  return {
      {"POST", "uploads", Gate::session, notBuilt},
      {"GET", "artifacts/{id}", Gate::session, notBuilt},
  };
}

}  // namespace velk::workbench
