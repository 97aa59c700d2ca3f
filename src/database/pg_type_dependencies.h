// The user-defined enum, domain and composite types that openGauss and
// KingbaseES columns use, described once per type and table read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/catalog_columns.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

Status readPGTypeDependencies(const Context& ctx, Queryer& q, domain::Engine engine,
                              std::vector<domain::Column>& columns, std::span<const pgTypeCandidate> candidates);
Result<domain::PGTypeDependency> readPGTypeDependency(const Context& ctx, Queryer& q, std::uint64_t oid);

}  // namespace velk::database
