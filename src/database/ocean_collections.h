// The element structure of OceanBase collection types (ARRAY, MAP, VECTOR)
// and the sparse-vector test: which elements the server must deliver in an
// exact form (characters as hexadecimal, floats as doubles).
#pragma once

#include <string_view>

namespace velk::database {

// Element depths (the number of ARRAY( ) wrappers around the element type,
// 0 to 6), or -1 when the collection has no such element.
struct oceanWireShape {
  bool mapping = false;  // a MAP
  int key = -1;          // character key
  int value = -1;        // character value or array element
  int floatKey = -1;     // floating key
  int floatValue = -1;   // floating value or array element

  bool hasText() const { return key >= 0 || value >= 0; }
  bool hasFloat() const { return floatKey >= 0 || floatValue >= 0; }
};

oceanWireShape oceanCollectionShape(std::string_view type);

// The depth of a VARCHAR(n) element (floating false) or a FLOAT [UNSIGNED]
// element (floating true) under its ARRAY wrappers; -1 when it is neither
// or wrapped more than six times.
int oceanCollectionElementDepth(std::string_view text, bool floating);

// The type, trimmed, is SPARSEVECTOR in any letter case.
bool oceanSparseType(std::string_view type);

}  // namespace velk::database
