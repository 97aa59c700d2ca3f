// OceanBase ENUM and SET members, read from the server's internal column
// metadata rather than parsed back out of COLUMN_TYPE, so that members with
// quotes, commas or bytes the type text mangles come out exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// Fills OceanChoices of the ENUM and SET columns from the server's internal
// column metadata. Without access to it the columns simply keep none.
Status enrichOceanChoices(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                          std::vector<domain::Column>& columns);

// The member list OceanBase stores for an ENUM or SET column: a varint
// count, then per member a varint length, the UTF-8 bytes and a 0x00.
// nullopt when the data breaks that layout anywhere.
std::optional<std::vector<std::string>> decodeOceanChoiceMembers(std::string_view bytes);

}  // namespace velk::database
