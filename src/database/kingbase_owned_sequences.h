// KingbaseES columns whose default draws from a sequence that belongs to the
// column alone: plain (step 1, from 1, no cache, no cycle), owned by the
// column, in the table's schema and used by nothing else, so that planning
// may treat the default like an identity.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::database {

Status readKingbaseOwnedSequences(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                                  std::vector<domain::Column>& columns);
// Whether the column's default is nextval of a plain sequence that the
// column owns and nothing else uses.
Result<bool> kingbaseOwnsDefaultSequence(const Context& ctx, Queryer& q, std::string_view schema,
                                         std::string_view table, std::string_view column, std::string_view defaultText);

}  // namespace velk::database
