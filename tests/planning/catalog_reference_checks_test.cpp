// Catalog references in data: reading them from values, checking them
// against the target's resolved identifiers, and collecting them per table.
#include "planning/catalog_reference_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/catalog_reference_wire.h"
#include "types/field_kinds.h"

namespace velk::planning {
namespace {

using domain::Engine;
using domain::PGCatalogReference;
using domain::PGCatalogReferenceArray;

constexpr const char* kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// All references made here share kind, schema and digest, so they and their wire texts differ by
// name alone.
PGCatalogReference regclass(std::string name) { return {"regclass", "public", std::move(name), kDigest, ""}; }

domain::RowValue text(const std::string& s) { return {domain::RowValue::Kind::string, false, s}; }

// Two levels of "nothing" are kept apart: an empty outer result means the value is not a reference
// of the wanted kind and shape, an empty element inside the list is a NULL in the array.
TEST(PGCatalogReferencesInValue, ReadsScalarsOfTheKindAndArrays) {
  const std::string orders = domain::Wire(regclass("orders"));
  auto one = pgCatalogReferencesInValue(orders, "regclass", false);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]->name, "orders");
  EXPECT_FALSE(pgCatalogReferencesInValue(orders, "regtype", false));
  // A single reference does not pass as an array of one; the caller has to say which shape it
  // expects.
  EXPECT_FALSE(pgCatalogReferencesInValue(orders, "regclass", true));
  const std::string array = domain::Wire(PGCatalogReferenceArray{{{1, 2}}, {regclass("a"), std::nullopt}});
  auto many = pgCatalogReferencesInValue(array, "regclass", true);
  ASSERT_TRUE(many);
  // The NULL element keeps its place, so the list has as many entries as the array.
  ASSERT_EQ(many->size(), 2u);
  EXPECT_FALSE((*many)[1]);
}

TEST(ValidatePGCatalogReference, NeedsSameEngineFieldsAndResolvedReferences) {
  const types::fieldType field = types::classify("regclass", Engine::openGauss);
  const types::fieldType arrayField = types::classify("regclass[]", Engine::openGauss);
  const types::fieldType other = types::classify("regclass", Engine::kingbaseES);
  const types::fieldType plain = types::classify("integer", Engine::openGauss);
  const std::string orders = domain::Wire(regclass("orders"));
  const std::string array = domain::Wire(PGCatalogReferenceArray{{{0, 2}}, {regclass("orders"), regclass("lines")}});
  PlanConfig config;
  // Keyed by the full wire text, with the target's OID as the value. The empty OID for "lines"
  // stands for a reference that was looked up but not found.
  config.PGReferenceOIDs = {{orders, "16384"}, {domain::Wire(regclass("lines")), ""}};
  // Gives the error message, or an empty string when the value passes. It captures config by
  // reference, so the erase() further down affects the calls after it.
  auto issue = [&](const domain::RowValue& value, const types::fieldType& source, const types::fieldType& target) {
    Status s = validatePGCatalogReference("ref", value, source, target, config);
    return s ? std::string() : s.error().message();
  };
  const domain::RowValue null{domain::RowValue::Kind::null};
  const domain::RowValue number{domain::RowValue::Kind::number, false, "16384"};
  EXPECT_EQ(issue(text("anything"), plain, plain), "");
  EXPECT_EQ(issue(text(orders), field, field), "");
  EXPECT_EQ(issue(null, field, field), "");
  EXPECT_EQ(issue(text(orders), field, other), "字段 ref 的数据库目录引用需要在同引擎目标中核对");
  // The fields are compared before the value: even a NULL is refused when the target column is not
  // a reference field of the same engine, though it passes between matching fields.
  EXPECT_EQ(issue(null, field, plain), "字段 ref 的数据库目录引用需要在同引擎目标中核对");
  EXPECT_EQ(issue(number, field, field), "字段 ref 缺少可核验的目录引用及定义，请确认引用对象或重新采集离线数据包");
  // The array's wire text is no valid value for a scalar field, so it gets the same message as the
  // bare number above.
  EXPECT_EQ(issue(text(array), field, field),
            "字段 ref 缺少可核验的目录引用及定义，请确认引用对象或重新采集离线数据包");
  // One unresolved element fails the whole array, and the message names that element: "orders" has
  // an OID, "lines" does not.
  EXPECT_EQ(issue(text(array), arrayField, arrayField), "字段 ref 的目标目录引用 public.lines 缺失或定义不一致");
  // A missing entry is treated like one with an empty OID; both give the message about the target
  // reference.
  config.PGReferenceOIDs.erase(orders);
  EXPECT_EQ(issue(text(orders), field, field), "字段 ref 的目标目录引用 public.orders 缺失或定义不一致");
}

TEST(PGCatalogReferences, CollectsDistinctReferencesInWireOrder) {
  domain::DbTable table;
  auto column = [](std::string name, std::string type) {
    domain::Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
  };
  domain::Column typed = column("typed", "regclass");
  typed.pgType = domain::PGTypeDependency{"public", "regclass_domain", "domain"};
  table.columns = {column("id", "integer"), column("r", "regclass"), column("rs", "regclass[]"), typed};
  const std::string b = domain::Wire(regclass("b"));
  const std::string a = domain::Wire(regclass("a"));
  const std::string array = domain::Wire(PGCatalogReferenceArray{{{1, 2}}, {regclass("c"), std::nullopt}});
  // "b" stands in two rows but is to be reported once, and the NULL next to "c" adds nothing. The
  // number and the free text in the last row are passed over without an error.
  table.rows = domain::RowPage::fromRows({
      {{"id", json::Value(1)}, {"r", json::Value(b)}, {"rs", json::Value(array)}, {"typed", json::Value(a)}},
      {{"id", json::Value(2)}, {"r", json::Value(b)}, {"rs", json::Value(nullptr)}},
      {{"id", json::Value(3)}, {"r", json::Value(16384)}, {"rs", json::Value("not a reference")}},
  });
  std::vector<PGCatalogReference> found = PGCatalogReferences(table);
  std::vector<std::string> names;
  for (const PGCatalogReference& r : found) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));  // "a" only in a column with a type dependency
  // Strictly less, so this checks the order by wire text and also that the two entries differ.
  EXPECT_LT(domain::Wire(found[0]), domain::Wire(found[1]));

  domain::DbTable noReferences;
  noReferences.columns = {column("id", "integer")};
  noReferences.rows = domain::RowPage::fromRows({{{"id", json::Value(1)}}});
  EXPECT_TRUE(PGCatalogReferences(noReferences).empty());
}

TEST(PGCatalogReferenceModesMatch, TrimsAndIgnoresCase) {
  EXPECT_TRUE(pgCatalogReferenceModesMatch(" a ", "A"));
  EXPECT_TRUE(pgCatalogReferenceModesMatch("MySQL", "mysql"));
  // Two empty modes do not match although they are equal: a mode has to be present on both sides.
  EXPECT_FALSE(pgCatalogReferenceModesMatch("", ""));
  EXPECT_FALSE(pgCatalogReferenceModesMatch("A", ""));
  EXPECT_FALSE(pgCatalogReferenceModesMatch("A", "PG"));
}

}  // namespace
}  // namespace velk::planning
