/*
 * Checks how a type text becomes a fieldType with its kind, size, scale and markers. classify
 * starts from text, classifyParts from parts that are already split, and classifyTarget also takes
 * the mode of the target. dataColumns does the same for whole column lists, where choice
 * definitions, collection flags and type dependencies stored on the column can change or refuse
 * the result. The broad cases come from a table whose kind names go through kindText, so the test
 * of those names supports the table too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records.h"
#include "types/data_columns.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/type_cases.h"
#include "types/type_parts.h"

namespace velk::types {
namespace {

using domain::Engine;

using testcases::Case;

// A table row must give the kind and the engine. Size, scale and the flags are compared in each
// row, with a default where the row leaves size or scale out; name, dimensions and length unit are
// compared only when the row has them.
TEST(Classify, GivesKindsSizesAndMarkers) {
  for (const Case& c : testcases::load("classify.jsonl")) {
    fieldType f;
    // The presence of a mode, not its value, selects the target path, so a row can ask for
    // classifyTarget with whatever mode text it likes.
    if (c.has("mode")) {
      TargetSettings config;
      config.TargetEngine = domain::engineFromName(c.text("engine"));
      config.TargetMode = c.text("mode");
      f = classifyTarget(c.text("text"), config);
    } else {
      f = classify(c.text("text"), domain::engineFromName(c.text("engine")));
    }
    EXPECT_EQ(kindText(f.kind), c.text("kind")) << c.where();
    // The engine is turned back into text, so the row has to spell it exactly as engineName does.
    EXPECT_EQ(domain::engineName(f.engine), c.text("engine")) << c.where();
    // A row without a size expects -1, meaning no size was given. Zero is a real size, as for time
    // in MySQL mode below, and has to be written out in the row.
    EXPECT_EQ(f.size, c.integer("size", -1)) << c.where();
    EXPECT_EQ(f.scale, c.integer("scale", 0)) << c.where();
    EXPECT_EQ(f.isUnsigned, c.flag("unsigned")) << c.where();
    EXPECT_EQ(f.fixed, c.flag("fixed")) << c.where();
    EXPECT_EQ(f.kingbaseNative, c.flag("kingbaseNative")) << c.where();
    EXPECT_EQ(f.oceanExactFloat, c.flag("exactFloat")) << c.where();
    // Holds in both directions: a collection field without its parsed structure fails, and so does
    // another kind of field that carries one.
    EXPECT_EQ(f.oceanCollection != nullptr, f.kind == ValueKind::oceanCollection) << c.where();
    if (c.has("name")) {
      EXPECT_EQ(f.parts.name, c.text("name")) << c.where();
    }
    if (c.has("dimensions")) {
      EXPECT_EQ(f.parts.dimensions, c.integer("dimensions")) << c.where();
    }
    if (c.has("lengthUnit")) {
      EXPECT_EQ(f.parts.lengthUnit, c.text("lengthUnit")) << c.where();
    }
  }
}

TEST(ClassifyParts, TakesPartsAsTheyAre) {
  // A quoted BIT survives only in parts built by callers (effectiveParts
  // rewrites it): openGauss reads it as a varying bit string.
  fieldType quoted = classifyParts(typeParts{"\"BIT\"", "3"}, Engine::openGauss);
  // The 3 is read from the parameter text as a size, and because the field is not fixed it is a
  // maximum length rather than an exact one.
  EXPECT_EQ(quoted.kind, ValueKind::bit);
  EXPECT_FALSE(quoted.fixed);
  EXPECT_EQ(quoted.size, 3);
  EXPECT_EQ(classifyParts(typeParts{"\"BIT\"", "3"}, Engine::kingbaseES).kind, ValueKind::unsupported);
  // Engine texts other than the three take only the rules for every engine but OceanBase.
  EXPECT_EQ(classify("int16", domain::engineFromName("PostgreSQL")).kind, ValueKind::integer);
  // none and unsupported are different answers: geometry gets the first and hll the second, so
  // callers cannot treat them as one.
  EXPECT_EQ(classify("geometry", domain::engineFromName("PostgreSQL")).kind, ValueKind::none);
  // openGauss reads the same name as unsigned, so the sign depends on the engine and not on the
  // name.
  EXPECT_EQ(classify("tinyint", domain::engineFromName("PostgreSQL")).isUnsigned, false);
  EXPECT_EQ(classify("hll", domain::engineFromName("PostgreSQL")).kind, ValueKind::unsupported);
  // Engine names are case-sensitive. The lower-case spelling is not taken for OceanBase, so float
  // gets the reading of the other engines, DOUBLE PRECISION.
  EXPECT_EQ(classify("float", domain::engineFromName("oceanbase")).parts.name, "DOUBLE PRECISION");
}

TEST(Classify, NamesCarriedAsTheServersOwnText) {
  // Interval field forms travel as text everywhere but OceanBase; the
  // openGauss types of its own only on openGauss.
  const char* intervals[] = {"interval year",
                             "interval month",
                             "interval day",
                             "interval hour",
                             "interval minute",
                             "interval second",
                             "interval year to month",
                             "interval day to hour",
                             "interval day to minute",
                             "interval day to second",
                             "interval hour to minute",
                             "interval hour to second",
                             "interval minute to second"};
  // The same text is run through all three engines, so accepting one of these forms on OceanBase
  // fails here.
  for (const char* text : intervals) {
    EXPECT_EQ(classify(text, Engine::openGauss).kind, ValueKind::nativeText) << text;
    EXPECT_EQ(classify(text, Engine::kingbaseES).kind, ValueKind::nativeText) << text;
    EXPECT_EQ(classify(text, Engine::oceanBase).kind, ValueKind::unsupported) << text;
  }
  const char* openGaussOwn[] = {"hll",
                                "name",
                                "smgr",
                                "hash16",
                                "hash32",
                                "hstore",
                                "abstime",
                                "reltime",
                                "exception",
                                "tinterval",
                                "int2vector",
                                "bulk_exception",
                                "int2vector_extend",
                                "db4ai.snapshot_name",
                                "anytype",
                                "anydata",
                                "anydataset",
                                "unknown",
                                "undefined"};
  // KingbaseES is not asserted for these names, so a change in how it reads them would go
  // unnoticed in this test.
  for (const char* text : openGaussOwn) {
    EXPECT_EQ(classify(text, Engine::openGauss).kind, ValueKind::nativeText) << text;
    EXPECT_EQ(classify(text, Engine::oceanBase).kind, ValueKind::unsupported) << text;
  }
  const char* everywhereButOcean[] = {"box",       "line",      "lseg",      "path",      "circle",
                                      "cidr",      "inet",      "macaddr",   "macaddr8",  "money",
                                      "xml",       "interval",  "tsvector",  "tsquery",   "tsrange",
                                      "tstzrange", "daterange", "int4range", "int8range", "numrange"};
  // Plain interval is native text on OceanBase although interval year is not. Being native text
  // also does not make a field portable: box on OceanBase still does not match box on openGauss.
  for (const char* text : everywhereButOcean) {
    EXPECT_EQ(classify(text, Engine::kingbaseES).kind, ValueKind::nativeText) << text;
    EXPECT_EQ(classify(text, Engine::oceanBase).kind, ValueKind::nativeText) << text;
  }
}

// Each text is turned into a kind and back. Two texts leading to the same kind would fail, because
// one of them would come back as the other. A new kind is covered only once its text is added to
// the list.
TEST(ValueKinds, HaveTheirOwnTexts) {
  const std::vector<std::string> texts = {"unsupported",
                                          "pg-protected-empty",
                                          "pg-catalog-reference",
                                          "pg-sparse-vector",
                                          "array",
                                          "ocean-collection",
                                          "pg-char",
                                          "pg-char-array",
                                          "binary",
                                          "integer",
                                          "kingbase-native",
                                          "text",
                                          "ocean-bitmap",
                                          "uuid",
                                          "year",
                                          "date",
                                          "json",
                                          "bit",
                                          "boolean",
                                          "decimal",
                                          "time",
                                          "time-zone",
                                          "timestamp",
                                          "timestamp-zone",
                                          "float",
                                          "spatial",
                                          "native-text",
                                          "ocean-choice",
                                          "pg-enum"};
  for (const std::string& text : texts) {
    // The result is optional, so it is asserted before it is dereferenced.
    auto kind = kindFromText(text);
    ASSERT_TRUE(kind) << text;
    EXPECT_EQ(kindText(*kind), text);
  }
  EXPECT_EQ(kindFromText(""), ValueKind::none);
  // The lookup is case-sensitive: integer is found above, Integer is not.
  EXPECT_FALSE(kindFromText("Integer"));
}

// A pg_catalog prefix is accepted and dropped from the result, while another schema is refused.
// Parameters or a suffix refuse the type as well. Six pairs of brackets pass and a seventh does
// not.
TEST(PGCatalogReferenceType, NeedsBareNamesAndAtMostSixDimensions) {
  EXPECT_EQ(pgCatalogReferenceType(parseType("regclass")), "regclass");
  EXPECT_EQ(pgCatalogReferenceType(parseType("pg_catalog.regproc[][][][][][]")), "regproc");
  EXPECT_EQ(pgCatalogReferenceType(parseType("regproc[][][][][][][]")), "");
  EXPECT_EQ(pgCatalogReferenceType(parseType("regtype(1)")), "");
  EXPECT_EQ(pgCatalogReferenceType(parseType("regtype with time zone")), "");
  EXPECT_EQ(pgCatalogReferenceType(parseType("public.regclass")), "");
}

// Sets only the name and the type. Choices, collection flags and dependencies stay at their
// defaults until a test fills them in.
domain::Column column(std::string name, std::string type) {
  domain::Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  return c;
}

// Character set and collation are fixed to a valid pair, so only the members can make a definition
// invalid.
domain::OceanChoiceType choices(std::vector<std::string> members) {
  return domain::OceanChoiceType{std::move(members), "utf8mb4", "utf8mb4_bin"};
}

TEST(DataColumns, OceanBaseChoicesNeedAValidDefinition) {
  std::vector<domain::Column> columns = {column("e", "enum('a','b')"),   column("s", "set('x','y')"),
                                         column("bare", "enum('a')"),    column("bad", "set('x,y')"),
                                         column("spaced", "enum ('a')"), column("v", "array(float)")};
  // Definitions are attached by position in the list above. Position 2, the column named bare, is
  // skipped on purpose of the case, so inserting a column means renumbering these lines.
  columns[0].oceanChoices = choices({"a", "b"});
  columns[1].oceanChoices = choices({"x", "y"});
  columns[3].oceanChoices = choices({"x,y"});
  columns[4].oceanChoices = choices({"a"});
  // A collection column has no choice definition. It carries two flags instead, and the field is
  // later checked for text escapes and exact floats.
  columns[5].oceanCollectionText = true;
  columns[5].oceanCollectionFloat = true;
  auto fields = dataColumns(columns, Engine::oceanBase, "");
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields.at("e").kind, ValueKind::oceanChoice);
  EXPECT_EQ(fields.at("e").parts.name, "ENUM");
  // Guards the dereference on the next line.
  ASSERT_TRUE(fields.at("e").oceanChoices);
  EXPECT_EQ(fields.at("e").oceanChoices->members, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields.at("s").kind, ValueKind::oceanChoice);
  EXPECT_EQ(fields.at("s").parts.name, "SET");
  EXPECT_EQ(fields.at("bare").kind, ValueKind::unsupported);  // no definition read
  EXPECT_EQ(fields.at("bad").kind, ValueKind::unsupported);   // a SET member with ","
  // Its definition is valid, but the blank between enum and the bracket keeps the kind from being
  // recognised, so the definition alone does not rescue the column.
  EXPECT_EQ(fields.at("spaced").kind, ValueKind::unsupported);
  EXPECT_EQ(fields.at("v").kind, ValueKind::oceanCollection);
  EXPECT_TRUE(fields.at("v").oceanTextEscapes);
  EXPECT_TRUE(fields.at("v").oceanExactFloat);
}

TEST(DataColumns, TypeDependenciesDecideThePostgreSQLFamilyFields) {
  // The labels are filled in for domains and composites too, so having labels is not enough to
  // make a field an enum.
  auto dependency = [](std::string kind, bool array, std::string plainBase = {}) {
    domain::PGTypeDependency d;
    d.namespace_ = "public";
    d.name = "t";
    d.kind = std::move(kind);
    d.array = array;
    d.labels = {"red", "green"};
    d.plainBase = std::move(plainBase);
    return d;
  };
  std::vector<domain::Column> columns = {
      column("mood", "public.mood"),   column("moods", "public.mood[]"),  column("amount", "public.amount"),
      column("label", "public.label"), column("strict", "public.strict"), column("pair", "public.pair"),
      column("flag", "public.flag"),   column("plain", "integer"),        column("plain", "text"),
  };
  // Attached by position again. The last two columns get no dependency and are classified from
  // their type text.
  columns[0].pgType = dependency("enum", false);
  columns[1].pgType = dependency("enum", true);
  columns[2].pgType = dependency("domain", false, "numeric(12,2)");
  columns[3].pgType = dependency("domain", false, "character varying(20)");
  columns[4].pgType = dependency("domain", false);  // a constrained domain has no plain base
  columns[5].pgType = dependency("composite", false);
  columns[6].pgType = dependency("domain", true, "boolean");
  auto fields = dataColumns(columns, Engine::openGauss, "A");
  EXPECT_EQ(fields.at("mood").kind, ValueKind::pgEnum);
  ASSERT_TRUE(fields.at("mood").pgType);
  EXPECT_EQ(fields.at("mood").pgType->labels, (std::vector<std::string>{"red", "green"}));
  // The same enum is refused once the dependency is marked as an array.
  EXPECT_EQ(fields.at("moods").kind, ValueKind::unsupported);
  // The text public.amount says nothing about the value, so the field is built from the plain
  // base: numeric(12,2) gives decimal with size 12 and scale 2. The dependency stays attached for
  // later comparison.
  EXPECT_EQ(fields.at("amount").kind, ValueKind::decimal);
  EXPECT_EQ(fields.at("amount").size, 12);
  EXPECT_EQ(fields.at("amount").scale, 2);
  ASSERT_TRUE(fields.at("amount").pgType);
  // Having a plain base is not sufficient: this one is character varying(20) and is refused, while
  // the numeric base above is accepted.
  EXPECT_EQ(fields.at("label").kind, ValueKind::unsupported);
  EXPECT_EQ(fields.at("strict").kind, ValueKind::unsupported);
  EXPECT_EQ(fields.at("pair").kind, ValueKind::unsupported);
  // Refused although its base is boolean, because the dependency is marked as an array.
  EXPECT_EQ(fields.at("flag").kind, ValueKind::unsupported);
  // The later column of a repeated name wins.
  EXPECT_EQ(fields.at("plain").kind, ValueKind::text);
  EXPECT_FALSE(fields.at("plain").pgType);
  // OceanBase columns never carry dependencies into their fields.
  auto ocean = dataColumns({columns[0]}, Engine::oceanBase, "");
  // The column still holds the enum dependency that gave pgEnum on openGauss; only the engine
  // passed in has changed.
  EXPECT_FALSE(ocean.at("mood").pgType);
}

// The third argument is the mode. In MySQL mode on KingbaseES, time is read as SYS.TIME with size
// 0, and varchar(10) means ten characters.
TEST(DataColumns, UseTheTargetMode) {
  auto fields = dataColumns({column("t", "time"), column("v", "varchar(10)")}, Engine::kingbaseES, "MySQL");
  EXPECT_EQ(fields.at("t").parts.name, "SYS.TIME");
  EXPECT_EQ(fields.at("t").size, 0);
  EXPECT_EQ(fields.at("v").parts.lengthUnit, "CHAR");
  // The same varchar(10) on openGauss in ORA mode means ten bytes, so an equal number does not
  // imply an equal capacity.
  auto gauss = dataColumns({column("v", "varchar(10)")}, Engine::openGauss, "ORA");
  EXPECT_EQ(gauss.at("v").parts.lengthUnit, "BYTE");
}

}  // namespace
}  // namespace velk::types
