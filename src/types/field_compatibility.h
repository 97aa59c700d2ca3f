// Whether values of one field may be written to another, and the array
// element rules of that between PostgreSQL-family engines.
#pragma once

#include <string_view>

#include "types/field_type.h"

namespace velk::types {

// Whether values of the source field may be written to the target field.
bool compatibleFields(const fieldType& source, const fieldType& target);

// Element pairs under which arrays of different element types are compatible.
bool compatiblePGArrayElements(const fieldType& source, const fieldType& target);
// Arrays of one element type name that keep their text between two
// different PostgreSQL-family engines.
bool portablePGArray(std::string_view name, domain::Engine sourceEngine, domain::Engine targetEngine);
// Integer arrays whose elements widen.
bool compatiblePGIntegerArrays(const fieldType& source, const fieldType& target);

}  // namespace velk::types
