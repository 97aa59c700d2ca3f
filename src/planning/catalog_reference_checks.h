// Catalog references in data: which values of a table refer to catalog
// objects, and whether every one of them was found again on the target.
// Only columns of the same engine and mode ever exchange references.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/plan.h"
#include "types/field_type.h"

namespace velk::planning {

// The references of a stored value of the kind: an array's elements (null
// elements as nullopt) or the one reference of a scalar of that kind.
// nullopt when the text does not read.
std::optional<std::vector<std::optional<domain::PGCatalogReference>>> pgCatalogReferencesInValue(std::string_view text,
                                                                                                 std::string_view kind,
                                                                                                 bool array);

// A value of a reference column may be written only between compatible
// fields, must read as references of the source kind, and every reference
// must have been resolved on the target (config.PGReferenceOIDs).
Status validatePGCatalogReference(std::string_view column, const domain::RowValue& value,
                                  const types::fieldType& source, const types::fieldType& target,
                                  const PlanConfig& config);

// The distinct references in the table's rows, sorted by wire text; values
// that do not read are skipped.
std::vector<domain::PGCatalogReference> PGCatalogReferences(const domain::DbTable& table);

// Both modes present and equal after trimming, ignoring letter case.
bool pgCatalogReferenceModesMatch(std::string_view a, std::string_view b);

}  // namespace velk::planning
