// The task routes and the task-event stream.
#pragma once

#include "workbench/routes.h"

namespace velk::workbench {

class Server;

// Tasks and the task-event stream.
RouteTable taskRoutes(Server& server);

}  // namespace velk::workbench
