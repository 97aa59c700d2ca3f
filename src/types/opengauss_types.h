// openGauss type grammars of their own: dense and sparse vectors, and the
// native types carried as the server's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/field_type.h"
#include "types/ocean_collection_types.h"

namespace velk::types {

// PG_CATALOG.VECTOR[(n)] as a VECTOR collection type (size -1 without n),
// or null.
std::shared_ptr<const oceanCollectionType> openGaussDenseVector(const typeParts& parts);

// The typmod dimension of PG_CATALOG.SPARSEVEC[(d)] (0 without d), or
// nullopt when the parts are no sparse type.
std::optional<std::int64_t> openGaussSparseType(const typeParts& parts);

// The catalog-form type text of an openGauss native type, a quoted "BIT" or
// a null-element catalog type, or nullopt when it is refused.
std::optional<std::string> openGaussNativeTypeSQL(const typeParts& parts);

// A checked value of a type carried as the server's own text.
struct nativeTextValue {
  std::string key;       // "raw:" + value
  std::string argument;  // the value to write, as text
  bool ok = false;
};
// Checks one value text (valid UTF-8 without NUL) of the type `name`.
nativeTextValue pgNativeTextValue(std::string_view text, std::string_view name);

}  // namespace velk::types
