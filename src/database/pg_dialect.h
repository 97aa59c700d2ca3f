// openGauss and KingbaseES: pg_catalog statements with "$1" placeholders,
// the two column statements, the server description with its mode setting,
// and the enrichments after the column rows.
#pragma once

namespace velk::database {

// dialect.h, which chooses among the dialects, includes this header.
struct Dialect;

const Dialect& openGaussDialect();
const Dialect& kingbaseDialect();

}  // namespace velk::database
