// Catalog rules that need no server: table kinds, type spelling, OceanBase
// defaults, ENUM/SET member data, collection shapes, and the checks that
// refuse a request before any query is sent.
#include <gtest/gtest.h>

#include "base/codec.h"
#include "database/catalog.h"
#include "database/catalog_columns.h"
#include "database/catalog_test_support.h"
#include "database/ocean_choices.h"
#include "database/ocean_collections.h"

namespace velk::database {
namespace {

using testing::CaseLine;
using testing::readCases;
using testing::testContext;
using velk::testing::FakeEngine;

// Pins the pure catalog functions with literal tables and JSON-lines cases, then runs readTable
// and schemas against a FakeEngine. The tests share no state, and the table-driven ones stream the
// row's input into the failure text so that a broken row can be found. The pure functions are
// called directly with text or bytes and their result is compared whole. The tests with an engine
// also read its statement log, because a refusal must leave that log empty.
TEST(CatalogRules, TableKinds) {
  // Two vocabularies meet here: one-letter kinds and spelled-out ones such as BASE TABLE. Matching
  // is exact on case, so VIEW is a view while view is not recognised, and an unrecognised or empty
  // kind counts as a table.
  const struct {
    const char* kind;
    const char* want;
  } cases[] = {
      {"r", "table"},          {"p", "table"},    {"S", "table"},          {"f", "foreign-table"},
      {"m", "view"},           {"v", "view"},     {"BASE TABLE", "table"}, {"VIEW", "view"},
      {"SYSTEM VIEW", "view"}, {"view", "table"}, {"SEQUENCE", "table"},   {"", "table"},
  };
  for (const auto& c : cases) EXPECT_EQ(tableKind(c.kind), c.want) << c.kind;
}

TEST(CatalogRules, TypeSpellingByMarker) {
  for (const CaseLine& c : readCases("catalog/type_spelling.jsonl")) {
    EXPECT_EQ(pgColumnType(domain::engineFromName(c.text("engine")), c.text("type"), c.text("marker"), c.flag("array")),
              c.text("want"))
        << c.where();
  }
}

// The column type decides how the default text becomes SQL. Character, ENUM and SET texts are
// quoted, so NULL under char(2) becomes the string 'NULL'; varchar and text also double both
// quotes and backslashes. The time row doubles the quote but keeps its backslash single.
// CURRENT_TIMESTAMP stays bare in either case, yet CURRENT_TIMESTAMPX is quoted as ordinary text.
// Numbers, bit literals and JSON pass through unchanged.
TEST(CatalogRules, OceanBaseDefaultsBecomeExpressions) {
  const struct {
    const char* type;
    const char* defaultText;
    const char* want;
  } cases[] = {
      {"varchar(10)", "it's", "'it''s'"},
      {"VARCHAR(10)", R"(a\b)", R"('a\\b')"},
      {"text", R"(x'\)", R"('x''\\')"},
      {"enum('a','b')", "a", "'a'"},
      {"set('x','y')", "", "''"},
      {"char(2)", "NULL", "'NULL'"},
      {"datetime(3)", "CURRENT_TIMESTAMP(3)", "CURRENT_TIMESTAMP(3)"},
      {"timestamp", "current_timestamp", "current_timestamp"},
      {"timestamp", "CURRENT_TIMESTAMPX", "'CURRENT_TIMESTAMPX'"},
      {"date", "2024-01-02", "'2024-01-02'"},
      {"time", R"(it's\)", R"('it''s\')"},
      {"int(11)", "5", "5"},
      {"decimal(10,2)", "1.50", "1.50"},
      {"bit(1)", "b'1'", "b'1'"},
      {"json", "'{}'", "'{}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(mysqlDefault(c.type, c.defaultText), c.want) << c.type << " " << c.defaultText;
}

TEST(CatalogRules, OceanChoiceMemberData) {
  for (const CaseLine& c : readCases("catalog/ocean_choice_members.jsonl")) {
    auto bytes = hexDecode(c.text("hex"));
    ASSERT_TRUE(bytes) << c.where();
    auto members = decodeOceanChoiceMembers(*bytes);
    const json::Value* want = c.find("members");
    ASSERT_NE(want, nullptr) << c.where();
    // A null in the case table means the decoder must refuse the bytes. An empty list would
    // instead demand success with no members, so the two must not be mixed up.
    if (want->isNull()) {
      EXPECT_FALSE(members) << c.where();
      continue;
    }
    ASSERT_TRUE(members) << c.where();
    std::vector<std::string> expected;
    for (const json::Value& m : want->items()) expected.push_back(m.asString());
    EXPECT_EQ(*members, expected) << c.where();
  }
}

// n empty members: the varint count, then 00 00 per member.
std::string emptyMembers(std::uint64_t n) {
  std::string out;
  // The low seven bits go out first, and 0x80 marks that another byte follows. 65535 becomes FF FF
  // 03 and 65536 becomes 80 80 04; zero still writes one byte.
  for (std::uint64_t v = n;; v >>= 7) {
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
      break;
    }
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  }
  out.append(2 * n, '\0');
  return out;
}

// The data for 65536 members is complete, with 131072 zero bytes after the count, so the refusal
// comes from the count and not from input that ends early.
TEST(CatalogRules, OceanChoiceMemberCountLimit) {
  auto most = decodeOceanChoiceMembers(emptyMembers(65535));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 65535u);
  EXPECT_FALSE(decodeOceanChoiceMembers(emptyMembers(65536)));
}

TEST(CatalogRules, OceanCollectionShapes) {
  const struct {
    const char* type;
    bool mapping;
    // Array levels around a VARCHAR (key, value) or a FLOAT (floatKey, floatValue), or -1 when
    // there is none to report. ARRAY(ARRAY(FLOAT)) gives floatValue 2, and a bare FLOAT as map
    // value gives 0. Six arrays around a VARCHAR give 6, while seven give -1.
    int key, value, floatKey, floatValue;
  } cases[] = {
      {"array(varchar(10))", false, -1, 1, -1, -1},
      {" ARRAY( VARCHAR(10) ) ", false, -1, 1, -1, -1},
      {"ARRAY(VARCHAR(0))", false, -1, -1, -1, -1},
      {"ARRAY(CHAR(3))", false, -1, -1, -1, -1},
      {"ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(VARCHAR(1)))))))", false, -1, 6, -1, -1},
      {"ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(ARRAY(VARCHAR(1))))))))", false, -1, -1, -1, -1},
      {"ARRAY(FLOAT UNSIGNED)", false, -1, -1, -1, 1},
      {"ARRAY(ARRAY(FLOAT))", false, -1, -1, -1, 2},
      {"MAP(VARCHAR(8),FLOAT)", true, 0, -1, -1, 0},
      {"MAP(INT,ARRAY(VARCHAR(4)))", true, -1, 1, -1, -1},
      {"MAP(INT,INT)", true, -1, -1, -1, -1},
      {"VECTOR(3)", false, -1, -1, -1, 1},
      {"SPARSEVECTOR", false, -1, -1, -1, -1},
      {"varchar(10)", false, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    oceanWireShape s = oceanCollectionShape(c.type);
    EXPECT_EQ(s.mapping, c.mapping) << c.type;
    EXPECT_EQ(s.key, c.key) << c.type;
    EXPECT_EQ(s.value, c.value) << c.type;
    EXPECT_EQ(s.floatKey, c.floatKey) << c.type;
    EXPECT_EQ(s.floatValue, c.floatValue) << c.type;
  }
  EXPECT_TRUE(oceanSparseType(" sparseVector "));
  EXPECT_FALSE(oceanSparseType("SPARSEVECTOR(3)"));
}

TEST(CatalogRules, RefusedBeforeAnyQuery) {
  const CatalogScope ocean{domain::Engine::oceanBase, "shop"};
  const CatalogScope oceanWithout{domain::Engine::oceanBase, ""};
  const CatalogScope gauss{domain::Engine::openGauss, "postgres"};
  const struct {
    CatalogScope scope;
    // A std::string built with a length keeps the embedded zero byte; a plain C string would end
    // at "pub" and hide the case. The name check comes before the scope comparison: "shop" plus a
    // zero byte also differs from the scope, yet gets the invalid-name message.
    std::string schema;
    std::string table;
    const char* message;
  } cases[] = {
      {gauss, std::string("pub\0lic", 7), "t", "Schema 名称无效。"},
      {ocean, std::string("shop\0", 5), "t", "Schema 名称无效。"},
      {oceanWithout, "", "t", "请选择数据库。"},
      {ocean, "other", "t", "请求的数据库与已选择的连接范围不一致。"},
      {ocean, "SHOP", "t", "请求的数据库与已选择的连接范围不一致。"},
      {gauss, "public", "", "表名称不能为空或包含空字符。"},
      {ocean, "", std::string("t\0", 2), "表名称不能为空或包含空字符。"},
  };
  for (const auto& c : cases) {
    FakeEngine q{std::string(domain::engineName(c.scope.engine))};
    auto table = readTable(testContext(), q.db(), c.scope, c.schema, c.table);
    ASSERT_FALSE(table) << c.message;
    EXPECT_EQ(table.error().message(), c.message);
    // front() is evaluated only when the expectation fails, which means the log has an entry to
    // show.
    EXPECT_TRUE(q.statements().empty()) << q.statements().front();
  }
}

TEST(CatalogRules, OceanBaseSchemasAreTheScopeDatabase) {
  FakeEngine q("OceanBase");
  auto with = schemas(testContext(), q.db(), {domain::Engine::oceanBase, "shop"});
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, std::vector<std::string>{"shop"});
  auto without = schemas(testContext(), q.db(), {domain::Engine::oceanBase, ""});
  ASSERT_TRUE(without);
  // Without a chosen database the answer is a success with an empty list, not an error.
  EXPECT_TRUE(without->empty());
  EXPECT_TRUE(q.statements().empty());
}

TEST(CatalogRules, NoCurrentSchema) {
  FakeEngine q("KingbaseES");
  // The empty schema argument makes readTable ask the server, and one row with a null cell says
  // that no schema is current.
  q.onExact("SELECT current_schema()", velk::testing::fakeRows({{std::nullopt}}));
  auto table = readTable(testContext(), q.db(), {domain::Engine::kingbaseES, "db"}, "", "t");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "当前连接没有可用 Schema。");
}

}  // namespace
}  // namespace velk::database
