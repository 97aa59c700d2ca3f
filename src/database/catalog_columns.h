// The column rows of each engine, how they spell column types, OceanBase
// defaults, and the engine's enrichments that follow on the same queryer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/catalog.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// The columns of one table; the schema is already resolved.
Result<std::vector<domain::Column>> columns(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                            std::string_view name);
// The columns of table `name` from rows `rows` of a column statement's
// result, followed by the engine's enrichments on `q`.
Result<std::vector<domain::Column>> columnRows(const Context& ctx, Queryer& q, CatalogScope scope,
                                               std::string_view schema, std::string_view name,
                                               const QueryResult& result, std::span<const std::size_t> rows);

// An OceanBase COLUMN_DEFAULT as an SQL expression for the column's type.
std::string mysqlDefault(std::string_view type, std::string_view defaultText);

// A column whose type is a user enum, domain or composite type (or an
// array of one), to be described after the column rows are read.
struct pgTypeCandidate {
  std::size_t position = 0;
  std::uint64_t oid = 0;
  bool array = false;
};

// The PostgreSQL-family type spelling rule: the server's format_type text
// qualified by the column query's type class marker ("" for none).
std::string pgColumnType(domain::Engine engine, std::string_view type, std::string_view marker, bool array);

}  // namespace velk::database
