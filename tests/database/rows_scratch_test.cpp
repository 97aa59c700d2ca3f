// Cells decoded into bytes share one scratch buffer across a page: every
// cell must come out as its own bytes, whatever the cell before it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "database/messages.h"
#include "database/row_wire.h"

namespace velk::database {
namespace {

struct ScratchCase {
  CellKind kind;
  std::string cell;
  std::string wire;  // JSON, or empty when refused
};

TEST(RowScratch, CellsInSequenceKeepTheirOwnBytes) {
  const std::vector<ScratchCase> cases = {
      {CellKind::pgBytea, "\\x000102030405060708090a0b0c0d0e0f10", "\"AAECAwQFBgcICQoLDA0ODxA=\""},
      {CellKind::pgBytea, "\\xAbCd", "\"q80=\""},
      {CellKind::pgBytea, "\\x", "\"\""},
      {CellKind::pgBytea, "\\x0g", ""},
      {CellKind::pgBytea, "\\x00ff", "\"AP8=\""},
      {CellKind::pgBytea, "a\\\\b", "\"YVxi\""},
      {CellKind::pgBlob, "\\x00FF", "\"AP8=\""},
      {CellKind::pgBlob, "0", ""},
      {CellKind::pgBlob, "", "\"\""},
      {CellKind::pgBlob, "G0", ""},
      {CellKind::pgBlob, "7f", "\"fw==\""},
  };
  std::string scratch;
  for (const ScratchCase& c : cases) {
    SCOPED_TRACE(c.cell);
    auto cell = readCell(c.kind, c.cell, scratch);
    if (c.wire.empty()) {
      ASSERT_FALSE(cell);
      EXPECT_EQ(cell.error().message(), messages::unsupportedValue);
      continue;
    }
    ASSERT_TRUE(cell) << cell.error().message();
    domain::RowPage page(std::vector<std::string>{"v"});
    page.addRow();
    Status wire = putWire(PageCell{&page, 0, 0}, "BYTEA", *cell);
    ASSERT_TRUE(wire) << wire.error().message();
    EXPECT_EQ(json::encode(page.at(0, 0).toValue()), c.wire);
  }
}

}  // namespace
}  // namespace velk::database
