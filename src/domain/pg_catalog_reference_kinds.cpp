/*
 * Reduces a column type text to one entry of the kind list, taking the cheapest path: lower-case
 * ASCII is matched in place, other ASCII through a stack buffer, the rest through a string.
 */
#include "domain/pg_catalog_reference_kinds.h"

#include <string>

#include "base/unicode.h"

namespace velk::domain {
namespace {

// Returns the entry of the static list and never a view of its argument, so the result outlives
// the callers' local buffers. One prefix is removed: "pg_catalog.regclass" matches, a doubled
// prefix does not.
std::string_view kindOf(std::string_view lowerText) {
  constexpr std::string_view prefix = "pg_catalog.";
  if (lowerText.starts_with(prefix)) lowerText.remove_prefix(prefix.size());
  for (std::string_view kind : pgCatalogReferenceKinds)
    if (lowerText == kind) return kind;
  return {};
}

}  // namespace

std::string_view PGCatalogReferenceKind(std::string_view typeText) {
  std::string_view trimmed = trimSpace(typeText);
  // Value conversion asks this per cell: ASCII texts need no copy.
  bool ascii = true, upper = false;
  for (char c : trimmed) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (ascii && !upper) return kindOf(trimmed);
  if (ascii) {
    // Longest match is "pg_catalog.regdictionary" (24 bytes).
    if (trimmed.size() > 32) return {};
    char buffer[32];
    for (size_t i = 0; i < trimmed.size(); ++i) {
      char c = trimmed[i];
      buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return kindOf(std::string_view(buffer, trimmed.size()));
  }
  std::string lower = toLowerSimple(trimmed);
  return kindOf(lower);
}

}  // namespace velk::domain
