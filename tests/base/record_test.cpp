/*
 * Pins down how C++ records become JSON and return from it. Plain structs are described to
 * Boost.Describe, and RecordRules specializations add omission rules and key names on top.
 * encodeRecord and toValue apply those descriptions when writing; decodeRecord and fromValue apply
 * them when reading, with DecodeOptions setting strictness and a size limit. Writer tests compare
 * exact text, so key order, escapes and number spelling are part of the contract. Reader tests
 * check the decoded members, the error kind and the message with the path to the failing value.
 */
#include "base/record.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::recordtest {

// Nested record with no rules of its own, so both members are written even when empty. small is 32
// bits wide, which gives the reader a narrower range to enforce than count has.
struct Inner {
  std::string label;
  std::int32_t small = 0;
};
// The expected JSON lists keys in the order given here, so reordering the list breaks the text
// comparisons below.
BOOST_DESCRIBE_STRUCT(Inner, (), (label, small))

// One member of every kind under Omit::never.
struct Always {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  std::uint64_t big = 0;
  double ratio = 0;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::optional<std::vector<std::int64_t>> maybeList;
  std::map<std::string, json::Value> values;
  Inner inner;
  std::optional<Inner> maybeInner;
  json::Value raw;
  // namespace is a C++ keyword, hence the underscore; the rule for Always gives the JSON key
  // without it.
  std::string namespace_;
};
BOOST_DESCRIBE_STRUCT(Always, (),
                      (text, flag, count, big, ratio, maybe, list, maybeList, values, inner, maybeInner, raw,
                       namespace_))

// The same kinds under the omission rules.
struct Sparse {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  double ratio = 0;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::optional<std::vector<std::int64_t>> maybeList;
  std::map<std::string, std::int64_t> counts;
  std::optional<Inner> maybeInner;
  json::Value raw;
  // The one member here under Omit::whenNone: an absent value is dropped, but a held zero is
  // written.
  std::optional<std::int64_t> cleared;
};
BOOST_DESCRIBE_STRUCT(Sparse, (), (text, flag, count, ratio, maybe, list, maybeList, counts, maybeInner, raw, cleared))

struct Derived : Inner {
  bool extra = false;
};
BOOST_DESCRIBE_STRUCT(Derived, (Inner), (extra))

// Members named with a capital, their keys with the first letter lowered.
struct Capitals {
  std::string Name;
  std::string SQL;
  std::optional<Inner> Target;
  std::int64_t RowCount = 0;
  std::string X;
};
BOOST_DESCRIBE_STRUCT(Capitals, (), (Name, SQL, Target, RowCount, X))

// Lowered for one member only; the others keep their names as keys.
struct SomeCapitals {
  std::string Kind;
  std::vector<std::string> StructureColumns;
  std::string TargetEngine;
};
BOOST_DESCRIBE_STRUCT(SomeCapitals, (), (Kind, StructureColumns, TargetEngine))

}  // namespace velk::recordtest

// Specializations must be declared before the first use that would instantiate the primary
// template for the same type, so these blocks stand ahead of the tests.
template <>
struct velk::json::RecordRules<velk::recordtest::Always> {
  // A rule names the C++ member, then when to omit it, then optionally its JSON key. Members
  // without a rule are written under their own name, whatever they hold.
  static constexpr MemberRule rules[] = {{"namespace_", Omit::never, "namespace"}};
};

template <>
struct velk::json::RecordRules<velk::recordtest::Sparse> {
  static constexpr MemberRule rules[] = {
      {"text", Omit::whenEmpty},      {"flag", Omit::whenEmpty},   {"count", Omit::whenEmpty},
      {"ratio", Omit::whenEmpty},     {"maybe", Omit::whenEmpty},  {"list", Omit::whenEmpty},
      {"maybeList", Omit::whenEmpty}, {"counts", Omit::whenEmpty}, {"maybeInner", Omit::whenEmpty},
      {"raw", Omit::whenEmpty},       {"cleared", Omit::whenNone},
  };
};

