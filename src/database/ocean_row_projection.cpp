/*
 * Builds the SELECT list in one pass over the columns, wrapping those that need server-side
 * conversion under their own name; only wrapped collection columns get an entry in shapes.
 */
#include "database/ocean_row_projection.h"

#include "base/unicode.h"
#include "domain/engine.h"

namespace velk::database {

OceanRowProjection oceanRowProjection(const std::vector<domain::Column>& columns) {
  OceanRowProjection out;
  bool special = false;
  std::string list;
  for (const domain::Column& column : columns) {
    const std::string q = domain::quoteIdentifier(domain::Engine::oceanBase, column.name);
    if (!list.empty()) list += ", ";
    // Comparing the length first, 13 for roaringbitmap, spares other types the lower-casing.
    if (column.type.size() == 13 && toLowerSimple(column.type) == "roaringbitmap") {
      list += "rb_to_string(" + q + ") AS " + q;
      special = true;
      continue;
    }
    if (column.oceanCollectionText || column.oceanCollectionFloat) {
      oceanWireShape shape = oceanCollectionShape(column.type);
      if (shape.hasText() || shape.hasFloat()) {
        list += projection(shape, q) + " AS " + q;
        out.shapes.emplace(column.name, shape);
        special = true;
        continue;
      }
    }
    list += q;
  }
  // With nothing wrapped, the list built so far is dropped for "*".
  if (!special) return OceanRowProjection{"*", {}};
  out.selectList = std::move(list);
  return out;
}

}  // namespace velk::database
