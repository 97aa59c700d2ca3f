/*
 * Checks how type texts are matched to the catalog reference kinds and to the protected types, and
 * which server versions count as a protected baseline. Type texts are compared without regard to
 * letter case or outer blanks.
 */
#include <gtest/gtest.h>

#include "domain/pg_catalog_reference_kinds.h"
#include "domain/pg_protected_types.h"

namespace velk::domain {
namespace {

// One pg_catalog. prefix is optional and is dropped; a second one, another schema, quotes or array
// brackets give an empty kind.
TEST(PGCatalogReferenceKind, NamesOneOfTheTenKinds) {
  struct Row {
    const char* text;
    const char* kind;
  } rows[] = {
      {"PG_CATALOG.REGCLASS", "regclass"},
      {" regclass\t", "regclass"},
      {"pg_catalog.regclass", "regclass"},
      {"aclitem", "aclitem"},
      {"REGDICTIONARY", "regdictionary"},
      {"pg_catalog.regclass[]", ""},
      {"regnamespace", ""},
      {"public.regclass", ""},
      {"pg_catalog.pg_catalog.regtype", ""},
      {"\"regclass\"", ""},
      {"", ""},
      {"ACL\u0130TEM", "aclitem"},  // simple lower case of U+0130 is "i"
  };
  for (const Row& r : rows) EXPECT_EQ(PGCatalogReferenceKind(r.text), r.kind) << r.text;
  // Each canonical name must map to itself, so applying the function twice changes nothing.
  for (auto kind : pgCatalogReferenceKinds) EXPECT_EQ(PGCatalogReferenceKind(kind), kind);
}

TEST(PGProtectedTypes, ScalarTypesAndBaselines) {
  EXPECT_TRUE(PGProtectedScalarType(" PG_CATALOG.ByteaWithoutOrderCol "));
  EXPECT_TRUE(PGProtectedScalarType("pg_catalog.byteawithoutorderwithequalcol"));
  // Here the pg_catalog. prefix is required, unlike for the reference kinds.
  EXPECT_FALSE(PGProtectedScalarType("byteawithoutordercol"));
  EXPECT_FALSE(PGProtectedScalarType("pg_catalog.byteawithoutordercol[]"));

  const char* lite = "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025";
  // Engine, compatibility mode and version text are judged together. The accepted openGauss text
  // goes on after the closing bracket, while the accepted KingbaseES text ends with the version.
  EXPECT_TRUE(PGProtectedBaseline(Engine::openGauss, "a", lite));
  EXPECT_FALSE(PGProtectedBaseline(Engine::openGauss, "A", "(openGauss-lite 7.0.0-RC1 build 10d38387)"));
  EXPECT_FALSE(PGProtectedBaseline(Engine::openGauss, "PG", lite));
  EXPECT_FALSE(PGProtectedBaseline(Engine::other, "A", lite));
  EXPECT_TRUE(PGProtectedBaseline(Engine::kingbaseES, "MySQL", "KingbaseES V008R030C011"));
  EXPECT_FALSE(PGProtectedBaseline(Engine::kingbaseES, "mysql", "KingbaseES V008R030C011 "));
  EXPECT_FALSE(PGProtectedBaseline(Engine::kingbaseES, "oracle", "KingbaseES V008R030C011"));
}

}  // namespace
}  // namespace velk::domain
