// The routes of health, sessions and the workspace view.
#pragma once

#include "workbench/routes.h"

namespace velk::workbench {

class Server;

// Health, session and the workspace view.
RouteTable sessionRoutes(Server& server);

}  // namespace velk::workbench
