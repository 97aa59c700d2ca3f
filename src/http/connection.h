// One connection's loop: requests read and answered under their deadlines
// until the connection closes.
#pragma once

#include <memory>

#include "http/server_state.h"

namespace velk::http::detail {

// Runs one connection from its first request to its close.
void serveConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<Conn>& conn);

}  // namespace velk::http::detail
