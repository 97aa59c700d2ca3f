// Row wire values from the cells the drivers deliver: the case table covers
// what the test servers cannot produce (openGauss vectors and blobs, escape
// output of bytea, years before Christ, zone offsets, invalid text).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/json.h"
#include "database/row_wire.h"
#include "support/test_env.h"

namespace velk::database {
namespace {

// The writers put a value into a page cell; read back as a JSON value.
template <class Put>
Result<json::Value> onPage(Put&& put) {
  // One column and one row make (0, 0) the only cell, so a writer under test cannot touch a
  // neighbour. A new page for each call keeps values from carrying over.
  domain::RowPage page(std::vector<std::string>{"v"});
  page.addRow();
  // A refusing writer ends here with its own error, so the cell is read only after a successful
  // write.
  if (Status ok = put(PageCell{&page, 0, 0}); !ok) return std::unexpected(ok.error());
  return page.at(0, 0).toValue();
}

Result<json::Value> wireValue(std::string_view typeName, const CellValue& value) {
  return onPage([&](PageCell to) { return putWire(to, typeName, value); });
}
Result<json::Value> oceanTimestamp(const CellValue& value) {
  return onPage([&](PageCell to) { return putOceanTimestamp(to, value); });
}
Result<json::Value> oceanBit(const CellValue& value) {
  return onPage([&](PageCell to) { return putOceanBit(to, value); });
}
Result<json::Value> oceanSpatial(const CellValue& value) {
  return onPage([&](PageCell to) { return putOceanSpatial(to, value); });
}
Result<json::Value> openGaussVectorWire(const CellValue& value) {
  return onPage([&](PageCell to) { return putOpenGaussVector(to, value); });
}

// A member that is absent or not a string reads as empty text, so a case line may leave out "rule"
// and is then taken as plain.
std::string field(const json::Value& c, std::string_view name) {
  const json::Value* v = c.find(name);
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

TEST(RowWireValues, CaseTable) {
  std::istringstream lines(velk::testing::readTestData("rows/wire_values.jsonl"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed) << line;
    const json::Value& c = *parsed;
    const std::string engine = field(c, "engine");
    const std::string type = field(c, "type");
    const std::string rule = field(c, "rule");
    SCOPED_TRACE(line);
    ++count;

    // With neither "cell" nor "cellHex" the case stands for SQL NULL. An empty "cell" is still a
    // value, not NULL.
    std::string cell;
    bool null = true;
    if (const json::Value* text = c.find("cell")) {
      cell = text->asString();
      null = false;
    } else if (const json::Value* hex = c.find("cellHex")) {
      // Hex digits carry raw bytes that a JSON string could not hold, such as invalid text.
      cell = *hexDecode(hex->asString());
      null = false;
    }
    // Bytes are decoded into this buffer. It lives outside the branches so that it lasts until the
    // value read below has been written.
    std::string scratch;
    // Starting as a successful JSON null lets the check after the branches pass unless reading the
    // cell was refused.
    Result<json::Value> wire = json::Value();
    CellValue value;
    const bool plain = rule != "timestamp" && rule != "bit" && rule != "spatial" && rule != "vector";
    if (!null && plain) {
      // The row reader's own path: reading and writing in one step.
      const CellKind kind = engine == "ocean" ? oceanCellKind(type) : pgCellKind(type);
      wire = onPage([&](PageCell to) { return putCell(to, kind, wireTypeOf(type), cell, scratch); });
    } else if (!null) {
      // The vector writer takes the hex digits as text, so its cell is read as text whatever the
      // engine and type say.
      const CellKind kind = rule == "vector"    ? CellKind::text
                            : engine == "ocean" ? oceanCellKind(type)
                                                : pgCellKind(type);
      auto read = readCell(kind, cell, scratch);
      // A refusal while reading is kept as the result: the writers are skipped and its message is
      // compared like one of theirs.
      if (!read) wire = std::unexpected(read.error());
      else value = *read;
    }
    // Plain cells that are not NULL were already written by putCell. Letting them in here would
    // replace their result with that of an empty value.
    if (wire && (null || !plain)) {
      if (rule == "timestamp") wire = oceanTimestamp(value);
      else if (rule == "bit") wire = oceanBit(value);
      else if (rule == "spatial") wire = oceanSpatial(value);
      else if (rule == "vector") wire = openGaussVectorWire(value);
      else wire = wireValue(type, value);
    }

    if (c.find("error") != nullptr) {
      ASSERT_FALSE(wire) << json::encode(*wire);
      EXPECT_EQ(wire.error().message(), field(c, "error"));
    } else {
      ASSERT_TRUE(wire) << wire.error().message();
      EXPECT_EQ(json::encode(*wire), field(c, "wire"));
    }
  }
  // Keeps a truncated or wrongly read table from passing with few or no cases.
  EXPECT_GT(count, 90);
}

TEST(RowWireValues, BitIntegersAreBinaryDigits) {
  struct Case {
    CellValue value;
    const char* wire;
  };
  // Digits carry no leading zeros: 5 is 4 + 1 and gives 101, while zero keeps a single digit. The
  // largest unsigned value gives 64 ones.
  const Case cases[] = {
      {CellValue::ofInt(5), "bit-value:101"},
      {CellValue::ofInt(0), "bit-value:0"},
      {CellValue::ofUint(0), "bit-value:0"},
      {CellValue::ofUint(~std::uint64_t{0}),
       "bit-value:1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const Case& c : cases) {
    auto wire = oceanBit(c.value);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->asString(), c.wire);
  }
  // Only non-negative integers are accepted. The text "101" is refused although it looks like
  // binary digits.
  for (const CellValue& refused : {CellValue::ofInt(-1), CellValue::ofText("101"), CellValue::ofDouble(1)}) {
    auto wire = oceanBit(refused);
    ASSERT_FALSE(wire);
    EXPECT_EQ(wire.error().message(), "数据库返回了未支持的位串编码");
  }
  auto spatial = oceanSpatial(CellValue::ofText("POINT(1 2)"));
  ASSERT_FALSE(spatial);
  EXPECT_EQ(spatial.error().message(), "数据库返回了未支持的空间值编码");
}

TEST(RowWireValues, VectorDimensionLimits) {
  auto vector = [](std::size_t dim) {
    std::string bytes;
    // The dimension takes two bytes, high byte first: 16000 is 0x3e80 and gives 3e, then 80. Two
    // zero bytes follow, then four bytes for each element.
    bytes.push_back(static_cast<char>(dim >> 8));
    bytes.push_back(static_cast<char>(dim & 0xff));
    bytes.append(2, '\0');
    // The explicit length is needed because the literal contains zero bytes; without it only the
    // first two bytes would be appended.
    for (std::size_t i = 0; i < dim; ++i) bytes.append("\x3f\x80\x00\x00", 4);  // 1.0
    return openGaussVectorWire(CellValue::ofText(hexEncode(bytes)));
  };
  auto largest = vector(16000);
  ASSERT_TRUE(largest);
  // Two enclosing characters, 16000 digits and 15999 separators make 32001.
  EXPECT_EQ(largest->asString().size(), 2 + 16000 * 2 - 1);
  // Apart from its count this value is well formed, so only the dimension limit can refuse it.
  auto beyond = vector(16001);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "向量维度或二进制长度无效");
}

TEST(RowWireValues, TimeLayoutsFollowTheTypeName) {
  // The fraction is in nanoseconds: 120000000 is written as .12, without trailing zeros.
  TimeValue t{2024, 1, 2, 3, 4, 5, 120000000, 0};
  struct Case {
    const char* typeName;
    const char* text;
  };
  const Case cases[] = {
      {"DATE", "2024-01-02"},
      {"TIME", "03:04:05.12"},
      {"timetz", "03:04:05.12Z"},
      {"TIME WITH TIME ZONE", "03:04:05.12Z"},
      {"DATETIME", "2024-01-02 03:04:05.12"},
      {"TIMESTAMP WITHOUT TIME ZONE", "2024-01-02 03:04:05.12"},
      {"UNSIGNED TIMESTAMP", "2024-01-02 03:04:05.12"},
      {"TIMESTAMPTZ", "2024-01-02T03:04:05.12Z"},
      {"", "2024-01-02T03:04:05.12Z"},
  };
  for (const Case& c : cases) {
    auto wire = wireValue(c.typeName, CellValue::ofTime(t));
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->asString(), c.text) << c.typeName;
  }
  // The offset is in seconds: 3 * 3600 + 30 * 60 is 12600, and its negative gives -03:30. The
  // clock fields are written unshifted, and a zero fraction is left out.
  TimeValue east{2024, 1, 2, 10, 0, 0, 0, -(3 * 3600 + 30 * 60)};
  EXPECT_EQ(timeText(WireType::plain, east), "2024-01-02T10:00:00-03:30");
  auto other = wireValue("TEXT", CellValue{.kind = CellValue::Kind::other});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "数据库返回了未支持的值编码");
}

}  // namespace
}  // namespace velk::database
