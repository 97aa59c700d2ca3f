// Fields of columns that use a PostgreSQL-family enum, domain or composite type.
#pragma once

#include <memory>

#include "types/field_type.h"
#include "types/target_settings.h"

namespace velk::types {

// The field of a column with a type dependency; its pgType is the dependency.
fieldType pgDependencyField(std::shared_ptr<const domain::PGTypeDependency> dependency, const fieldType& field,
                            const TargetSettings& config);
// Same enum labels in order, or equal plain domains.
bool compatiblePGDependency(const fieldType& source, const fieldType& target);

}  // namespace velk::types
