// Array element rules of field compatibility between PostgreSQL-family
// engines; `compatibleFields` itself is declared in types/field_type.h.
#pragma once

#include <string_view>

#include "types/field_type.h"

namespace velk::types {

// Element pairs under which arrays of different element types are compatible.
bool compatiblePGArrayElements(const fieldType& source, const fieldType& target);
// Arrays of one element type name that keep their text between two
// different PostgreSQL-family engines.
bool portablePGArray(std::string_view name, domain::Engine sourceEngine, domain::Engine targetEngine);
// Integer arrays whose elements widen.
bool compatiblePGIntegerArrays(const fieldType& source, const fieldType& target);

}  // namespace velk::types
