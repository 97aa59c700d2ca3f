// What the plain column list cannot say, read after the column rows on the
// same queryer: OceanBase ENUM and SET members, the user types that
// openGauss and KingbaseES columns depend on, how protected columns are
// stored, and KingbaseES defaults drawn from a column's own sequence.
#pragma once

#include <cstdint>
#include <optional>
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

// ---- OceanBase ENUM and SET members

// Fills OceanChoices of the ENUM and SET columns from the server's internal
// column metadata. Without access to it the columns simply keep none.
Status enrichOceanChoices(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                          std::vector<domain::Column>& columns);

// The member list OceanBase stores for an ENUM or SET column: a varint
// count, then per member a varint length, the UTF-8 bytes and a 0x00.
// nullopt when the data breaks that layout anywhere.
std::optional<std::vector<std::string>> decodeOceanChoiceMembers(std::string_view bytes);

// ---- PostgreSQL-family user types

Status readPGTypeDependencies(const Context& ctx, Queryer& q, domain::Engine engine,
                              std::vector<domain::Column>& columns, std::span<const pgTypeCandidate> candidates);
Result<domain::PGTypeDependency> readPGTypeDependency(const Context& ctx, Queryer& q, std::uint64_t oid);

// ---- Protected column storage

// Every protected column gets "unverified", and "bare" or "encrypted" only
// on a baseline server whose catalogs can show it.
Status readPGProtectedStorage(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                              std::string_view table, std::vector<domain::Column>& columns);

// ---- KingbaseES owned sequences

Status readKingbaseOwnedSequences(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                                  std::vector<domain::Column>& columns);
// Whether the column's default is nextval of a plain sequence that the
// column owns and nothing else uses.
Result<bool> kingbaseOwnsDefaultSequence(const Context& ctx, Queryer& q, std::string_view schema,
                                         std::string_view table, std::string_view column,
                                         std::string_view defaultText);

}  // namespace velk::database
