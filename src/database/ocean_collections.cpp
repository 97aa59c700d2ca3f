/*
 * Works out from a column's type text how deep its character or floating elements lie.
 * oceanCollectionShape splits the type and asks oceanCollectionElementDepth about each side twice,
 * once for VARCHAR and once for FLOAT. At most one of the two answers is not -1.
 */
#include "database/ocean_collections.h"

#include <string>

#include "base/unicode.h"

namespace velk::database {
namespace {

// Any number of digits will do, since the value itself is never computed; "0" and "00" are
// refused.
bool positiveDecimal(std::string_view s) {
  if (s.empty()) return false;
  bool nonZero = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (c != '0') nonZero = true;
  }
  return nonZero;
}

}  // namespace

// ARRAY(ARRAY(VARCHAR(20))) gives 2 when `floating` is false and -1 when it is true.
int oceanCollectionElementDepth(std::string_view text, bool floating) {
  std::string upper = toUpperASCII(trimSpace(text));
  std::string_view rest = upper;
  int depth = 0;
  while (rest.starts_with("ARRAY(") && rest.ends_with(")")) {
    if (++depth > 6) return -1;
    rest = trimSpace(rest.substr(6, rest.size() - 7));
  }
  if (floating) return rest == "FLOAT" || rest == "FLOAT UNSIGNED" ? depth : -1;
  if (!rest.starts_with("VARCHAR(") || !rest.ends_with(")")) return -1;
  return positiveDecimal(rest.substr(8, rest.size() - 9)) ? depth : -1;
}

oceanWireShape oceanCollectionShape(std::string_view type) {
  std::string t = toUpperASCII(trimSpace(type));
  std::string_view text = t;
  oceanWireShape shape;
  if (text.starts_with("MAP(") && text.ends_with(")")) {
    std::string_view inner = text.substr(4, text.size() - 5);
    // The first comma ends the key type: MAP(VARCHAR(10),ARRAY(FLOAT)) gives key 0 and floatValue
    // 1, the rest -1.
    std::size_t comma = inner.find(',');
    if (comma != std::string_view::npos) {
      std::string_view first = inner.substr(0, comma), second = inner.substr(comma + 1);
      shape.mapping = true;
      shape.key = oceanCollectionElementDepth(first, false);
      shape.value = oceanCollectionElementDepth(second, false);
      shape.floatKey = oceanCollectionElementDepth(first, true);
      shape.floatValue = oceanCollectionElementDepth(second, true);
    }
  } else if (text.starts_with("ARRAY(")) {
    shape.value = oceanCollectionElementDepth(text, false);
    shape.floatValue = oceanCollectionElementDepth(text, true);
  } else if (text.starts_with("VECTOR(") && text.ends_with(")")) {
    // A vector is treated as a single array of floats.
    shape.floatValue = 1;
  }
  return shape;
}

bool oceanSparseType(std::string_view type) { return equalFoldASCII(trimSpace(type), "SPARSEVECTOR"); }

}  // namespace velk::database
