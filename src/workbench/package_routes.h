// The upload and artifact routes and their helpers.
#pragma once

#include <string>
#include <string_view>

#include "workbench/routes.h"

namespace velk::workbench {

class Server;

// Uploads and artifact downloads.
RouteTable packageRoutes(Server& server);

// The Content-Disposition of a download: "attachment" with the file name as
// a token, a quoted text, or the UTF-8 extended form for other bytes.
std::string attachmentDisposition(std::string_view name);

}  // namespace velk::workbench
