// The value codec's functions that callers reach besides valueFor: array
// conversion between two fields, binary re-encoding between KingbaseES,
// RAW and plain binary fields, interval clocks and type spellings, and the
// check for repeated JSON members. One case table, a line per call:
//   {"fn": name, "in": input, "source"/"target": {"engine", "type"},
//    "out": expected result (null: refused), "key"/"text": for arrays}.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/codec.h"
#include "base/json.h"
#include "support/case_table.h"
#include "types/field_kinds.h"
#include "types/type_parts.h"
#include "types/value.h"
#include "types/value_arrays.h"
#include "types/value_intervals.h"
#include "types/value_json.h"
#include "types/value_kingbase.h"
#include "types/value_opengauss.h"

namespace velk::types {
namespace {

using testing::CaseLine;

fieldType fieldOf(const CaseLine& c, const char* name) {
  const json::Value* f = c.find(name);
  EXPECT_TRUE(f != nullptr) << c.where();
  if (!f) return {};
  auto text = [&](const char* key) {
    const json::Value* v = f->find(key);
    return v && v->isString() ? v->asString() : std::string();
  };
  return classify(text("type"), domain::engineFromName(text("engine")));
}

// The expected optional text: a text, or null for a refusal.
void expectText(const CaseLine& c, const std::optional<std::string>& got) {
  const json::Value* out = c.find("out");
  ASSERT_TRUE(out != nullptr) << c.where();
  if (out->isNull()) {
    EXPECT_FALSE(got.has_value()) << c.where() << " gave " << got.value_or("");
  } else {
    ASSERT_TRUE(got.has_value()) << c.where();
    EXPECT_EQ(*got, out->asString()) << c.where();
  }
}

TEST(ValueFunctions, CaseTable) {
  for (const CaseLine& c : testing::readCaseTable("values/functions.jsonl")) {
    const std::string fn = c.text("fn");
    const json::Value in = c.find("in") ? *c.find("in") : json::Value();
    if (fn == "duplicateJSONMember") {
      EXPECT_EQ(duplicateJSONMember(in.asString()), c.flag("out")) << c.where();
    } else if (fn == "intervalClockMicros") {
      auto got = intervalClockMicros(in.asString());
      const json::Value* out = c.find("out");
      if (out->isNull()) {
        EXPECT_FALSE(got.has_value()) << c.where();
      } else {
        ASSERT_TRUE(got.has_value()) << c.where();
        EXPECT_EQ(*got, *out->toInt64()) << c.where();
      }
    } else if (fn == "pgIntervalTypeSQL") {
      expectText(c, pgIntervalTypeSQL(parseType(in.asString())));
    } else if (fn == "parseKingbaseBinary") {
      auto bytes = parseKingbaseBinary(in.asString());
      expectText(c, bytes ? std::optional<std::string>(base64Encode(*bytes)) : std::nullopt);
    } else if (fn == "convertKingbaseBinaryWire") {
      expectText(c, convertKingbaseBinaryWire(in, fieldOf(c, "source"), fieldOf(c, "target")));
    } else if (fn == "convertOpenGaussRawWire") {
      expectText(c, convertOpenGaussRawWire(in, fieldOf(c, "source")));
    } else if (fn == "pgArrayValueFor") {
      const convertedArray got = pgArrayValueFor(in.asString(), fieldOf(c, "source"), fieldOf(c, "target"));
      if (c.flag("refused")) {
        EXPECT_FALSE(got.ok) << c.where() << " gave " << got.key;
        continue;
      }
      ASSERT_TRUE(got.ok) << c.where();
      EXPECT_EQ(got.key, c.text("key")) << c.where();
      EXPECT_EQ(got.text, c.text("text")) << c.where();
    } else {
      ADD_FAILURE() << "unknown function in " << c.where();
    }
  }
}

}  // namespace
}  // namespace velk::types
