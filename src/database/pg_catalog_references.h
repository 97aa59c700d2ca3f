// Catalog-reference columns of openGauss and KingbaseES in read rows: their
// object identifiers mean something only inside one database, so after a
// page is read they are replaced by portable reference wire texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::database {

class Adapter;

// How the row reader selected a reference column: its kind and whether it
// is an array (then its raw value is the binary array form, or for aclitem
// arrays the dimension text and the JSON array).
struct PGCatalogRefProjection {
  std::string kind;
  bool array = false;
  friend bool operator==(const PGCatalogRefProjection&, const PGCatalogRefProjection&) = default;
};

using PGCatalogRefColumns = std::map<std::string, PGCatalogRefProjection, std::less<>>;

// Replaces, in place, the value of every reference column of the rows by
// its reference wire text, looked up on the same queryer (so inside the
// page's snapshot). Values whose object is not portable stay as read.
Status addPGCatalogReferences(const Context& ctx, Adapter& adapter, Queryer& queryer, domain::RowPage& rows,
                              const PGCatalogRefColumns& columns);

}  // namespace velk::database
