// The routes of rule knowledge and user rule sets.
#pragma once

#include "workbench/routes.h"

namespace velk::workbench {

class Server;

// Rule knowledge and user rule sets.
RouteTable ruleRoutes(Server& server);

}  // namespace velk::workbench
