// The SQL access layer's connection for openGauss and KingbaseES (and
// PostgreSQL itself), over the client in pgwire.
#pragma once

#include <memory>
#include <string>

#include "database/sql.h"
#include "pgwire/connection.h"

namespace velk::database {

// The wire client's settings as they are: the tunnel hook and the dial
// time limit apply when no dialer is given.
using PgSettings = pgwire::Config;

Result<std::unique_ptr<Conn>> openPgConn(const Context& ctx, const PgSettings& settings);
Connector pgConnector(PgSettings settings);

}  // namespace velk::database
