/*
 * Checks the type grammars that belong to a single engine: OceanBase collections and choices,
 * openGauss vectors and catalog forms, and KingbaseES native types. The OceanBase readers take raw
 * text, while most of the others take parts from parseType and give back a structure, a size or
 * SQL text. Refusal has several shapes, such as a null pointer, an empty optional or a flag, and
 * the KingbaseES lookups also tell a refused type from one they do not know. The last test checks
 * values of native text types instead of the types.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records.h"
#include "types/field_kinds.h"
#include "types/kingbase_types.h"
#include "types/ocean_choice_types.h"
#include "types/ocean_collection_types.h"
#include "types/opengauss_types.h"
#include "types/type_cases.h"
#include "types/type_parts.h"

namespace velk::types {
namespace {

using domain::Engine;

using testcases::Case;

// A null declaration in a row marks text that must not parse. Such a row ends early because there
// is no object left to inspect.
TEST(OceanCollections, ParseAndDeclareThemselves) {
  for (const Case& c : testcases::load("ocean_collections.jsonl")) {
    auto type = parseOceanCollection(c.text("text"));
    if (c.isNull("declaration")) {
      EXPECT_EQ(type, nullptr) << c.where();
      continue;
    }
    ASSERT_NE(type, nullptr) << c.where();
    EXPECT_EQ(type->declaration(), c.text("declaration")) << c.where();
    EXPECT_EQ(type->needsExactFloat(), c.flag("exactFloat")) << c.where();
  }
}

// The nested text is followed level by level: the map has a BIGINT key whose UNSIGNED is a flag
// and not part of the name, and an ARRAY element whose own element is VARCHAR with size 7. For a
// vector the same size field holds the number of dimensions, 12.
TEST(OceanCollections, KeepTheirStructure) {
  auto map = parseOceanCollection("MAP(BIGINT UNSIGNED,ARRAY(VARCHAR(7)))");
  // Key and element are pointers, so they are checked before the lines below follow them.
  ASSERT_TRUE(map && map->key && map->element);
  EXPECT_EQ(map->key->name, "BIGINT");
  EXPECT_TRUE(map->key->isUnsigned);
  EXPECT_EQ(map->element->name, "ARRAY");
  ASSERT_TRUE(map->element->element);
  EXPECT_EQ(map->element->element->name, "VARCHAR");
  EXPECT_EQ(map->element->element->size, 7);
  EXPECT_EQ(parseOceanCollection("vector(12)")->size, 12);
}

// The defaults form a valid pair, so a row that passes only members is judged by its members
// alone.
domain::OceanChoiceType choice(std::vector<std::string> members, std::string charset = "utf8mb4",
                               std::string collation = "utf8mb4_bin") {
  return {std::move(members), std::move(charset), std::move(collation)};
}

// The kind is the leading word in either case, and it must end the text or be followed directly by
// the bracket. A blank before the bracket or a longer word such as enumeration gives no kind.
TEST(OceanChoices, KindComesFromTheTypeText) {
  EXPECT_EQ(oceanChoiceKind("enum('a')"), "ENUM");
  EXPECT_EQ(oceanChoiceKind("Set('a')"), "SET");
  EXPECT_EQ(oceanChoiceKind("SET"), "SET");
  EXPECT_EQ(oceanChoiceKind("enum ('a')"), "");
  EXPECT_EQ(oceanChoiceKind("enumeration('a')"), "");
  EXPECT_EQ(oceanChoiceKind(""), "");
}

TEST(OceanChoices, DefinitionsAreChecked) {
  struct Row {
    const char* kind;
    domain::OceanChoiceType choices;
    bool valid;
    const char* why;
  };
  // Numbered from 0 to 65535, so all members differ and none holds a comma. The row that uses them
  // can then fail only because of their count.
  std::vector<std::string> tooMany(65536);
  for (size_t i = 0; i < tooMany.size(); ++i) tooMany[i] = std::to_string(i);
  // The limits are tested on both sides. 65534 bytes plus 2 make 65536 and pass, and one byte more
  // is refused; a collation of 1 + 63 characters passes and 1 + 64 does not. The NUL member is
  // built with an explicit length of 3, since without it the string would end at the NUL and the
  // row would test a plain a.
  std::vector<Row> rows = {
      {"ENUM", choice({"a", "b"}), true, "plain"},
      {"ENUM", choice({"", "a"}), true, "an empty member"},
      {"ENUM", choice({"x,y"}), true, "a comma in an ENUM member"},
      {"SET", choice({"x,y"}), false, "a comma in a SET member"},
      {"SET", choice(tooMany), false, "65536 members"},
      {"ENUM", choice({}), false, "no members"},
      {"ENUM", choice({"a", "a"}), false, "a repeated member"},
      {"ENUM", choice({"a", "A"}), true, "members differ in case"},
      {"ENUM", choice({std::string("a\0b", 3)}), false, "a NUL"},
      {"ENUM", choice({"\xff"}), false, "invalid UTF-8"},
      {"ENUM", choice({"a"}, "latin1"), false, "another character set"},
      {"ENUM", choice({"a"}, "UTF8"), false, "an upper-case character set"},
      {"ENUM", choice({"a"}, "ascii", "Utf8mb4_bin"), false, "an upper-case collation"},
      {"ENUM", choice({"a"}, "utf8", "1utf8"), false, "a collation starting with a digit"},
      {"ENUM", choice({"a"}, "utf8", "a" + std::string(63, 'b')), true, "a 64-character collation"},
      {"ENUM", choice({"a"}, "utf8", "a" + std::string(64, 'b')), false, "a 65-character collation"},
      {"ENUM", choice({std::string(65534, 'x')}), true, "65534 bytes plus 2"},
      {"ENUM", choice({std::string(65535, 'x')}), false, "65535 bytes plus 2"},
      {"", choice({"a"}), false, "no kind"},
  };
  for (const Row& r : rows) EXPECT_EQ(validOceanChoice(r.kind, &r.choices), r.valid) << r.why;
  EXPECT_FALSE(validOceanChoice("ENUM", nullptr));
}

// Members are written as the hexadecimal of their bytes, so a quote needs no escaping: it's
// becomes 69 74 27 73. An invalid definition, here a SET member with a comma, yields no SQL at
// all.
TEST(OceanChoices, SQLWritesMembersInHexadecimal) {
  auto c = choice({"a", "b"});
  EXPECT_EQ(oceanChoiceSQL("ENUM", &c), "ENUM(X'61', X'62') CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  auto quoted = choice({"it's", ""}, "utf8", "utf8_general_ci");
  EXPECT_EQ(oceanChoiceSQL("SET", &quoted), "SET(X'69742773', X'') CHARACTER SET utf8 COLLATE utf8_general_ci");
  auto bad = choice({"x,y"});
  EXPECT_EQ(oceanChoiceSQL("SET", &bad), std::nullopt);
}

// Dense vectors need the pg_catalog prefix, allow at most 16000 dimensions and cannot be arrays.
// Without a dimension the size is -1.
TEST(OpenGaussVectors, DenseAndSparseTypes) {
  auto dense = openGaussDenseVector(parseType("pg_catalog.vector(16000)"));
  ASSERT_TRUE(dense);
  EXPECT_EQ(dense->name, "VECTOR");
  EXPECT_EQ(dense->size, 16000);
  auto bare = openGaussDenseVector(parseType("pg_catalog.vector"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size, -1);
  EXPECT_FALSE(openGaussDenseVector(parseType("pg_catalog.vector(16001)")));
  EXPECT_FALSE(openGaussDenseVector(parseType("pg_catalog.vector(3)[]")));
  EXPECT_FALSE(openGaussDenseVector(parseType("vector(3)")));

  // Three outcomes are kept apart: a number, 0 for a type without a dimension, and an empty
  // optional for a refusal. A written 0 is refused, so 0 cannot be mistaken for a dimension.
  // Unlike dense vectors, sparse ones may have up to six array dimensions.
  struct Row {
    const char* text;
    std::optional<std::int64_t> dimension;
  } rows[] = {
      {"pg_catalog.sparsevec(5)", 5},
      {"pg_catalog.sparsevec", 0},
      {"pg_catalog.sparsevec(1000000000)", 1000000000},
      {"pg_catalog.sparsevec(3)[][][][][][]", 3},
      {"pg_catalog.sparsevec(0)", std::nullopt},
      {"pg_catalog.sparsevec(1000000001)", std::nullopt},
      {"pg_catalog.sparsevec(+5)", std::nullopt},
      {"pg_catalog.sparsevec(5) with time zone", std::nullopt},
      {"pg_catalog.sparsevec(3)[][][][][][][]", std::nullopt},
      {"sparsevec(5)", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(openGaussSparseType(parseType(r.text)), r.dimension) << r.text;
}

TEST(KingbaseNativeTypes, TheFiftyRows) {
  auto cases = testcases::load("kingbase_native.jsonl");
  // Fixes the number of rows, so losing a row from the table fails instead of quietly shrinking
  // the test.
  EXPECT_EQ(cases.size(), 50u);
  for (const Case& c : cases) {
    // One parts object is changed step by step. Each step undoes the previous change first:
    // dimensions return to 0 before the parameter is set, and the parameter is cleared before the
    // field is classified. Otherwise the brackets or the 3 would leak into later expectations.
    typeParts parts{c.text("name"), "", "", "", 0};
    auto lookup = kingbaseNativeType(parts);
    EXPECT_TRUE(lookup.known && lookup.ok) << c.where();
    EXPECT_EQ(kingbaseCatalogTypeSQL(parts).text, c.text("sql")) << c.where();
    parts.dimensions = 2;
    EXPECT_EQ(kingbaseCatalogTypeSQL(parts).text, c.text("sql") + "[][]") << c.where();
    parts.dimensions = 0;
    parts.parameters = "3";
    auto withParameter = kingbaseCatalogTypeSQL(parts);
    // A name from the table is decided even when it takes no parameter. The refusal then shows as
    // decided with no SQL, and not as a type passed on.
    EXPECT_TRUE(withParameter.decided) << c.where();
    EXPECT_EQ(withParameter.text, c.flag("parameter") ? c.text("sql") + "(3)" : "") << c.where();
    parts.parameters.clear();

    fieldType f = classifyParts(parts, Engine::kingbaseES);
    EXPECT_EQ(kindText(f.kind), c.text("kind")) << c.where();
    EXPECT_EQ(f.size, c.integer("size")) << c.where();
    EXPECT_EQ(f.isUnsigned, c.flag("unsigned")) << c.where();
    EXPECT_EQ(f.kingbaseNative, c.flag("kingbaseNative")) << c.where();
    EXPECT_EQ(kingbaseOceanScalarType(f), c.text("oceanSQL")) << c.where();
    // Native types are KingbaseES's own: other engines do not read the table.
    EXPECT_FALSE(classifyParts(parts, Engine::openGauss).kingbaseNative) << c.where();
  }
}

// known tells whether the name is in the table, ok whether the parameters, suffix and dimensions
// fit it as well. DATETIME takes one or two parameters but not three, SYS.BIT a number of nine
// digits but not ten, and UINT4 six array dimensions but not seven.
TEST(KingbaseNativeTypes, LookupChecksTheParts) {
  auto ok = [](const char* text) { return kingbaseNativeType(parseType(text)); };
  EXPECT_TRUE(ok("DATETIME(3)").ok);
  EXPECT_TRUE(ok("DATETIME(3,2)").ok);
  EXPECT_TRUE(ok("SYS.BIT(123456789)").ok);
  EXPECT_FALSE(ok("SYS.BIT(1234567890)").ok);
  EXPECT_FALSE(ok("DATETIME(3,2,1)").ok);
  auto tinyblob = ok("TINYBLOB(10)");
  EXPECT_TRUE(tinyblob.known);
  EXPECT_FALSE(tinyblob.ok);
  auto suffixed = ok("UINT4 UNSIGNED");
  EXPECT_TRUE(suffixed.known);
  EXPECT_FALSE(suffixed.ok);
  auto deep = ok("UINT4[][][][][][][]");
  EXPECT_TRUE(deep.known);
  EXPECT_FALSE(deep.ok);
  EXPECT_TRUE(ok("UINT4[][][][][][]").ok);
  EXPECT_FALSE(ok("INTEGER").known);
  // Names are compared as parsed, upper-case.
  EXPECT_FALSE(kingbaseNativeType(typeParts{"uint4"}).known);
}

// The name comes back without catalog prefix or quotes. The field check also looks at the engine,
// so an OceanBase binary is not taken for a KingbaseES one.
TEST(KingbaseNativeTypes, BinaryNamesAndFields) {
  EXPECT_EQ(kingbaseBinaryName("PG_CATALOG.\"BINARY\""), "BINARY");
  EXPECT_EQ(kingbaseBinaryName("PG_CATALOG.VARBINARY"), "VARBINARY");
  EXPECT_EQ(kingbaseBinaryName("BYTEA"), "");
  EXPECT_TRUE(kingbaseBinaryField(classifyParts(parseType("pg_catalog.binary(4)"), Engine::kingbaseES)));
  EXPECT_FALSE(kingbaseBinaryField(classifyParts(parseType("binary(4)"), Engine::oceanBase)));
  // Only the array form counts: the same sys.bit(3) without brackets is not a compatibility bit
  // array.
  EXPECT_TRUE(kingbaseCompatibilityBitArray(classify("sys.bit(3)[]", Engine::kingbaseES)));
  EXPECT_FALSE(kingbaseCompatibilityBitArray(classify("sys.bit(3)", Engine::kingbaseES)));
  EXPECT_EQ(kingbaseOceanScalarType(classify("uint4[]", Engine::kingbaseES)), "");
}

// Both values are compared in each row, so a row that passes the type on still fixes the text that
// comes with it.
TEST(KingbaseCatalogTypeSQL, DecidesOrPassesOn) {
  for (const Case& c : testcases::load("kingbase_catalog_sql.jsonl")) {
    auto result = kingbaseCatalogTypeSQL(parseType(c.text("text")));
    EXPECT_EQ(result.decided, c.flag("decided")) << c.where();
    EXPECT_EQ(result.text, c.text("sql")) << c.where();
  }
}

// A null sql in a row stands for a type the writer refuses, which must give an empty optional and
// not some text.
TEST(OpenGaussNativeTypeSQL, WritesCatalogForms) {
  for (const Case& c : testcases::load("opengauss_native_sql.jsonl")) {
    auto sql = openGaussNativeTypeSQL(parseType(c.text("text")));
    if (c.isNull("sql")) {
      EXPECT_EQ(sql, std::nullopt) << c.where();
    } else {
      EXPECT_EQ(sql, c.text("sql")) << c.where();
    }
  }
}

// The value comes first and the type name second. For accepted values the key must be the argument
// with raw: in front, so the two cannot drift apart; for refused ones neither is checked.
TEST(PGNativeTextValue, ChecksAndKeysValues) {
  for (const Case& c : testcases::load("native_text_values.jsonl")) {
    auto value = pgNativeTextValue(c.text("text"), c.text("name"));
    EXPECT_EQ(value.ok, c.flag("ok")) << c.where();
    if (!value.ok) continue;
    EXPECT_EQ(value.key, c.text("key")) << c.where();
    EXPECT_EQ("raw:" + value.argument, value.key) << c.where();
  }
}

}  // namespace
}  // namespace velk::types
