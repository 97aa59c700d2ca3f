// OceanBase collections and sparse vectors in read rows. MariaDB has neither
// ARRAY_MAP nor INNER_PRODUCT, so the page and the re-reading queries are
// answered by a double that knows the statements OceanBase is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "database/ocean_collection_rows.h"
#include "database/ocean_collections.h"
#include "database/ocean_row_projection.h"
#include "database/rows.h"
#include "support/fake_engine.h"

namespace velk::database {
namespace {

using velk::testing::FakeEngine;
using velk::testing::fakeResult;
using velk::testing::FakeRow;
using velk::testing::FakeStatement;

// These tests follow a collection or sparse vector from its column type to its wire text. The type
// gives a shape, the shape gives the SELECT expression, and decode takes the same shape to turn
// the delivered text into wire form. A sparse vector needs a second trip: the page comes from a
// plain SELECT *, its coordinates are parsed, and further queries by primary key fetch the
// coefficients as doubles. The page tests script a FakeEngine first, then call readTablePage
// through its adapter, then compare cells, messages or recorded statements.
Context tenSeconds() { return Context().withTimeout(std::chrono::seconds(10)); }

// The four numbers are depths, counted in array levels around the element, with -1 for no such
// element. ARRAY(VARCHAR(10)) has value 1, six arrays around FLOAT have floatValue 6, and a scalar
// map key or value sits at depth 0. VECTOR(3) counts as one level of floats.
TEST(OceanCollections, ShapesOfCollectionTypes) {
  struct Case {
    const char* type;
    bool mapping;
    int key, value, floatKey, floatValue;
  };
  // Case and blanks in the type text do not matter. VARCHAR(0), CHAR(3) and a seventh array level
  // give no depth at all, and MAP(INT,INT) is still a mapping although neither side holds strings
  // or floats.
  const Case cases[] = {
      {"array(varchar(10))", false, -1, 1, -1, -1},
      {" ARRAY( VARCHAR(10) ) ", false, -1, 1, -1, -1},
      {"ARRAY(VARCHAR(0))", false, -1, -1, -1, -1},
      {"ARRAY(CHAR(3))", false, -1, -1, -1, -1},
      {"ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(VARCHAR(2))))))))", false, -1, -1, -1, -1},
      {"ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(FLOAT))))))", false, -1, -1, -1, 6},
      {"MAP(VARCHAR(8),FLOAT)", true, 0, -1, -1, 0},
      {"MAP(INT,INT)", true, -1, -1, -1, -1},
      {"VECTOR(3)", false, -1, -1, -1, 1},
  };
  for (const Case& c : cases) {
    oceanWireShape s = oceanCollectionShape(c.type);
    EXPECT_EQ(s.mapping, c.mapping) << c.type;
    EXPECT_EQ(s.key, c.key) << c.type;
    EXPECT_EQ(s.value, c.value) << c.type;
    EXPECT_EQ(s.floatKey, c.floatKey) << c.type;
    EXPECT_EQ(s.floatValue, c.floatValue) << c.type;
  }
}

TEST(OceanCollections, ProjectionsDeliverEveryElementExactly) {
  // Each lambda parameter is numbered by the levels left below it, so the outer one of
  // ARRAY(ARRAY(FLOAT)) is v2 and the inner one v1. A map is split into a pair of key and value
  // arrays; the CASE keeps a NULL map NULL, since JSON_ARRAY would otherwise build an array even
  // from NULL arguments.
  const std::pair<const char*, const char*> cases[] = {
      {"ARRAY(VARCHAR(10))", "ARRAY_MAP((v1) -> HEX(v1), `c`)"},
      {"ARRAY(ARRAY(FLOAT))", "ARRAY_MAP((v2) -> ARRAY_MAP((v1) -> CAST(v1 AS DOUBLE), v2), `c`)"},
      {"VECTOR(3)", "ARRAY_MAP((v1) -> CAST(v1 AS DOUBLE), `c`)"},
      {"MAP(VARCHAR(8),FLOAT)",
       "CASE WHEN `c` IS NULL THEN NULL ELSE JSON_ARRAY(ARRAY_MAP((v1) -> HEX(v1), MAP_KEYS(`c`)), "
       "ARRAY_MAP((v1) -> CAST(v1 AS DOUBLE), MAP_VALUES(`c`))) END"},
      {"MAP(VARCHAR(8),ARRAY(VARCHAR(4)))",
       "CASE WHEN `c` IS NULL THEN NULL ELSE JSON_ARRAY(ARRAY_MAP((v1) -> HEX(v1), MAP_KEYS(`c`)), "
       "ARRAY_MAP((v2) -> ARRAY_MAP((v1) -> HEX(v1), v2), MAP_VALUES(`c`))) END"},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(projection(oceanCollectionShape(type), "`c`"), want) << type;

  domain::Column tags{.name = "tags", .type = "ARRAY(VARCHAR(10))", .oceanCollectionText = true};
  domain::Column plain{.name = "m", .type = "MAP(INT,INT)", .oceanCollectionText = true};
  // Both collection columns carry the oceanCollectionText flag, but MAP(INT,INT) has no depth to
  // convert. It is therefore selected bare and gets no entry in shapes; the flag alone does not
  // cause a projection.
  OceanRowProjection p = oceanRowProjection({domain::Column{.name = "id", .type = "int"}, tags, plain});
  // The alias gives the expression the column's own name back, so that later steps can still find
  // the cell as tags.
  EXPECT_EQ(p.selectList, "`id`, ARRAY_MAP((v1) -> HEX(v1), `tags`) AS `tags`, `m`");
  EXPECT_EQ(p.shapes.size(), 1u);
}

// String elements arrive as hexadecimal UTF-8 and leave as JSON strings: 3C22E280A8 is <, a double
// quote and U+2028, all three escaped in the result. Floats keep their digits as delivered, and
// NULL elements stay upper-case and unquoted.
TEST(OceanCollections, DecodingDeliveredTexts) {
  struct Case {
    const char* type;
    json::Value delivered;
    const char* want;  // the wire text, or the refusal
  };
  // A map arrives as a JSON array of two strings, each the text of an array. Keys 6B31 and 6B32
  // with values 1.5 and NULL are paired by position into k1:1.5 and k2:NULL, which is why unequal
  // lengths, a single array or nested arrays in place of strings are refused.
  const Case cases[] = {
      {"ARRAY(VARCHAR(10))", json::Value(R"(["6162",NULL])"), R"(["ab",NULL])"},
      {"ARRAY(VARCHAR(10))", json::Value(R"(["3C22E280A8"])"), R"(["\u003c\"\u2028"])"},
      {"ARRAY(VARCHAR(10))", json::Value("[]"), "[]"},
      {"ARRAY(ARRAY(VARCHAR(4)))", json::Value(R"([["61"],NULL,[]])"), R"([["a"],NULL,[]])"},
      {"ARRAY(ARRAY(FLOAT))", json::Value("[[0.10000000149011612,-1e+30],[NULL]]"),
       "[[0.10000000149011612,-1e+30],[NULL]]"},
      {"VECTOR(3)", json::Value("[1,0.5,2]"), "[1,0.5,2]"},
      {"MAP(VARCHAR(8),FLOAT)", json::Value(R"(["[\"6B31\",\"6B32\"]","[1.5,NULL]"])"), R"({"k1":1.5,"k2":NULL})"},
      {"MAP(VARCHAR(8),FLOAT)", json::Value(R"(["[]","[]"])"), "{}"},
      {"ARRAY(VARCHAR(10))", json::Value(), nullptr},
      // Refusals.
      {"ARRAY(VARCHAR(10))", json::Value(R"(["FF"])"), "数据库返回了无效的集合元素"},
      {"ARRAY(VARCHAR(10))", json::Value("[12]"), "数据库返回了无效的集合元素"},
      {"ARRAY(VARCHAR(10))", json::Value(R"([["61"]])"), "数据库返回了无效的集合元素"},
      {"ARRAY(FLOAT)", json::Value(R"(["61"])"), "数据库返回了无效的集合元素"},
      {"ARRAY(VARCHAR(10))", json::Value("[1,2] x"), "数据库返回了无效的集合文本"},
      {"ARRAY(VARCHAR(10))", json::Value("NULL"), "数据库返回了无效的集合文本"},
      {"ARRAY(VARCHAR(10))", json::Value(std::int64_t{5}), "集合返回了未支持的编码"},
      {"MAP(VARCHAR(8),FLOAT)", json::Value(R"(["[\"6B31\"]","[1,2]"])"), "MAP 键和值的数量不一致"},
      {"MAP(VARCHAR(8),FLOAT)", json::Value(R"(["[]"])"), "MAP 未返回有效的键和值数组"},
      {"MAP(VARCHAR(8),FLOAT)", json::Value(R"([[],[]])"), "MAP 未返回有效的键和值数组"},
  };
  for (const Case& c : cases) {
    auto got = decode(oceanCollectionShape(c.type), c.delivered);
    // A null want stands for a NULL cell, which must decode successfully to a null value and not
    // to a text.
    if (c.want == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->isNull());
    } else if (got) {
      ASSERT_TRUE(got->isString()) << c.type;
      // This branch also runs when a case that should be refused decodes after all. The decoded
      // text is then compared with the refusal message and the test fails, so one want field
      // serves both outcomes.
      EXPECT_EQ(got->asString(), c.want) << c.type << " " << json::encode(c.delivered);
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.type << " " << json::encode(c.delivered);
    }
  }
}

// ---- Sparse vectors, re-read by primary key

domain::DbTable sparseTable(std::vector<domain::Column> extra = {}) {
  // The id column and the PRIMARY index give the re-reading queries their WHERE key. A vector with
  // coefficients cannot be read without one, as the message for a table lacking a primary key
  // shows.
  domain::DbTable t;
  t.name = "vecs";
  t.columns = {domain::Column{.name = "id", .type = "int", .primaryKey = true},
               domain::Column{.name = "sv", .type = "SPARSEVECTOR", .oceanCollectionFloat = true}};
  // extra is taken by value, so its columns can be moved out without touching the caller's.
  for (domain::Column& c : extra) t.columns.push_back(std::move(c));
  t.indexes = {domain::DbIndex{.name = "PRIMARY", .columns = {"id"}, .unique = true, .primary = true}};
  return t;
}

// A sparse vector gets no projection, so the page query stays a plain SELECT * and the exact
// coefficients come from later statements.
const std::string kPage = "SELECT * FROM `app`.`vecs` ORDER BY `id` LIMIT ? OFFSET ?";

// Builds the SQL expected for one part. The inner product with the unit vector {k:1} is the
// coefficient at coordinate k, and the leading number tells which part an answer row belongs to,
// as UNION ALL promises no order. part(0, "3,1") asks for coordinates 3 and 1, in that order.
std::string part(int number, const std::string& coordinates, const char* alias = "velk_coordinate") {
  return "SELECT " + std::to_string(number) + ", JSON_ARRAY(ARRAY_MAP((" + alias + ")->CAST(INNER_PRODUCT(`sv`, " +
         "CONCAT('{'," + alias + ",':1}')) AS DOUBLE),[" + coordinates + "])) FROM `app`.`vecs` WHERE `id` = ?";
}

// The range is half open: joined(0, 3) gives 0,1,2, so adjacent parts can share a bound without
// repeating a coordinate.
std::string joined(std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "," : "") + std::to_string(i);
  return out;
}

// Coefficient k of the long vector: exactly representable in 32 bits.
std::string coefficient(std::size_t k) { return json::encode(json::Value(static_cast<double>(k) + 0.25)); }

// longVector(2) is {0:0.25,1:1.25}. The text has no blanks, so it equals the rebuilt wire form and
// can serve as both input and expected result.
std::string longVector(std::size_t n) {
  std::string out = "{";
  for (std::size_t k = 0; k < n; ++k) out += (k > 0 ? "," : "") + std::to_string(k) + ":" + coefficient(k);
  return out + "}";
}

// Builds the answer cell of a part: a JSON array whose single item is the list as a string, so
// coefficients(0, 2) gives ["[0.25,1.25]"]. The refusal cases show that a nested array in place of
// the string is not accepted.
std::string coefficients(std::size_t from, std::size_t to) {
  std::string list = "[";
  for (std::size_t k = from; k < to; ++k) list += (k > from ? "," : "") + coefficient(k);
  return json::encode(json::Array{json::Value(list + "]")});
}

TEST(OceanSparseVectors, EveryCoefficientIsReReadExactlyInParts) {
  FakeEngine engine("OceanBase");
  const std::string vector300 = longVector(300);
  engine.onExact(kPage, fakeResult({{"id", "INT"}, {"sv", "VARCHAR"}},
                                   {{"1", "{3:0.5, 1:2}"}, {"2", "{}"}, {"3", std::nullopt}, {"4", vector300}}));
  // The answers are out of order on purpose. The reader must place them by part number, or the
  // coefficients of row 4 would land at the wrong coordinates.
  engine.on(FakeStatement::prefix("SELECT 0, JSON_ARRAY("),
            fakeResult({{"0", "BIGINT"}, {"1", "JSON"}}, {{"0", R"(["[0.5,2.0000000298023224]"])"},
                                                          // Rows in any order.
                                                          {"3", coefficients(256, 300)},
                                                          {"1", coefficients(0, 128)},
                                                          {"2", coefficients(128, 256)}}));
  auto adapter = engine.adapter();
  auto rows = readTablePage(tenSeconds(), *adapter, adapter->db(), "app", sparseTable(), 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 4u);
  // 2.0000000298023224 reads as the 32-bit 2.
  EXPECT_EQ(rows->find(0, "sv").toValue(), json::Value("{3:0.5,1:2}"));
  // The empty vector and the NULL have no coefficients to fetch, so neither adds a part to the
  // second statement.
  EXPECT_EQ(rows->find(1, "sv").toValue(), json::Value("{}"));
  EXPECT_TRUE(rows->find(2, "sv").isNull());
  EXPECT_EQ(rows->find(3, "sv").toValue(), json::Value(vector300));

  // One query of four parts: the short vector, then the long one in three.
  const std::vector<std::string> statements = engine.statements();
  ASSERT_EQ(statements.size(), 2u);
  // The 300 coordinates of the long vector are cut at 128 and 256, which leaves 44 for the last
  // part. The short vector keeps its written order, 3 before 1.
  EXPECT_EQ(statements[1], part(0, "3,1") + " UNION ALL " + part(1, joined(0, 128)) + " UNION ALL " +
                               part(2, joined(128, 256)) + " UNION ALL " + part(3, joined(256, 300)));
  // Each part has its own placeholder, so the key of row 4 is bound three times, once for each of
  // its parts.
  EXPECT_EQ(engine.arguments()[1], (std::vector<std::string>{"1", "4", "4", "4"}));
}

TEST(OceanSparseVectors, SixteenPartsPerQueryAndAnAliasNoColumnHas) {
  FakeEngine engine("OceanBase");
  const std::size_t n = 17 * 128;  // seventeen parts
  engine.onExact(
      "SELECT * FROM `app`.`vecs` ORDER BY `id` LIMIT ? OFFSET ?",
      fakeResult({{"id", "INT"}, {"sv", "VARCHAR"}, {"Velk_Coordinate", "INT"}}, {{"7", longVector(n), "1"}}));
  // The second query numbers its one part 0 again.
  engine.on(FakeStatement::exact(part(0, joined(16 * 128, n), "velk_coordinate_1")),
            fakeResult({{"0", "BIGINT"}, {"1", "JSON"}}, {{"0", coefficients(16 * 128, n)}}));
  std::vector<FakeRow> first;
  // Part i covers coordinates i*128 up to i*128+127, so the sixteen rows end at coordinate 2047.
  for (std::size_t i = 0; i < 16; ++i) first.push_back({std::to_string(i), coefficients(i * 128, i * 128 + 128)});
  engine.on(FakeStatement::prefix("SELECT 0, JSON_ARRAY(ARRAY_MAP((velk_coordinate_1)->"),
            fakeResult({{"0", "BIGINT"}, {"1", "JSON"}}, first));
  auto adapter = engine.adapter();
  // A column whose lower-case name is the alias moves it on.
  domain::DbTable table = sparseTable({domain::Column{.name = "Velk_Coordinate", .type = "int"}});
  auto rows = readTablePage(tenSeconds(), *adapter, adapter->db(), "app", table, 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->find(0, "sv").toValue(), json::Value(longVector(n)));
  // Three statements are the page, a query of sixteen parts and a query of one.
  ASSERT_EQ(engine.statements().size(), 3u);
  EXPECT_EQ(engine.arguments()[1].size(), 16u);
  EXPECT_EQ(engine.arguments()[2], std::vector<std::string>{"7"});
}

TEST(OceanSparseVectors, RefusalsFailThePage) {
  struct Case {
    const char* value;
    std::vector<FakeRow> answer;  // of the re-reading, when it is asked
    const char* want;
  };
  // The first five values fail while the page text is parsed: a repeated coordinate, a coordinate
  // that is no number, 2^32 as one past the 32-bit range, an empty coefficient, and brackets in
  // place of braces. The others parse, and their answer is at fault: no row, an unknown or
  // repeated part number, a count that differs from the coordinates, NULL, or 1e39, which no
  // 32-bit float can hold.
  const Case cases[] = {
      {"{1:0.5,1:0.7}", {}, "无法无损读取字段 sv: 稀疏向量坐标格式无效"},
      {"{1:0.5,x:1}", {}, "无法无损读取字段 sv: 稀疏向量坐标格式无效"},
      {"{4294967296:1}", {}, "无法无损读取字段 sv: 稀疏向量坐标格式无效"},
      {"{1:}", {}, "无法无损读取字段 sv: 稀疏向量坐标格式无效"},
      {"[1,2]", {}, "无法无损读取字段 sv: 稀疏向量坐标格式无效，或表缺少主键"},
      {"{1:0.5}", {}, "稀疏向量系数返回的行不完整"},
      {"{1:0.5}", {{"1", R"(["[0.5]"])"}}, "稀疏向量系数返回了无效的行标识"},
      {"{1:0.5}", {{"0", R"(["[0.5]"])"}, {"0", R"(["[0.5]"])"}}, "稀疏向量系数返回了无效的行标识"},
      {"{1:0.5}", {{"0", R"(["[0.5,1]"])"}}, "稀疏向量未返回完整的系数"},
      {"{1:0.5}", {{"0", R"(["[NULL]"])"}}, "稀疏向量未返回完整的系数"},
      {"{1:0.5}", {{"0", R"(["[1e39]"])"}}, "稀疏向量返回了无效的系数"},
      {"{1:0.5}", {{"0", R"([[0.5]])"}}, "稀疏向量未返回有效的系数数组"},
  };
  for (const Case& c : cases) {
    FakeEngine engine("OceanBase");
    engine.onExact(kPage, fakeResult({{"id", "INT"}, {"sv", "VARCHAR"}}, {{"1", c.value}}));
    engine.on(FakeStatement::prefix("SELECT 0, JSON_ARRAY("), fakeResult({{"0", "BIGINT"}, {"1", "JSON"}}, c.answer));
    auto adapter = engine.adapter();
    auto rows = readTablePage(tenSeconds(), *adapter, adapter->db(), "app", sparseTable(), 10, 0);
    // One bad vector must fail the whole page; returning the rounded text from the page query
    // would hide the loss.
    ASSERT_FALSE(rows) << c.value;
    EXPECT_EQ(rows.error().message(), c.want) << c.value;
  }

  FakeEngine failing("OceanBase");
  failing.onExact(kPage, fakeResult({{"id", "INT"}, {"sv", "VARCHAR"}}, {{"1", "{1:1}"}}));
  failing.on(FakeStatement::prefix("SELECT 0, JSON_ARRAY("),
             velk::testing::fakeFailure(velk::testing::mysqlServerError("1146", "no table")));
  auto adapter = failing.adapter();
  auto rows = readTablePage(tenSeconds(), *adapter, adapter->db(), "app", sparseTable(), 10, 0);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "无法精确读取稀疏向量系数: no table");
  // The message is wrapped for the user, yet the server error beneath it can still be tested for.
  EXPECT_TRUE(isError(rows.error(), errMySQLServer));
}

// Positions follow the order of the requested keys, not of the result: b then a gives 2 then 0.
// That order has to match the WHERE placeholders when key values are bound.
TEST(OceanSparseVectors, KeyColumnsMissingFromTheResult) {
  auto positions = rowColumnIndexes({{"sv", "VARCHAR"}, {"b", "INT"}}, {"b", "a"});
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().message(), "读取结果缺少主键列 a");
  auto found = rowColumnIndexes({{"a", "INT"}, {"sv", "VARCHAR"}, {"b", "INT"}}, {"b", "a"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::size_t>{2, 0}));
}

