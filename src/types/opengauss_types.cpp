// openGauss vectors and the openGauss native types carried as text.
#include "types/opengauss_types.h"

#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/unicode.h"
#include "types/ocean_collection_types.h"
#include "types/type_text.h"

namespace velk::types {
namespace {

bool allHex(std::string_view s) {
  for (char c : s)
    if (hexDigitValue(c) < 0) return false;
  return true;
}

// One element of a DB4AI snapshot name pair, starting at `i`: a quoted text
// ("" and a backslash pair each stand for one byte) or a bare text. Gives
// its byte length and moves `i` past it.
bool snapshotElement(std::string_view s, size_t& i, size_t& length) {
  length = 0;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size();) {
      char c = s[i];
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          i += 2;
          ++length;
          continue;
        }
        ++i;
        return true;
      }
      if (c == '\\') {
        if (i + 1 >= s.size() || s[i + 1] == '\n') return false;
        i += 2;
        ++length;
        continue;
      }
      ++i;
      ++length;
    }
    return false;
  }
  while (i < s.size() && s[i] != '(' && s[i] != ')' && s[i] != ',' && s[i] != '"' && s[i] != '\\') {
    ++i;
    ++length;
  }
  return true;
}

bool snapshotName(std::string_view s) {
  if (s.size() < 3 || s.front() != '(') return false;
  size_t i = 1, length = 0;
  if (!snapshotElement(s, i, length) || length > 63) return false;
  if (i >= s.size() || s[i] != ',') return false;
  ++i;
  if (!snapshotElement(s, i, length) || length > 63) return false;
  return i + 1 == s.size() && s[i] == ')';
}

}  // namespace

std::shared_ptr<const oceanCollectionType> openGaussDenseVector(const typeParts& parts) {
  if (parts.name != "PG_CATALOG.VECTOR" || parts.dimensions != 0 || !parts.lengthUnit.empty() || !parts.suffix.empty())
    return nullptr;
  if (!parts.parameters.empty()) return parseOceanCollection("VECTOR(" + parts.parameters + ")");
  auto vector = std::make_shared<oceanCollectionType>();
  vector->name = "VECTOR";
  return vector;
}

std::optional<std::int64_t> openGaussSparseType(const typeParts& parts) {
  if (parts.name != "PG_CATALOG.SPARSEVEC" || parts.dimensions > 6 || !parts.lengthUnit.empty() ||
      !parts.suffix.empty())
    return std::nullopt;
  if (parts.parameters.empty()) return 0;
  std::string_view p = parts.parameters;
  while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
  if (!typetext::allDigits(p) || p.size() > 10) return std::nullopt;
  std::int64_t dimension = 0;
  for (char c : p) dimension = dimension * 10 + (c - '0');
  if (dimension < 1 || dimension > 1000000000) return std::nullopt;
  return dimension;
}

std::optional<std::string> openGaussNativeTypeSQL(const typeParts& parts) {
  if (!parts.parameters.empty() || !parts.suffix.empty() || parts.dimensions > 6) return std::nullopt;
  const std::string& name = parts.name;
  if (parts.dimensions > 0) {
    for (std::string_view scalarOnly :
         {"ANYTYPE", "ANYDATA", "ANYDATASET", "UNKNOWN", "UNDEFINED", "SMGR", "HLL", "DB4AI.SNAPSHOT_NAME"})
      if (name == scalarOnly) return std::nullopt;
  } else {
    for (std::string_view arrayOnly : {"\"TDIGESTDATA\"", "BYTEAWITHOUTORDERCOL", "BYTEAWITHOUTORDERWITHEQUALCOL",
                                       "PG_CATALOG.VARRAY", "PG_CATALOG.NESTEDTABLE", "PG_CATALOG.ASSOCIATIVE_ARRAY"})
      if (name == arrayOnly) return std::nullopt;
  }
  std::string brackets;
  for (int i = 0; i < parts.dimensions; ++i) brackets += "[]";
  if (name == "PG_CATALOG.VARRAY" || name == "PG_CATALOG.NESTEDTABLE" || name == "PG_CATALOG.ASSOCIATIVE_ARRAY")
    return toLowerASCII(name) + brackets;
  if (name == "\"TDIGESTDATA\"") return "pg_catalog.\"TdigestData\"" + brackets;
  if (name == "DB4AI.SNAPSHOT_NAME") return std::string("\"db4ai\".\"snapshot_name\"");
  return "pg_catalog." + typetext::lower(name) + brackets;
}

nativeTextValue pgNativeTextValue(std::string_view text, std::string_view name) {
  nativeTextValue result;
  std::string value;
  if (name == "HLL") {
    if (!text.starts_with("\\x")) return result;
    std::string_view hex = text.substr(2);
    if (hex.size() < 52 || hex.size() % 2 != 0 || !allHex(hex)) return result;
    value = "\\x" + toLowerASCII(hex);
    if (!std::string_view(value).substr(2).starts_with("484c4c")) return result;
  } else if (name == "NAME") {
    if (text.size() > 63) return result;
    value.assign(text);
  } else if (name == "SMGR") {
    if (text != "magnetic disk") return result;
    value.assign(text);
  } else if (name == "HASH16" || name == "HASH32") {
    if (text.size() != (name == "HASH16" ? 16u : 32u) || !allHex(text)) return result;
    value = toLowerASCII(text);
  } else if (name == "DB4AI.SNAPSHOT_NAME") {
    if (!snapshotName(text)) return result;
    value.assign(text);
  } else {
    value.assign(text);
  }
  result.key = "raw:" + value;
  result.argument = std::move(value);
  result.ok = true;
  return result;
}

}  // namespace velk::types
