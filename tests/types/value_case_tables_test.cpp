// Case tables for valueFor: one JSON line per field with its cases, under
// tests/data/values/. A line is
//   {"about": "...", "field": {engine, kind, name, size, scale, unsigned,
//    fixed, unit, labels, kingbaseNative}, "cases": [{"in": wire value,
//    "key": "...", "arg": argument} or {"in": wire value, "refused": true}]}
// A field may instead name a column type, {engine, type}, classified as a
// catalog column would be (its "kind" then checks the classification), with
// the OceanBase flags textEscapes and exactFloat and ENUM/SET "members".
// Arguments are written {"int": n}, {"uint": n}, {"double": x}, {"bytes":
// base64}, {"kingbaseBlob": base64}, {"kingbaseBitLiteral": digits},
// {"wkb": base64, "srid": n}, {"char": n}, {"charArray": text}, {"bitmap":
// members}, {"kingbaseBitArray": hex}, {"sparse": hex}, a text, a boolean,
// or null for SQL NULL.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/codec.h"
#include "base/json.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "support/test_env.h"
#include "types/field_kinds.h"
#include "types/value.h"

namespace velk::types {
namespace {

json::Value describe(const BindArgument& argument) {
  auto one = [](std::string name, json::Value v) {
    json::Value o{json::Object{}};
    o.add(std::move(name), std::move(v));
    return o;
  };
  return std::visit(
      [&](const auto& a) -> json::Value {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, std::monostate>) return json::Value();
        else if constexpr (std::is_same_v<T, std::int64_t>) return one("int", json::Value(a));
        else if constexpr (std::is_same_v<T, std::uint64_t>) return one("uint", json::Value(a));
        else if constexpr (std::is_same_v<T, std::string>) return json::Value(a);
        else if constexpr (std::is_same_v<T, double>) return one("double", json::Value(a));
        else if constexpr (std::is_same_v<T, bool>) return json::Value(a);
        else if constexpr (std::is_same_v<T, Bytes>) return one("bytes", json::Value(base64Encode(a.data)));
        else if constexpr (std::is_same_v<T, kingbaseBlobArgument>)
          return one("kingbaseBlob", json::Value(base64Encode(a.bytes)));
        else if constexpr (std::is_same_v<T, kingbaseBitLiteral>)
          return one("kingbaseBitLiteral", json::Value(a.digits));
        else if constexpr (std::is_same_v<T, pgCharArgument>) return one("char", json::Value(a.value));
        else if constexpr (std::is_same_v<T, pgCharArrayArgument>) return one("charArray", json::Value(a.text));
        else if constexpr (std::is_same_v<T, oceanBitmapArgument>) return one("bitmap", json::Value(a.members));
        else if constexpr (std::is_same_v<T, kingbaseBitArrayArgument>)
          return one("kingbaseBitArray", json::Value(hexEncode(a.bytes)));
        else if constexpr (std::is_same_v<T, openGaussSparseArgument>)
          return one("sparse", json::Value(hexEncode(a.bytes)));
        else if constexpr (std::is_same_v<T, oceanSpatialArgument>) {
          json::Value o{json::Object{}};
          o.add("wkb", json::Value(base64Encode(a.wkb)));
          o.add("srid", json::Value(a.srid));
          return o;
        } else return one("other", json::Value("unexpected argument record"));
      },
      argument);
}

fieldType fieldFrom(const json::Value& described, std::shared_ptr<domain::PGTypeDependency>& dependency) {
  fieldType field;
  auto text = [&](const char* name) -> std::string {
    const json::Value* v = described.find(name);
    return v && v->isString() ? v->asString() : std::string();
  };
  auto flag = [&](const char* name) {
    const json::Value* v = described.find(name);
    return v && v->isBool() && v->asBool();
  };
  field.engine = domain::engineFromName(text("engine"));
  if (described.find("type")) {
    // A column type classified as the catalog would have it.
    field = classify(text("type"), field.engine);
    // The column markers, where the case gives them.
    if (described.find("textEscapes")) field.oceanTextEscapes = flag("textEscapes");
    if (described.find("exactFloat")) field.oceanExactFloat = flag("exactFloat");
    if (const json::Value* members = described.find("members")) {
      auto choices = std::make_shared<domain::OceanChoiceType>();
      for (const json::Value& m : members->items()) choices->members.push_back(m.asString());
      field.kind = ValueKind::oceanChoice;
      field.oceanChoices = choices;
    }
    if (const json::Value* kind = described.find("kind")) {
      EXPECT_EQ(kindText(field.kind), kind->asString());
    }
    return field;
  }
  auto kind = kindFromText(text("kind"));
  EXPECT_TRUE(kind.has_value()) << "unknown kind " << text("kind");
  field.kind = kind.value_or(ValueKind::unsupported);
  field.parts.name = text("name");
  field.parts.lengthUnit = text("unit");
  if (const json::Value* v = described.find("size")) field.size = v->toInt64().value_or(-1);
  if (const json::Value* v = described.find("scale")) field.scale = v->toInt64().value_or(0);
  field.isUnsigned = flag("unsigned");
  field.fixed = flag("fixed");
  field.kingbaseNative = flag("kingbaseNative");
  if (const json::Value* labels = described.find("labels")) {
    dependency = std::make_shared<domain::PGTypeDependency>();
    dependency->kind = "enum";
    for (const json::Value& l : labels->items()) dependency->labels.push_back(l.asString());
    field.pgType = dependency;
  }
  return field;
}

void runTable(const std::string& file) {
  std::istringstream lines(testing::readTestData("values/" + file));
  std::string line;
  int lineNumber = 0, cases = 0;
  convertedValue reused;
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed.has_value()) << file << ":" << lineNumber << ": " << parsed.error().message();
    const json::Value& entry = *parsed;
    std::shared_ptr<domain::PGTypeDependency> dependency;
    const fieldType field = fieldFrom(*entry.find("field"), dependency);
    const json::Value* about = entry.find("about");
    for (const json::Value& c : entry.find("cases")->items()) {
      ++cases;
      const json::Value& in = *c.find("in");
      const std::string where = file + ":" + std::to_string(lineNumber) + " (" +
                                (about ? about->asString() : std::string()) + ") input " + json::encode(in);
      const convertedValue got = valueFor(in, field);
      // A page cell and a reused record (still holding the previous case)
      // convert exactly as the tree does.
      domain::RowPage page(std::vector<std::string>{"v"});
      page.set(page.addRow(), 0, in);
      const convertedValue fromPage = valueFor(page.at(0, 0), field);
      valueFor(page.at(0, 0), field, reused);
      for (const convertedValue* other : {&fromPage, static_cast<const convertedValue*>(&reused)}) {
        EXPECT_EQ(other->ok, got.ok) << where;
        if (other->ok && got.ok) {
          EXPECT_EQ(other->key, got.key) << where;
          EXPECT_EQ(json::encode(describe(other->argument)), json::encode(describe(got.argument))) << where;
        }
      }
      const json::Value* refused = c.find("refused");
      if (refused && refused->asBool()) {
        EXPECT_FALSE(got.ok) << where << " was taken with key " << got.key;
        continue;
      }
      EXPECT_TRUE(got.ok) << where << " was refused";
      if (!got.ok) continue;
      EXPECT_EQ(got.key, c.find("key")->asString()) << where;
      if (const json::Value* arg = c.find("arg")) {
        EXPECT_EQ(json::encode(describe(got.argument)), json::encode(*arg)) << where;
      }
    }
  }
  EXPECT_GT(cases, 0) << file << " holds no cases";
}

TEST(ValueCaseTables, Numbers) { runTable("numbers.jsonl"); }
TEST(ValueCaseTables, TextsAndBytes) { runTable("texts.jsonl"); }
TEST(ValueCaseTables, TimesAndRanges) { runTable("times.jsonl"); }
TEST(ValueCaseTables, Arrays) { runTable("arrays.jsonl"); }
TEST(ValueCaseTables, IntervalsAndChars) { runTable("intervals.jsonl"); }
TEST(ValueCaseTables, OceanBaseKinds) { runTable("ocean.jsonl"); }
TEST(ValueCaseTables, OpenGaussRawAndSparse) { runTable("opengauss.jsonl"); }
TEST(ValueCaseTables, KingbaseESNative) { runTable("kingbase.jsonl"); }

}  // namespace
}  // namespace velk::types
