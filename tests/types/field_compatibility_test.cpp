/*
 * Checks which source field may be paired with which target field, and which array element names
 * and integer arrays may cross between engines. Each case turns a type text and an engine into a
 * fieldType and hands the pair to the predicate, with the source first. Plain texts go through
 * classify or classifyTarget; dataColumns is used where the answer rests on something beside the
 * text, such as choice members, a collation or a type dependency. The order of arguments matters
 * because some pairs hold in one direction only. The tests share no state, so each can run alone.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records.h"
#include "types/data_columns.h"
#include "types/field_compatibility.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/pg_dependency_fields.h"
#include "types/type_cases.h"

namespace velk::types {
namespace {

using domain::Engine;

using testcases::Case;

// The source is read by its engine alone, while the target is read by engine and mode, because the
// mode can change what the same text means. The row's position is printed on failure, since the
// loop runs many rows through one assertion.
TEST(CompatibleFields, AcrossEnginesAndArrayElements) {
  for (const Case& c : testcases::load("compatible.jsonl")) {
    // Made anew for each row, so the mode of one row cannot carry over into the next.
    TargetSettings config;
    config.TargetEngine = domain::engineFromName(c.text("targetEngine"));
    config.TargetMode = c.text("targetMode");
    fieldType source = classify(c.text("source"), domain::engineFromName(c.text("sourceEngine")));
    fieldType target = classifyTarget(c.text("target"), config);
    EXPECT_EQ(compatibleFields(source, target), c.flag("compatible")) << c.where();
  }
}

// Two different names, geometry and multipolygon, match here, so for these fields the name does
// not decide. Against text the answer is no in both orders.
TEST(CompatibleFields, EmptyKindsMatchEachOtherOnly) {
  fieldType geometry = classify("geometry", Engine::openGauss);
  EXPECT_TRUE(compatibleFields(geometry, classify("multipolygon", Engine::kingbaseES)));
  EXPECT_FALSE(compatibleFields(geometry, classify("text", Engine::kingbaseES)));
  EXPECT_FALSE(compatibleFields(classify("text", Engine::kingbaseES), geometry));
}

// The names are element names without brackets, written in upper case as the parser leaves them.
// The arguments after the name are the source engine, then the target engine.
TEST(PortablePGArray, NamesThatKeepTheirTextAcrossEngines) {
  const char* portable[] = {"INTERVAL",
                            "INTERVAL YEAR",
                            "INTERVAL MONTH",
                            "INTERVAL DAY",
                            "INTERVAL HOUR",
                            "INTERVAL MINUTE",
                            "INTERVAL SECOND",
                            "INTERVAL YEAR TO MONTH",
                            "INTERVAL DAY TO HOUR",
                            "INTERVAL DAY TO MINUTE",
                            "INTERVAL DAY TO SECOND",
                            "INTERVAL HOUR TO MINUTE",
                            "INTERVAL HOUR TO SECOND",
                            "INTERVAL MINUTE TO SECOND",
                            "BOOLEAN",
                            "SMALLINT",
                            "INTEGER",
                            "BIGINT",
                            "INT16",
                            "NUMERIC",
                            "REAL",
                            "DOUBLE PRECISION",
                            "CHAR",
                            "BPCHAR",
                            "VARCHAR",
                            "TEXT",
                            "BYTEA",
                            "DATE",
                            "TIME",
                            "TIMESTAMP",
                            "UUID",
                            "JSONB",
                            "BIT VARYING",
                            "PG_CATALOG.\"BIT\"",
                            "BOX",
                            "CIDR",
                            "CIRCLE",
                            "INET",
                            "LSEG",
                            "MACADDR",
                            "PATH",
                            "POINT",
                            "POLYGON",
                            "DATERANGE",
                            "INT4RANGE",
                            "INT8RANGE",
                            "NUMRANGE",
                            "TSRANGE",
                            "TSTZRANGE",
                            "TSVECTOR",
                            "GTSVECTOR",
                            "BYTEAWITHOUTORDERCOL",
                            "BYTEAWITHOUTORDERWITHEQUALCOL"};
  // Both directions are asserted, so a name that becomes one-way has to leave this list.
  for (const char* name : portable) {
    EXPECT_TRUE(portablePGArray(name, Engine::openGauss, Engine::kingbaseES)) << name;
    EXPECT_TRUE(portablePGArray(name, Engine::kingbaseES, Engine::openGauss)) << name;
  }
  // These cross one way only: openGauss to KingbaseES is accepted and the way back is refused.
  // Swapping the engine arguments therefore changes the result.
  for (const char* name : {"LINE", "TSQUERY"}) {
    EXPECT_TRUE(portablePGArray(name, Engine::openGauss, Engine::kingbaseES)) << name;
    EXPECT_FALSE(portablePGArray(name, Engine::kingbaseES, Engine::openGauss)) << name;
  }
  // Close relatives of portable names are refused: JSONB and MACADDR pass above, JSON and MACADDR8
  // do not. A match on part of a name would break this.
  for (const char* name : {"JSON", "TINYINT", "MACADDR8", "\"TDIGESTDATA\"", "PG_CATALOG.VARRAY", "CLOB", "XML"})
    EXPECT_FALSE(portablePGArray(name, Engine::openGauss, Engine::kingbaseES)) << name;
  // Protected element types cross only between the two engines that have them.
  EXPECT_FALSE(portablePGArray("BYTEAWITHOUTORDERCOL", Engine::openGauss, domain::engineFromName("PostgreSQL")));
}

// Covers single values, not arrays, and the two follow different rules. LINE is accepted as an
// array element from openGauss to KingbaseES above, while a plain line field is refused below.
TEST(CompatibleFields, NativeTextsThatCrossEngines) {
  const char* crossing[] = {"interval",
                            "interval year",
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
                            "interval minute to second",
                            "box",
                            "cidr",
                            "circle",
                            "daterange",
                            "inet",
                            "int4range",
                            "int8range",
                            "lseg",
                            "macaddr",
                            "numrange",
                            "path",
                            "point",
                            "polygon",
                            "tsrange",
                            "tstzrange",
                            "tsvector"};
  // The same text is classified for both sides, so the engine is the only difference between the
  // two fields.
  for (const char* text : crossing) {
    EXPECT_TRUE(compatibleFields(classify(text, Engine::openGauss), classify(text, Engine::kingbaseES))) << text;
    EXPECT_TRUE(compatibleFields(classify(text, Engine::kingbaseES), classify(text, Engine::openGauss))) << text;
  }
  // The second assertion shows that the type itself is not the obstacle: KingbaseES to KingbaseES
  // matches, and only the change of engine makes the pair fail.
  for (const char* text : {"line", "macaddr8", "money", "xml"}) {
    EXPECT_FALSE(compatibleFields(classify(text, Engine::openGauss), classify(text, Engine::kingbaseES))) << text;
    EXPECT_TRUE(compatibleFields(classify(text, Engine::kingbaseES), classify(text, Engine::kingbaseES))) << text;
  }
  // Native texts never cross to or from OceanBase, even with equal parts.
  EXPECT_FALSE(compatibleFields(classify("box", Engine::oceanBase), classify("box", Engine::openGauss)));
}

// The target must hold the whole range of the source. uint4 reaches 4294967295, which is above the
// integer maximum of 2147483647 but fits bigint. Unsigned 8 bits reach 255, which fits smallint
// but not a signed int1 ending at 127. A signed source is refused by uint8 because of its negative
// values, however wide the target is. The last two rows are refused for other reasons: an
// OceanBase source, and a target that is not an integer.
TEST(CompatiblePGIntegerArrays, WidenWithoutLosingSign) {
  // This local type hides the table-row Case of the same name for the rest of the test.
  struct Case {
    const char* source;
    Engine sourceEngine;
    const char* target;
    Engine targetEngine;
    bool compatible;
  };
  const Case cases[] = {
      // openGauss TINYINT is unsigned 8 bits.
      {"tinyint[]", Engine::openGauss, "smallint[]", Engine::kingbaseES, true},
      {"tinyint[]", Engine::openGauss, "int1[]", Engine::kingbaseES, false},
      {"int1[]", Engine::kingbaseES, "int2[]", Engine::openGauss, true},
      {"uint4[]", Engine::kingbaseES, "integer[]", Engine::openGauss, false},
      {"uint4[]", Engine::kingbaseES, "bigint[]", Engine::openGauss, true},
      {"uint4[]", Engine::kingbaseES, "uint8[]", Engine::kingbaseES, true},
      {"integer[]", Engine::openGauss, "uint8[]", Engine::kingbaseES, false},
      {"integer[]", Engine::oceanBase, "bigint[]", Engine::openGauss, false},
      {"integer[]", Engine::openGauss, "numeric[]", Engine::kingbaseES, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compatiblePGIntegerArrays(classify(c.source, c.sourceEngine), classify(c.target, c.targetEngine)),
              c.compatible)
        << c.source << " to " << c.target;
}

// The type text stays enum('x') whatever members are passed, so when two such columns compare
// differently, the cause is the member list or the collation and not the text.
domain::Column choiceColumn(std::vector<std::string> members, std::string collation) {
  domain::Column c;
  c.name = "c";
  c.type = "enum('x')";
  c.oceanChoices = domain::OceanChoiceType{std::move(members), "utf8mb4", std::move(collation)};
  return c;
}

// Members, their order, the collation and the ENUM or SET kind all have to agree.
TEST(CompatibleFields, OceanChoicesNeedTheSameDefinition) {
  // The lambda returns the field by value, so it outlives the temporary result of dataColumns that
  // it is taken from.
  auto field = [](std::vector<std::string> members, std::string collation) {
    return dataColumns({choiceColumn(std::move(members), std::move(collation))}, Engine::oceanBase, "").at("c");
  };
  fieldType ab = field({"a", "b"}, "utf8mb4_bin");
  EXPECT_TRUE(compatibleFields(ab, field({"a", "b"}, "utf8mb4_bin")));
  EXPECT_FALSE(compatibleFields(ab, field({"b", "a"}, "utf8mb4_bin")));
  EXPECT_FALSE(compatibleFields(ab, field({"a", "b"}, "utf8mb4_general_ci")));
  // Members and collation equal those of ab. Only the leading word of the type text differs, and
  // that is where the kind comes from.
  domain::Column set = choiceColumn({"a", "b"}, "utf8mb4_bin");
  set.type = "set('a','b')";
  EXPECT_FALSE(compatibleFields(ab, dataColumns({set}, Engine::oceanBase, "").at("c")));
}

TEST(CompatibleFields, TypeDependenciesDecideAlone) {
  // The dependency is named public.t whatever type text is given, so the pairs below differ only
  // in the labels or the base.
  auto withDependency = [](const char* type, std::string kind, std::vector<std::string> labels, std::string base,
                           Engine engine) {
    domain::Column c;
    c.name = "c";
    c.type = type;
    domain::PGTypeDependency d;
    d.namespace_ = "public";
    d.name = "t";
    d.kind = std::move(kind);
    d.labels = std::move(labels);
    d.plainBase = std::move(base);
    c.pgType = d;
    return dataColumns({c}, engine, "").at("c");
  };
  // Labels are compared in order: a, b against b, a is refused although both enums hold the same
  // labels.
  fieldType mood = withDependency("public.mood", "enum", {"a", "b"}, "", Engine::openGauss);
  EXPECT_TRUE(compatibleFields(mood, withDependency("public.mood", "enum", {"a", "b"}, "", Engine::kingbaseES)));
  EXPECT_FALSE(compatibleFields(mood, withDependency("public.mood", "enum", {"b", "a"}, "", Engine::kingbaseES)));
  // One side without a dependency: never compatible, even for text.
  EXPECT_FALSE(compatibleFields(mood, classify("text", Engine::kingbaseES)));
  EXPECT_FALSE(compatibleFields(classify("text", Engine::openGauss), mood));
  // A domain is compared through its plain base, down to the scale: numeric(12,2) matches itself
  // and not numeric(12,3).
  fieldType money = withDependency("public.money", "domain", {}, "numeric(12,2)", Engine::openGauss);
  EXPECT_TRUE(
      compatibleFields(money, withDependency("public.money", "domain", {}, "numeric(12,2)", Engine::kingbaseES)));
  EXPECT_FALSE(
      compatibleFields(money, withDependency("public.money", "domain", {}, "numeric(12,3)", Engine::kingbaseES)));
  // Equal definitions are not enough here: a domain over text is refused even against the same
  // domain, unlike the numeric one above.
  fieldType label = withDependency("public.label", "domain", {}, "text", Engine::openGauss);
  EXPECT_FALSE(compatibleFields(label, withDependency("public.label", "domain", {}, "text", Engine::kingbaseES)));
}

}  // namespace
}  // namespace velk::types
