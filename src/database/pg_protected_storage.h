// How openGauss and KingbaseES store the values of protected column types.
// Only the two verified server builds are trusted to show it; everywhere
// else, and wherever an encryption catalog could hide something, the
// columns stay "unverified".
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// Every protected column gets "unverified", and "bare" or "encrypted" only
// on a baseline server whose catalogs can show it.
Status readPGProtectedStorage(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                              std::string_view table, std::vector<domain::Column>& columns);

}  // namespace velk::database
