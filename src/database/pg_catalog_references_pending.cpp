// Stand-in until the catalog-reference capture exists: reference columns
// keep the raw values the row reader selected. The capture replaces this file.
#include "database/pg_catalog_references.h"

namespace velk::database {

Status addPGCatalogReferences(const Context&, Adapter&, Queryer&, domain::RowPage&,
                              const PGCatalogRefColumns&) {
  return {};
}

}  // namespace velk::database
