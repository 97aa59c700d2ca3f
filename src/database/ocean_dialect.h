// OceanBase in MySQL mode: information_schema catalogs with "?"
// placeholders, and ENUM and SET members after the column rows.
#pragma once

namespace velk::database {

// dialect.h, which chooses among the dialects, includes this header.
struct Dialect;

const Dialect& oceanDialect();

}  // namespace velk::database
