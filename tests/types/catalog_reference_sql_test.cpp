// Catalog-reference values: the SQL text that names the object on the
// target, array literals, and valueFor on reference columns.
#include "types/catalog_reference_sql.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "domain/catalog_reference_wire.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/value.h"

namespace velk::types {
namespace {

using domain::Engine;

using domain::PGCatalogReference;
using domain::PGCatalogReferenceArray;

// Every reference that ref() builds carries this same digest, so the rows differ only in kind,
// schema, name and signature. None of the expected SQL texts contains it.
constexpr const char* kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The aggregate is filled by position: kind, schema, name, digest, signature. An omitted signature
// stays an empty string.
PGCatalogReference ref(std::string kind, std::string schema, std::string name, std::string signature = "") {
  return {std::move(kind), std::move(schema), std::move(name), kDigest, std::move(signature)};
}
// The schema is set here but does not reach the SQL: role("app") is expected as "app" alone, with
// no pg_catalog prefix.
PGCatalogReference role(std::string name) { return ref("regrole", "pg_catalog", std::move(name)); }

TEST(PGReferenceQualified, NamesTheObjectForTheTarget) {
  // Identifiers are double-quoted and an inner quote is doubled, so say "hi" becomes "say ""hi""".
  // Operator symbols stay bare after the quoted schema. The signature appears only for
  // regprocedure and regoperator, with each argument type qualified; regproc and regoper rows
  // carry one too, but it is dropped. The empty role gives a bare -, which quoting keeps apart
  // from a role named "-".
  struct Row {
    PGCatalogReference reference;
    const char* sql;
  } rows[] = {
      {ref("regclass", "public", "orders"), R"("public"."orders")"},
      {ref("regclass", "public", "say \"hi\""), R"("public"."say ""hi""")"},
      {ref("regtype", "pg_catalog", "int4"), R"("pg_catalog"."int4")"},
      {ref("regconfig", "pg_catalog", "simple"), R"("pg_catalog"."simple")"},
      {ref("regdictionary", "pg_catalog", "simple"), R"("pg_catalog"."simple")"},
      {ref("regproc", "pg_catalog", "starts_with", "text,text"), R"("pg_catalog"."starts_with")"},
      {ref("regprocedure", "pg_catalog", "starts_with", "text,text"),
       R"("pg_catalog"."starts_with"("pg_catalog"."text","pg_catalog"."text"))"},
      {ref("regoper", "pg_catalog", "^@", "text,text"), R"("pg_catalog".^@)"},
      {ref("regoperator", "pg_catalog", "#<", "tinterval,reltime"),
       R"("pg_catalog".#<("pg_catalog"."tinterval","pg_catalog"."reltime"))"},
      {role("app"), R"("app")"},
      {domain::EmptyPGRoleReference(), "-"},
      {role("-"), R"("-")"},  // a real role that happens to be called "-"
      {domain::NewPGACLReference(role("owner"), std::nullopt, "arwdDxt"), R"(=arwdDxt/"owner")"},
      {domain::NewPGACLReference(role("owner"), role("re\"ader"), "r*w"), R"("re""ader"=r*w/"owner")"},
  };
  for (const Row& r : rows) {
    // A malformed fixture ends the test here, so a mismatch below points at the SQL text and not
    // at the input.
    ASSERT_TRUE(domain::Valid(r.reference)) << r.sql;
    EXPECT_EQ(pgReferenceQualified(Engine::openGauss, r.reference), r.sql);
  }
  EXPECT_EQ(pgReferenceQualified(Engine::kingbaseES, ref("regclass", "s", "t")), R"("s"."t")");
}

TEST(PGCatalogReferenceArrayParameter, WritesArrayLiterals) {
  const PGCatalogReference a = ref("regclass", "public", "a");
  const PGCatalogReference b = ref("regclass", "public", "b");
  // This name passes through two layers of quoting. As an identifier, x"y\z becomes "x""y\z"; as
  // an array element, each quote and backslash then gets a backslash, giving \"x\"\"y\\z\".
  const PGCatalogReference quoted = ref("regclass", "public", "x\"y\\z");
  struct Row {
    const char* what;
    // Each dimension is a lower bound and a length, so {-2, 2} prints as [-2:-1]. The bounds
    // prefix is left out when every lower bound is 1; one other value brings it back for all
    // dimensions, hence [1:1][-2:-1]. Elements are flat with the last dimension varying fastest:
    // the 2 by 3 row splits its six into two groups of three.
    PGCatalogReferenceArray array;
    const char* literal;
  } rows[] = {
      {"no dimensions", {}, "{}"},
      {"lower bound 1", {{{1, 2}}, {a, b}}, R"({"\"public\".\"a\"","\"public\".\"b\""})"},
      {"lower bound 0", {{{0, 2}}, {a, b}}, R"([0:1]={"\"public\".\"a\"","\"public\".\"b\""})"},
      {"2 by 3 with nulls",
       {{{1, 2}, {1, 3}}, {a, std::nullopt, b, std::nullopt, std::nullopt, a}},
       R"({{"\"public\".\"a\"",NULL,"\"public\".\"b\""},{NULL,NULL,"\"public\".\"a\""}})"},
      {"bounds of every dimension",
       {{{1, 1}, {-2, 2}}, {a, b}},
       R"([1:1][-2:-1]={{"\"public\".\"a\"","\"public\".\"b\""}})"},
      {"quote and backslash", {{{1, 1}}, {quoted}}, R"({"\"public\".\"x\"\"y\\z\""})"},
      {"upper bound at the 32-bit limit", {{{2147483647, 1}}, {a}}, R"([2147483647:2147483647]={"\"public\".\"a\""})"},
      {"all null", {{{1, 2}}, {std::nullopt, std::nullopt}}, "{NULL,NULL}"},
  };
  for (const Row& r : rows) {
    // The kind is passed separately because null elements carry none; the all-null row still has
    // to be valid for regclass.
    ASSERT_TRUE(domain::Valid(r.array, "regclass")) << r.what;
    EXPECT_EQ(pgCatalogReferenceArrayParameter(r.array.dimensions, r.array.elements, Engine::openGauss), r.literal)
        << r.what;
  }
  // Kept out of the table because the loop validates its rows as regclass. Only the quotes around
  // the role names are escaped; = and / pass through unchanged.
  PGCatalogReferenceArray items{{{1, 1}}, {domain::NewPGACLReference(role("owner"), role("reader"), "r")}};
  EXPECT_EQ(pgCatalogReferenceArrayParameter(items.dimensions, items.elements, Engine::openGauss),
            R"({"\"reader\"=r/\"owner\""})");
}

// valueFor on columns as the type model classifies them.
TEST(PGCatalogReferenceValue, TakesCanonicalTextsOfTheColumnsKind) {
  const PGCatalogReference orders = ref("regclass", "public", "orders");
  const PGCatalogReference int4 = ref("regtype", "pg_catalog", "int4");
  const std::string ordersWire = domain::Wire(orders);
  const std::string ordersArray = domain::Wire(PGCatalogReferenceArray{{{1, 2}}, {orders, std::nullopt}});
  const std::string acl = domain::Wire(domain::NewPGACLReference(role("owner"), std::nullopt, "r"));
  const std::string aclArray =
      domain::Wire(PGCatalogReferenceArray{{{0, 1}}, {domain::NewPGACLReference(role("owner"), role("app"), "r")}});
  std::string spaced = ordersWire;
  // Adds one space after the first colon found from index 21 on, leaving the rest of the text as
  // it was. The row using it expects refusal for spelling alone.
  spaced.insert(spaced.find(':', 21) + 1, " ");

  struct Row {
    const char* type;
    Engine engine;
    std::string text;
    std::optional<std::string> sql;  // nullopt: refused
  } rows[] = {
      {"regclass", Engine::openGauss, ordersWire, R"("public"."orders")"},
      {"pg_catalog.regclass", Engine::kingbaseES, ordersWire, R"("public"."orders")"},
      {"regtype", Engine::openGauss, domain::Wire(int4), R"("pg_catalog"."int4")"},
      {"regrole", Engine::kingbaseES, domain::Wire(domain::EmptyPGRoleReference()), "-"},
      {"aclitem", Engine::openGauss, acl, R"(=r/"owner")"},
      {"regclass[]", Engine::openGauss, ordersArray, R"({"\"public\".\"orders\"",NULL})"},
      {"regclass[][]", Engine::openGauss, domain::Wire(PGCatalogReferenceArray{}), "{}"},
      {"aclitem[]", Engine::kingbaseES, aclArray, R"([0:0]={"\"app\"=r/\"owner\""})"},
      {"regtype", Engine::openGauss, ordersWire, std::nullopt},     // another kind
      {"regclass", Engine::openGauss, ordersArray, std::nullopt},   // array text in a scalar column
      {"regclass[]", Engine::openGauss, ordersWire, std::nullopt},  // scalar text in an array column
      {"regtype[]", Engine::openGauss, ordersArray, std::nullopt},  // elements of another kind
      {"regclass", Engine::openGauss, spaced, std::nullopt},        // not the canonical spelling
      {"regclass", Engine::openGauss, "16384", std::nullopt},       // an object identifier as read
      {"regclass", Engine::openGauss, domain::Wire(ref("regclass", "pg_toast", "t")), std::nullopt},
  };
  for (const Row& r : rows) {
    const fieldType field = classify(r.type, r.engine);
    // Refused rows must classify as references too, so their refusal comes from valueFor and not
    // from the column being taken for another kind.
    ASSERT_EQ(field.kind, ValueKind::pgCatalogReference) << r.type << " " << domain::engineName(r.engine);
    const convertedValue got = valueFor(json::Value(r.text), field);
    ASSERT_EQ(got.ok, r.sql.has_value()) << r.type << " " << r.text;
    // A refused row has no expected SQL, and dereferencing its empty optional below would be
    // undefined.
    if (!got.ok) continue;
    // The key keeps the incoming wire text unchanged, while the argument holds the SQL text made
    // from it.
    EXPECT_EQ(got.key, r.text);
    // Checked first because std::get throws when the variant holds another type.
    ASSERT_TRUE(std::holds_alternative<std::string>(got.argument)) << r.type;
    EXPECT_EQ(std::get<std::string>(got.argument), *r.sql) << r.type;
  }
  // A number never stands for a reference, and null stays null.
  EXPECT_FALSE(valueFor(json::Value(16384), classify("regclass", Engine::openGauss)).ok);
  EXPECT_EQ(valueFor(json::Value(nullptr), classify("regclass", Engine::openGauss)).key, "null");
}

}  // namespace
}  // namespace velk::types
