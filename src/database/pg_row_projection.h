// The select list of the row reader for openGauss and KingbaseES: SQL
// expressions that make the server deliver values whose text is exact. A
// table without such columns is read with "*".
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "database/catalog_reference_capture.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

struct PGNativeProjection {
  std::string selectList;
  std::set<std::string, std::less<>> charArrayColumns;  // "char"[] cast to int4[]
  std::set<std::string, std::less<>> vectorColumns;     // openGauss vector_send hexadecimal
  PGCatalogRefColumns referenceColumns;
};

// openGauss and KingbaseES; the engine decides the engine-only rules.
PGNativeProjection pgNativeProjection(domain::Engine engine, const std::vector<domain::Column>& columns);

}  // namespace velk::database
