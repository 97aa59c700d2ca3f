// What the target guards need besides the adapter: the server instance as
// one queryer sees it.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/engine.h"

namespace velk::database {

struct PGInstance {
  std::string version;  // SELECT pg_catalog.version()
  std::string mode;     // SHOW database_mode on KingbaseES, SHOW sql_compatibility elsewhere
};

// The server's own version and mode on this queryer (inside a transaction:
// as that transaction sees them).
Result<PGInstance> pgProtectedInstance(const Context& ctx, Queryer& queryer, domain::Engine engine);

}  // namespace velk::database