TEST(OceanCollectionRows, CollectionColumnsComeBackAsWireTexts) {
  FakeEngine engine("OceanBase");
  domain::DbTable t;
  t.name = "bags";
  t.columns = {
      domain::Column{.name = "id", .type = "int", .primaryKey = true},
      domain::Column{.name = "tags", .type = "ARRAY(VARCHAR(10))", .oceanCollectionText = true},
      domain::Column{
          .name = "m", .type = "MAP(VARCHAR(8),FLOAT)", .oceanCollectionText = true, .oceanCollectionFloat = true}};
  t.indexes = {domain::DbIndex{.name = "PRIMARY", .columns = {"id"}, .unique = true, .primary = true}};
  const std::string m =
      "CASE WHEN `m` IS NULL THEN NULL ELSE JSON_ARRAY(ARRAY_MAP((v1) -> HEX(v1), MAP_KEYS(`m`)), "
      "ARRAY_MAP((v1) -> CAST(v1 AS DOUBLE), MAP_VALUES(`m`))) END";
  // As soon as a column has a shape, the page query lists its columns instead of using SELECT *.
  engine.onExact("SELECT `id`, ARRAY_MAP((v1) -> HEX(v1), `tags`) AS `tags`, " + m +
                     " AS `m` FROM `app`.`bags` ORDER BY `id` LIMIT ? OFFSET ?",
                 fakeResult({{"id", "INT"}, {"tags", "VARCHAR"}, {"m", "JSON"}},
                            {{"1", R"(["6162",NULL])", R"(["[\"6B\"]","[0.5]"])"}, {"2", "[\"FF\"]", std::nullopt}}));
  auto adapter = engine.adapter();
  auto rows = readTablePage(tenSeconds(), *adapter, adapter->db(), "app", t, 1, 0);
  // The second row's element is no UTF-8: the page fails whole.
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "无法无损读取字段 tags: 数据库返回了无效的集合元素");

  // The same page without the bad second row succeeds, which shows that the refusal above came
  // from that row and not from the projection or the map.
  FakeEngine good("OceanBase");
  good.onExact("SELECT `id`, ARRAY_MAP((v1) -> HEX(v1), `tags`) AS `tags`, " + m +
                   " AS `m` FROM `app`.`bags` ORDER BY `id` LIMIT ? OFFSET ?",
               fakeResult({{"id", "INT"}, {"tags", "VARCHAR"}, {"m", "JSON"}},
                          {{"1", R"(["6162",NULL])", R"(["[\"6B\"]","[0.5]"])"}}));
  auto goodAdapter = good.adapter();
  auto page = readTablePage(tenSeconds(), *goodAdapter, goodAdapter->db(), "app", t, 1, 0);
  ASSERT_TRUE(page) << page.error().message();
  std::string json;
  page->appendRowJSON(json, 0);
  // The collections are JSON strings inside the row's JSON, hence the escaped quotes, while id is
  // a number. Names come out in alphabetical order, m before tags, although the table lists tags
  // first.
  EXPECT_EQ(json, R"({"id":1,"m":"{\"k\":0.5}","tags":"[\"ab\",NULL]"})");
}

}  // namespace
}  // namespace velk::database
