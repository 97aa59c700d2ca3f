// valueFor on fields as the type model classifies column types: the names,
// sizes and flags the converters dispatch on must be the ones classify gives.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/value.h"

namespace velk::types {
namespace {

using domain::Engine;

// One text converted for one column type. The key is the complete expected key, with the prefix
// that tells the kinds apart, such as "n:" or "ts:".
struct Case {
  const char* type;
  Engine engine;
  const char* wire;  // a text wire value
  const char* key;   // nullptr: refused
};

// Every row runs classify and then valueFor, so a change in either can fail it. For example,
// numeric(5,2) leaves three integer digits: "1000" is refused, while "1.230" loses its trailing
// zero and keys as 123e-2. The engine matters as much as the type: "-01:00:00" is a time on
// OceanBase but refused on openGauss.
TEST(ValueForClassifiedTypes, KeysFollowTheColumnType) {
  const Case cases[] = {
      {"numeric(5,2)", Engine::openGauss, "1.230", "n:123e-2"},
      {"numeric(5,2)", Engine::openGauss, "1000", nullptr},
      {"char(5)", Engine::openGauss, "ab   ", "s:ab"},
      {"tinyint unsigned", Engine::oceanBase, "-1", nullptr},
      {"float", Engine::oceanBase, "0.10000000149011612", "f:0.1"},
      {"time", Engine::oceanBase, "-01:00:00", "t:-01:00:00"},
      {"time", Engine::openGauss, "-01:00:00", nullptr},
      {"time(3) with time zone", Engine::openGauss, "10:00:00.1234+08", nullptr},
      {"timestamptz", Engine::openGauss, "2024-01-02 08:00:00+08:00", "ts:2024-01-02T00:00:00Z"},
      {"timestamp", Engine::oceanBase, "2024-01-02T03:04:05.5Z", nullptr},  // no fraction digits
      {"timestamp(6)", Engine::oceanBase, "2024-01-02T03:04:05.5Z", "ts:2024-01-02T03:04:05.5Z"},
      {"sys.timestamp", Engine::kingbaseES, "2024-01-02 08:00:00", "ts:2024-01-02T08:00:00Z"},
      {"bit(8)", Engine::oceanBase, "b64:AQ==", "bit:00000001"},
      {"bit(8)", Engine::kingbaseES, "0x0F", "bit:00001111"},
      {"\"bit\"", Engine::kingbaseES, "0x0F", "bit:1111"},
      {"numrange", Engine::openGauss, "[1.50,infinity)", "range:[1.5,infinity)"},
      {"tstzrange", Engine::kingbaseES, "[\"2024-01-01 08:00:00\",)", "range:[\"2024-01-01T08:00:00Z\",)"},
      {"point", Engine::openGauss, "KDEsMik=", "raw:(1,2)"},
      {"jsonb", Engine::openGauss, "{\"b\": 1, \"a\": 2}", "j:{\"a\":2,\"b\":1}"},
      {"json", Engine::openGauss, "{\"b\": 1, \"a\": 2}", "jtext:{\"b\": 1, \"a\": 2}"},
      {"geometry", Engine::oceanBase,
       "5hAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA==", "geometry:5hAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA=="},
      {"geometry", Engine::openGauss, "5hAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA==", nullptr},  // the empty kind
      {"binary(4)", Engine::oceanBase, "AQID", nullptr},
  };
  for (const Case& c : cases) {
    const fieldType field = classify(c.type, c.engine);
    const convertedValue got = valueFor(json::Value(c.wire), field);
    const std::string where =
        std::string(c.type) + " on " + std::string(domain::engineName(c.engine)) + " with " + c.wire;
    // The null test must come first, because comparing a std::string with a null pointer is
    // undefined.
    if (c.key == nullptr) {
      EXPECT_FALSE(got.ok) << where << " gave " << got.key;
    } else {
      EXPECT_TRUE(got.ok) << where;
      EXPECT_EQ(got.key, c.key) << where;
    }
  }
}

// Checks the argument to bind instead of the key. std::get throws when the variant holds another
// alternative, so each check also pins the C++ type that is bound.
TEST(ValueForClassifiedTypes, ArgumentsFollowTheTargetEngine) {
  convertedValue ocean =
      valueFor(json::Value("2024-01-02 08:00:00+08:00"), classify("timestamp(6)", Engine::oceanBase));
  ASSERT_TRUE(ocean.ok);
  // OceanBase gets the instant moved to UTC without a zone, 08:00 at +08:00 becoming 00:00;
  // openGauss below keeps the local time and its offset.
  EXPECT_EQ(std::get<std::string>(ocean.argument), "2024-01-02 00:00:00");

  convertedValue opengauss =
      valueFor(json::Value("2024-01-02 08:00:00+08:00"), classify("timestamptz", Engine::openGauss));
  ASSERT_TRUE(opengauss.ok);
  EXPECT_EQ(std::get<std::string>(opengauss.argument), "2024-01-02T08:00:00+08:00");

  convertedValue bits = valueFor(json::Value("0x0F"), classify("bit(8)", Engine::kingbaseES));
  ASSERT_TRUE(bits.ok);
  // A sized bit column pads 0x0F to its eight digits and binds a literal record. The quoted type
  // without a size drops the leading zeros and binds a plain text.
  EXPECT_EQ(std::get<kingbaseBitLiteral>(bits.argument).digits, "00001111");
  convertedValue loose = valueFor(json::Value("0x0F"), classify("\"bit\"", Engine::kingbaseES));
  ASSERT_TRUE(loose.ok);
  EXPECT_EQ(std::get<std::string>(loose.argument), "1111");

  convertedValue wide = valueFor(json::Value("18446744073709551615"), classify("bigint unsigned", Engine::oceanBase));
  ASSERT_TRUE(wide.ok);
  // The value is 2^64 - 1, which no std::int64_t can hold, so the argument is a text.
  EXPECT_EQ(std::get<std::string>(wide.argument), "18446744073709551615");
  // On openGauss int8 means eight bytes, not eight bits. The magnitude 2^63 is one more than
  // INT64_MAX, so the lowest value shows whether the sign is handled before the range check.
  convertedValue narrow = valueFor(json::Value::number("-9223372036854775808"), classify("int8", Engine::openGauss));
  ASSERT_TRUE(narrow.ok);
  EXPECT_EQ(std::get<std::int64_t>(narrow.argument), INT64_MIN);

  convertedValue blob = valueFor(json::Value("AQ=="), classify("blob", Engine::kingbaseES));
  ASSERT_TRUE(blob.ok);
  // AQ== is base64 for the single byte 0x01; the argument carries the decoded bytes, not the wire
  // text.
  EXPECT_EQ(std::get<kingbaseBlobArgument>(blob.argument).bytes, std::string(1, '\x01'));
}

}  // namespace
}  // namespace velk::types
