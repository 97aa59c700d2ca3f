// The select list of the row reader for OceanBase: SQL expressions that make
// the server deliver values whose text is exact, and the wire shape of each
// collection column. A table without such columns is read with "*".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/ocean_collection_rows.h"
#include "domain/records.h"

namespace velk::database {

struct OceanRowProjection {
  std::string selectList;
  std::map<std::string, oceanWireShape, std::less<>> shapes;  // collection columns
};

OceanRowProjection oceanRowProjection(const std::vector<domain::Column>& columns);

}  // namespace velk::database
