// The KingbaseES native types carried through one fixed table, the binary
// type names and the catalog-form type text for KingbaseES targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/field_type.h"

namespace velk::types {

struct kingbaseNativeSpec {
  std::string_view sql;  // as written in KingbaseES DDL, schema-qualified
  bool binary = false;
  std::int64_t binarySize = 0;  // 0: unlimited
  bool parameter = false;       // may carry one or two numbers
  int integerBits = 0;
  bool isUnsigned = false;
  std::string_view oceanSQL;  // the OceanBase type holding the same values
};

struct kingbaseNativeLookup {
  const kingbaseNativeSpec* row = nullptr;  // null when the name is unknown
  bool known = false;
  bool ok = false;  // known and the parts are acceptable
};

// Looks the parts' name up in the native table and checks the parts.
kingbaseNativeLookup kingbaseNativeType(const typeParts& parts);

// "BINARY" or "VARBINARY" for the KingbaseES binary spellings, else "".
std::string_view kingbaseBinaryName(std::string_view name);
// A KingbaseES field whose name is a binary name.
bool kingbaseBinaryField(const fieldType& field);
// A KingbaseES SYS.BIT field with at least one dimension.
bool kingbaseCompatibilityBitArray(const fieldType& field);
// The native row's OceanBase type for a native field without dimensions; else "".
std::string_view kingbaseOceanScalarType(const fieldType& field);

// The type text a KingbaseES target gets. `decided` false: not a type this
// function writes. Decided with an empty text: recognised and refused.
struct kingbaseCatalogType {
  std::string text;
  bool decided = false;
};
kingbaseCatalogType kingbaseCatalogTypeSQL(const typeParts& parts);

}  // namespace velk::types
