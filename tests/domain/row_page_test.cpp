// The row page must read and write exactly as a list of maps from column
// name to value would, while keeping its cells flat.
#include <gtest/gtest.h>

#include <string>

#include "base/record.h"
#include "domain/records.h"
#include "domain/row_page.h"

namespace velk::domain {
namespace {

std::string pageJSON(const RowPage& page) {
  std::string out;
  page.appendJSON(out);
  return out;
}

// Each text is read as a list of rows and written back; `want` is what a
// list of maps writes (members in byte order, a later duplicate winning).
TEST(RowPage, JSONFormIsThatOfAListOfMaps) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"([])", R"([])"},
      {R"([{}])", R"([{}])"},
      {R"([null,{"a":1}])", R"([{},{"a":1}])"},
      {R"([{"b":"x","a":1.50,"B":true}])", R"([{"B":true,"a":1.50,"b":"x"}])"},
      {R"([{"a":1},{"b":null}])", R"([{"a":1},{"b":null}])"},
      {R"([{"a":1,"a":2}])", R"([{"a":2}])"},
      {R"([{"n":{"z":[1,{"y":"<"}],"a":false}}])", R"([{"n":{"z":[1,{"y":"\u003c"}],"a":false}}])"},
      {R"([{"\u00e9":"\ud83d\ude00","e":""}])", "[{\"e\":\"\",\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}]"},
      {R"([{"big":123456789012345678901234567890,"neg":-0,"exp":1E+2}])",
       R"([{"big":123456789012345678901234567890,"exp":1E+2,"neg":-0}])"},
  };
  for (const Case& c : cases) {
    auto table = json::decodeRecord<DbTable>(std::string(R"({"rows":)") + c.text + "}");
    ASSERT_TRUE(table) << c.text << ": " << table.error().message();
    ASSERT_TRUE(table->rows.has_value()) << c.text;
    EXPECT_EQ(pageJSON(*table->rows), c.want) << c.text;
    auto maps = json::decodeRecord<std::vector<Row>>(c.text);
    ASSERT_TRUE(maps) << c.text;
    EXPECT_EQ(pageJSON(*table->rows), json::encodeRecord(*maps)) << c.text;
  }
}

TEST(RowPage, RefusesWhatIsNoListOfObjects) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"rows":{"a":1}})", "rows"},
      {R"({"rows":[{"a":1},2]})", "rows[1]"},
      {R"({"rows":[{"a":1},{"b":2},"x"]})", "rows[2]"},
  };
  for (const Case& c : cases) {
    auto table = json::decodeRecord<DbTable>(c.text);
    ASSERT_FALSE(table) << c.text;
    EXPECT_NE(table.error().message().find(c.message), std::string::npos) << table.error().message();
  }
  auto absent = json::decodeRecord<DbTable>(R"({"rows":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->rows.has_value());
}

TEST(RowPage, AbsentIsNotNull) {
  RowPage page({"b", "a"});
  const std::size_t first = page.addRow();
  page.setNull(first, *page.columnIndex("a"));
  const std::size_t second = page.addRow();
  page.setNumber(second, *page.columnIndex("b"), "7");
  EXPECT_EQ(page.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pageJSON(page), R"([{"a":null},{"b":7}])");
  EXPECT_EQ(page.find(first, "b").kind, RowValue::Kind::absent);
  EXPECT_EQ(page.find(first, "a").kind, RowValue::Kind::null);
  EXPECT_EQ(page.find(first, "zz").kind, RowValue::Kind::absent);
  EXPECT_EQ(page.row(second), (Row{{"b", json::Value::number("7")}}));
}

// A page built by hand, one from maps and one read from JSON are equal
// when their JSON forms are, whatever columns they carry without values.
TEST(RowPage, EqualityFollowsTheJSONForm) {
  const std::vector<Row> rows = {
      Row{{"id", json::Value(1)}, {"v", json::Value("x")}},
      Row{{"id", json::Value(2)}, {"w", json::Value(json::Array{json::Value(true)})}},
  };
  RowPage fromMaps = RowPage::fromRows(rows);

  RowPage byHand({"w", "id", "v", "unused"});
  std::size_t r = byHand.addRow();
  byHand.setNumber(r, *byHand.columnIndex("id"), "1");
  byHand.setString(r, *byHand.columnIndex("v"), "x");
  r = byHand.addRow();
  byHand.setNumber(r, *byHand.columnIndex("id"), "2");
  byHand.set(r, *byHand.columnIndex("w"), json::Value(json::Array{json::Value(true)}));
  EXPECT_EQ(fromMaps, byHand);
  EXPECT_EQ(pageJSON(fromMaps), R"([{"id":1,"v":"x"},{"id":2,"w":[true]}])");

  byHand.setString(1, *byHand.columnIndex("unused"), "");
  EXPECT_NE(fromMaps, byHand);
  EXPECT_NE(fromMaps, RowPage::fromRows({rows[0]}));
  RowPage changed = RowPage::fromRows(rows);
  changed.setNumber(0, *changed.columnIndex("id"), "1.0");
  EXPECT_NE(fromMaps, changed);
}

TEST(RowPage, ColumnsAddedLaterKeepEveryCell) {
  RowPage page({"m"});
  for (int i = 0; i < 3; ++i) page.setNumber(page.addRow(), 0, std::to_string(i));
  const std::size_t a = page.ensureColumn("a");
  const std::size_t z = page.ensureColumn("z");
  EXPECT_EQ(page.ensureColumn("m"), 1u);
  page.setString(2, a, "first");
  page.setBool(0, z, true);
  EXPECT_EQ(pageJSON(page), R"([{"m":0,"z":true},{"m":1},{"a":"first","m":2}])");
  page.truncate(1);
  EXPECT_EQ(pageJSON(page), R"([{"m":0,"z":true}])");
}

// Copying a value of the page into another of its cells must survive the
// buffer moving while it grows.
TEST(RowPage, ValuesCopiedWithinThePageStayIntact) {
  RowPage page({"a", "b"});
  const std::string big(1000, 'q');
  const std::size_t r = page.addRow();
  page.setString(r, 0, big);
  for (int i = 0; i < 50; ++i) {
    const std::size_t next = page.addRow();
    page.set(next, 1, page.at(next - 1, next == 1 ? 0 : 1));
    page.setString(next, 0, std::string(5000, 'x'));
  }
  EXPECT_EQ(page.at(50, 1).text, big);
  EXPECT_EQ(page.at(50, 1).toValue(), json::Value(big));
}

}  // namespace
}  // namespace velk::domain
