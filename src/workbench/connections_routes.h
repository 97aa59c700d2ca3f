// The routes of connections and connection tests.
#pragma once

#include "workbench/routes.h"

namespace velk::workbench {

class Server;

// Connections and connection tests.
RouteTable connectionRoutes(Server& server);

}  // namespace velk::workbench
