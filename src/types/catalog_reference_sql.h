// Catalog references in data: the SQL text that names a referenced object on
// the target, one reference or an array of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/engine.h"
#include "domain/records.h"
#include "types/value.h"

namespace velk::types {

// The object's name as the target's reference types read it: "-" for the
// empty role, a role without schema, an access item as grantee=letters/grantor,
// and for procedures and operators with arguments the qualified argument
// types. Operator symbols are left unquoted. The reference must be valid
// (an access item whose proof does not read gives "").
std::string pgReferenceQualified(domain::Engine engine, const domain::PGCatalogReference& reference);

// The array literal of the references ("{}" without dimensions), with a
// bounds prefix when a lower bound is not 1 and NULL for absent elements.
// The dimensions must match the element count.
std::string pgCatalogReferenceArrayParameter(const std::vector<domain::PGReferenceArrayDimension>& dimensions,
                                             const std::vector<std::optional<domain::PGCatalogReference>>& elements,
                                             domain::Engine engine);

// A reference wire text (a reference array wire text for array fields) of
// the field's reference kind. The key is the text itself; the argument is
// the text naming the object on the target.
convertedValue pgCatalogReferenceValue(std::string_view text, const fieldType& field);

}  // namespace velk::types
