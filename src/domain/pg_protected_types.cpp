/*
 * Recognises the protected column types by full name and the server builds by engine, mode and
 * version text.
 */
#include "domain/pg_protected_types.h"

#include <string>

#include "base/unicode.h"

namespace velk::domain {

bool PGProtectedScalarType(std::string_view typeText) {
  std::string_view trimmed = trimSpace(typeText);
  // The longest protected name is 40 bytes; longer texts cannot match.
  if (trimmed.size() > 64) return false;
  std::string text = toLowerSimple(trimmed);
  // The schema prefix is required: the bare type name does not match, nor does an array form with
  // "[]".
  return text == "pg_catalog.byteawithoutordercol" || text == "pg_catalog.byteawithoutorderwithequalcol";
}

bool PGProtectedBaseline(Engine engine, std::string_view mode, std::string_view version) {
  if (engine == Engine::openGauss)
    return equalFoldASCII(mode, "A") && version.starts_with("(openGauss-lite 7.0.0-RC1 build 10d38387) ");
  // Unlike the openGauss prefix test, text after this version is refused.
  if (engine == Engine::kingbaseES) return equalFoldASCII(mode, "mysql") && version == "KingbaseES V008R030C011";
  return false;
}

}  // namespace velk::domain