template <>
struct velk::json::RecordRules<velk::recordtest::Derived> {
  // Covers only the member Derived adds; label and small come from Inner and have no rule.
  static constexpr MemberRule rules[] = {{"extra", Omit::whenEmpty}};
};

template <>
struct velk::json::RecordRules<velk::recordtest::Capitals> {
  // Applies to the whole record: Name becomes name and RowCount becomes rowCount.
  static constexpr bool lowerFirstLetter = true;
  // SQL needs a key of its own, because lowering just the first letter would give sQL. Target and
  // RowCount set only their omission, so their keys still follow the lowering rule.
  static constexpr MemberRule rules[] = {
      {"SQL", Omit::never, "sql"},
      {"Target", Omit::whenNone},
      {"RowCount", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::recordtest::SomeCapitals> {
  // In the key position, lowerFirstLetter asks for a key derived from the member name, here
  // structureColumns, while Kind and TargetEngine stay capitalized.
  static constexpr MemberRule rules[] = {{"StructureColumns", Omit::whenEmpty, lowerFirstLetter}};
};

namespace velk::json {
namespace {

using recordtest::Always;
using recordtest::Capitals;
using recordtest::Derived;
using recordtest::Inner;
using recordtest::SomeCapitals;
using recordtest::Sparse;

TEST(RecordWriter, AlwaysWrittenMembersShowNullAndEmpty) {
  EXPECT_EQ(encodeRecord(Always{}),
            R"({"text":"","flag":false,"count":0,"big":0,"ratio":0,"maybe":null,"list":[],"maybeList":null,)"
            R"("values":{},"inner":{"label":"","small":0},"maybeInner":null,"raw":null,"namespace":""})");
  // An optional that holds an empty value differs from one that holds nothing: after these two
  // assignments maybe changes from null to "" and maybeList from null to [].
  Always a;
  a.maybeList.emplace();
  a.maybe = "";
  EXPECT_EQ(encodeRecord(a),
            R"({"text":"","flag":false,"count":0,"big":0,"ratio":0,"maybe":"","list":[],"maybeList":[],)"
            R"("values":{},"inner":{"label":"","small":0},"maybeInner":null,"raw":null,"namespace":""})");
}

TEST(RecordWriter, OmissionRules) {
  // Each member of a default Sparse is empty, zero, false or absent, so no key remains.
  EXPECT_EQ(encodeRecord(Sparse{}), "{}");
  Sparse emptyContainers;
  emptyContainers.maybeList.emplace();  // empty list: left out like an absent one
  emptyContainers.cleared = 0;          // holds a value: written although zero
  emptyContainers.maybe = "";           // an optional that holds "" is not absent
  EXPECT_EQ(encodeRecord(emptyContainers), R"({"maybe":"","cleared":0})");

  Sparse full;
  full.text = "t";
  full.flag = true;
  full.count = -1;
  full.ratio = 0.5;
  full.list = {"x"};
  full.maybeList = std::vector<std::int64_t>{1, 2};
  // Given as b then a, but std::map sorts its keys, so the output has a first.
  full.counts = {{"b", 2}, {"a", 1}};
  full.maybeInner = Inner{"i", 3};
  // The number keeps its source text: 1.50 is written with its trailing zero, which a trip through
  // double would lose.
  full.raw = Value::number("1.50");
  EXPECT_EQ(encodeRecord(full), R"({"text":"t","flag":true,"count":-1,"ratio":0.5,"list":["x"],"maybeList":[1,2],)"
                                R"("counts":{"a":1,"b":2},"maybeInner":{"label":"i","small":3},"raw":1.50})");
}

// std::string compares bytes as unsigned, so the order is the empty key, B (0x42), _ (0x5f), a
// (0x61), aa, b, 0x7f and last the two-byte é starting with 0xc3. A signed comparison would put é
// ahead of B.
TEST(RecordWriter, MapKeysInByteOrder) {
  Always a;
  for (const char* key : {"b", "a", "B", "\xc3\xa9", "_", "\x7f", "aa", ""}) a.values[key] = Value(1);
  const std::string out = encodeRecord(a);
  // Cuts out just the values member, from its key up to the comma before inner. This relies on
  // inner following values in the description of Always.
  const auto start = out.find("\"values\":");
  const auto end = out.find(",\"inner\"");
  EXPECT_EQ(out.substr(start, end - start),
            "\"values\":{\"\":1,\"B\":1,\"_\":1,\"a\":1,\"aa\":1,\"b\":1,\"\x7f\":1,\"\xc3\xa9\":1}");
}

TEST(RecordWriter, BaseMembersComeFirst) {
  Derived d;
  d.label = "<x>";
  d.small = 7;
  d.extra = true;
  EXPECT_EQ(encodeRecord(d), R"({"label":"\u003cx\u003e","small":7,"extra":true})");
}

TEST(RecordWriter, LowerFirstLetterKeys) {
  Capitals c;
  c.Name = "t";
  c.SQL = "s";
  c.X = "x";
  // An own key wins over the rule; omission rules still hold.
  EXPECT_EQ(encodeRecord(c), R"({"name":"t","sql":"s","x":"x"})");
  c.Target = Inner{"in", 1};
  c.RowCount = 3;
  EXPECT_EQ(encodeRecord(c), R"({"name":"t","sql":"s","target":{"label":"in","small":1},"rowCount":3,"x":"x"})");

  // StructureColumns is still empty here and is left out; once filled it appears between the other
  // two, in described order, with its lowered key.
  SomeCapitals some;
  some.Kind = "data";
  some.TargetEngine = "openGauss";
  EXPECT_EQ(encodeRecord(some), R"({"Kind":"data","TargetEngine":"openGauss"})");
  some.StructureColumns = {"a"};
  EXPECT_EQ(encodeRecord(some), R"({"Kind":"data","structureColumns":["a"],"TargetEngine":"openGauss"})");
}

TEST(RecordReader, LowerFirstLetterKeys) {
  // Keys still match without regard to case, and a failure names the key.
  auto r = decodeRecord<Capitals>(R"({"NAME":"a","Sql":"b","rowcount":2,"target":{"label":"l"}})",
                                  DecodeOptions{.refuseUnknown = true});
  // With refuseUnknown set, success also proves that each differently cased key was matched to a
  // member and not skipped.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Name, "a");
  EXPECT_EQ(r->SQL, "b");
  EXPECT_EQ(r->RowCount, 2);
  ASSERT_TRUE(r->Target.has_value());
  EXPECT_EQ(r->Target->label, "l");
  // The input spells the key RowCount, yet the message says rowCount: errors name the key from the
  // rules, not the spelling in the document.
  auto bad = decodeRecord<Capitals>(R"({"RowCount":"2"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "JSON 字段 rowCount 需要整数。");
  auto some = decodeRecord<SomeCapitals>(R"({"kind":"k","StructureColumns":["c"]})");
  ASSERT_TRUE(some.has_value()) << some.error().message();
  EXPECT_EQ(some->Kind, "k");
  EXPECT_EQ(some->StructureColumns, std::vector<std::string>{"c"});
}

TEST(RecordWriter, ListsAndMapsAtTopLevel) {
  // The top-level value need not be a record. An empty optional inside a list becomes null, since
  // dropping it would shift the later elements.
  std::vector<std::optional<Inner>> items = {Inner{"a", 1}, std::nullopt};
  EXPECT_EQ(encodeRecord(items), R"([{"label":"a","small":1},null])");
  std::map<std::string, std::vector<std::string>> m = {{"k", {}}};
  EXPECT_EQ(encodeRecord(m), R"({"k":[]})");
}

// Uses values that a lossy path would damage: both 64-bit extremes, a 30-digit number, U+2028 in
// text, and an optional list that is present but empty and must not return as null.
TEST(RecordReader, RoundTripsEveryKind) {
  Always a;
  a.text = "é\u2028";
  a.flag = true;
  a.count = INT64_MIN;
  a.big = UINT64_MAX;
  a.ratio = 1e21;
  a.maybe = "m";
  a.list = {"", "x"};
  a.maybeList = std::vector<std::int64_t>{};
  a.values = {{"n", Value::number("123456789012345678901234567890")}, {"s", Value("v")}};
  a.inner = Inner{"in", -5};
  a.maybeInner = Inner{"mi", 6};
  a.raw = Value(Array{Value::number("1.50"), Value(), Value(Object{})});
  a.namespace_ = "ns";
  const std::string text = encodeRecord(a);
  auto back = decodeRecord<Always>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Comparing the encoded texts covers each member at once, without needing an equality operator
  // on the records.
  EXPECT_EQ(encodeRecord(*back), text);
  EXPECT_EQ(back->namespace_, "ns");
  EXPECT_EQ(back->values.at("n").asNumberText(), "123456789012345678901234567890");
}

TEST(RecordReader, MemberNamesMatchWithoutCase) {
  auto r = decodeRecord<Always>(R"({"TEXT":"a","Flag":true,"NAMESPACE":"n","inner":{"LABEL":"l"}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->text, "a");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->namespace_, "n");
  EXPECT_EQ(r->inner.label, "l");
  // Case is folded the Unicode way: long s is an s, the Kelvin sign a k.
  auto folded = decodeRecord<Always>("{\"NAME\u017FPACE\":\"n\",\"inner\":{\"\u017Fmall\":4}}");
  ASSERT_TRUE(folded.has_value()) << folded.error().message();
  EXPECT_EQ(folded->namespace_, "n");
  EXPECT_EQ(folded->inner.small, 4);
  // Folding joins letter cases only; é is not e. Strict mode is needed to see this, because
  // otherwise the unmatched key would just be ignored.
  EXPECT_FALSE(decodeRecord<Always>(R"({"t\u00e9xt":"a"})", DecodeOptions{.refuseUnknown = true}).has_value());
  // The key is the JSON key, not the C++ member name.
  auto byMemberName = decodeRecord<Always>(R"({"namespace_":"n"})", DecodeOptions{.refuseUnknown = true});
  EXPECT_FALSE(byMemberName.has_value());
}

TEST(RecordReader, LaterDuplicateWins) {
  // Both spellings match the one member label, so they count as duplicates and the second value
  // replaces the first.
  auto r = decodeRecord<Inner>(R"({"label":"a","Label":"b"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->label, "b");
  // A record given twice is read into the same record, optional or not.
  auto twice = decodeRecord<Always>(
      R"({"inner":{"label":"a"},"inner":{"small":2},"maybeInner":{"label":"b"},"maybeInner":{"small":3}})");
  ASSERT_TRUE(twice.has_value()) << twice.error().message();
  EXPECT_EQ(encodeRecord(twice->inner), R"({"label":"a","small":2})");
  ASSERT_TRUE(twice->maybeInner.has_value());
  EXPECT_EQ(encodeRecord(*twice->maybeInner), R"({"label":"b","small":3})");
}

TEST(RecordReader, UnknownMembersIgnoredOrRefused) {
  // Inner has no member called inner, so its whole object value is skipped and reading goes on
  // with small.
  const std::string text = R"({"label":"a","inner":{"x":1},"small":2})";
  auto lax = decodeRecord<Inner>(text);
  ASSERT_TRUE(lax.has_value());
  EXPECT_EQ(lax->small, 2);
  // refuseUnknown reaches into nested records as well, and the message gives the path inner.bogus,
  // not just the last key.
  auto strict = decodeRecord<Always>(R"({"inner":{"label":"a","bogus":1}})", DecodeOptions{.refuseUnknown = true});
  ASSERT_FALSE(strict.has_value());
  EXPECT_TRUE(isError(strict.error(), errInvalidJSON));
  EXPECT_EQ(strict.error().message(), "JSON 字段 inner.bogus 无法识别。");
}

TEST(RecordReader, NullLikeAGoDecoder) {
  // Each member first gets a value, then a later duplicate null: scalars and
  // records keep their value, lists and maps are cleared, optionals reset.
  auto r = decodeRecord<Always>(
      R"({"text":"keep","text":null,"flag":true,"flag":null,"count":3,"count":null,)"
      R"("inner":{"label":"in"},"inner":null,"list":["x"],"list":null,"values":{"a":1},"values":null,)"
      R"("maybe":"m","maybe":null,"maybeInner":{"label":"x"},"maybeInner":null,)"
      R"("maybeList":[1],"maybeList":null,"raw":[1],"raw":null})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->text, "keep");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->count, 3);
  EXPECT_EQ(r->inner.label, "in");
  EXPECT_TRUE(r->list.empty());
  EXPECT_TRUE(r->values.empty());
  EXPECT_FALSE(r->maybe.has_value());
  EXPECT_FALSE(r->maybeInner.has_value());
  EXPECT_FALSE(r->maybeList.has_value());
  EXPECT_TRUE(r->raw.isNull());
  // A null document decodes to the zero record.
  auto zero = decodeRecord<Always>("null");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(encodeRecord(*zero), encodeRecord(Always{}));
}

TEST(RecordReader, TypeMismatchesAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A wrong JSON type and a number that does not fit get different messages: "1" asks for an
  // integer, while 1.0 and 1e2 ask for one in range although their value is whole.
  // 9223372036854775808 is one above the int64 maximum, and 2147483648 one above that of the
  // 32-bit small. A failure at the root has no path, so its message names no field.
  const std::vector<Case> cases = {
      {R"({"text":1})", "JSON 字段 text 需要文本。"},
      {R"({"flag":"true"})", "JSON 字段 flag 需要布尔值。"},
      {R"({"count":"1"})", "JSON 字段 count 需要整数。"},
      {R"({"count":1.0})", "JSON 字段 count 需要范围内的整数。"},
      {R"({"count":1e2})", "JSON 字段 count 需要范围内的整数。"},
      {R"({"count":9223372036854775808})", "JSON 字段 count 需要范围内的整数。"},
      {R"({"big":-1})", "JSON 字段 big 需要范围内的整数。"},
      {R"({"ratio":1e400})", "JSON 字段 ratio 需要范围内的数值。"},
      {R"({"inner":{"small":2147483648}})", "JSON 字段 inner.small 需要范围内的整数。"},
      {R"({"list":["a",2]})", "JSON 字段 list[1] 需要文本。"},
      {R"({"list":{}})", "JSON 字段 list 需要列表。"},
      {R"({"values":[]})", "JSON 字段 values 需要对象。"},
      {R"({"maybeList":[1,"2"]})", "JSON 字段 maybeList[1] 需要整数。"},
      {R"({"inner":[]})", "JSON 字段 inner 需要对象。"},
      {R"([])", "JSON 值需要对象。"},
  };
  for (const auto& c : cases) {
    auto r = decodeRecord<Always>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(isError(r.error(), errInvalidJSON)) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // The path is built from a list index, a map key and a member name. The index is 1 because the
  // empty map at 0 decodes without error.
  auto nested = decodeRecord<std::vector<std::map<std::string, Inner>>>(R"([{},{"k":{"label":false}}])");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(), "JSON 字段 [1].k.label 需要文本。");
}

TEST(RecordReader, SyntaxAndSizeErrorsComeFromTheReader) {
  // The record itself is complete; the stray x after it makes the document invalid.
  auto bad = decodeRecord<Inner>(R"({"label":"a"} x)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(isError(bad.error(), errInvalidJSON));
  // The text is 13 bytes against a limit of 5, and the failure has its own error kind, apart from
  // invalid JSON.
  auto big = decodeRecord<Inner>(R"({"label":"a"})", DecodeOptions{.maxBytes = 5});
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(isError(big.error(), errJSONTooLarge));
}

// toValue follows the same omission rules as the text writer, so extra, being false, is missing
// from the object.
TEST(RecordValue, ToAndFromValue) {
  Derived d;
  d.label = "x";
  Value v = toValue(d);
  ASSERT_TRUE(v.isObject());
  // Lookup in a Value ignores case too. This assertion also guards the dereference of
  // find("label") below.
  ASSERT_NE(v.find("LABEL"), nullptr);
  EXPECT_EQ(v.find("label")->asString(), "x");
  EXPECT_EQ(v.find("extra"), nullptr);
  auto back = fromValue<Derived>(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->label, "x");
}

}  // namespace
}  // namespace velk::json
