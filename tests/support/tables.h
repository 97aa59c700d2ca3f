// Columns and tables of a catalog, built by hand.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domain/records.h"

namespace velk::testing {

// Builds catalog records from plain values, with the columns made first and handed to the table.
// The key flag does not clear nullable, so a primary key column passes both, as in column("id",
// "INTEGER", false, true).
inline domain::Column column(std::string name, std::string type, bool nullable = true, bool key = false) {
  domain::Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.primaryKey = key;
  return c;
}

inline domain::DbTable table(std::string name, std::vector<domain::Column> columns,
                             std::vector<domain::DbIndex> indexes = {}) {
  domain::DbTable t;
  t.name = std::move(name);
  t.kind = "table";
  t.columns = std::move(columns);
  t.indexes = std::move(indexes);
  return t;
}

}  // namespace velk::testing
