// What a compare reads of each target table, by compare kind, write mode
// and whether the table's data is left to the user.
#include "planning/compare_reads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/tables.h"

namespace velk::planning {
namespace {

using domain::Engine;
using velk::testing::column;

domain::SnapshotTable sourceTable(std::vector<domain::Column> columns) {
  domain::SnapshotTable t;
  t.name = "orders";
  t.kind = "table";
  t.columns = std::move(columns);
  return t;
}

// A physical row position: its data cannot be carried, only handled by hand.
const std::vector<domain::Column> manualColumns = {column("id", "integer", false, true), column("at", "tid")};
// Differs from manualColumns only in the second column, so the manual flag of a case comes down to
// that column's type.
const std::vector<domain::Column> plainColumns = {column("id", "integer", false, true), column("note", "text")};

// Without data the structure is enough, whatever the mode or columns. With data, a plain table is
// read in full unless it is about to be truncated: then its rows are skipped and incoming foreign
// keys are read instead. A manual table is never read for rows, and its local fields matter only
// for upsert or when no mode is given.
TEST(CompareTargetRead, FollowsKindWriteModeAndManualData) {
  struct readCase {
    bool data;
    bool manual;
    std::string_view mode;
    CompareTargetRead want;  // structureOnly, withoutRows, incomingForeignKeys, localFields
  };
  const readCase cases[] = {
      {false, false, "", {true, false, false, false}},
      {false, false, "truncate-insert", {true, false, false, false}},
      {false, true, "", {true, false, false, false}},
      {false, true, "upsert", {true, false, false, false}},
      {true, false, "", {false, false, false, false}},
      {true, false, "upsert", {false, false, false, false}},
      {true, false, "insert", {false, false, false, false}},
      {true, false, "truncate-insert", {true, true, true, false}},
      {true, true, "", {true, true, false, true}},
      {true, true, "upsert", {true, true, false, true}},
      {true, true, "insert", {true, true, false, false}},
      {true, true, "truncate-insert", {true, true, false, false}},
  };
  for (const readCase& c : cases) {
    const domain::SnapshotTable table = sourceTable(c.manual ? manualColumns : plainColumns);
    // The mode goes through its name, so the cases also depend on the spelling of names such as
    // "truncate-insert".
    const CompareTargetRead got =
        compareTargetRead(c.data, table, Engine::openGauss, fromName<domain::WriteMode>(c.mode));
    // The flags are printed one by one because the comparison covers the whole struct and would
    // not show which of them is off.
    EXPECT_EQ(got, c.want) << "data=" << c.data << " manual=" << c.manual << " mode=" << c.mode
                           << " got structureOnly=" << got.structureOnly << " withoutRows=" << got.withoutRows
                           << " incomingForeignKeys=" << got.incomingForeignKeys << " localFields=" << got.localFields;
  }
}

TEST(CompareTargetRead, ManualDataDependsOnTheSourceColumn) {
  // The same type is plain on OceanBase, and a column with a type
  // dependency is carried like any other.
  const domain::SnapshotTable manual = sourceTable(manualColumns);
  // With data selected and no write mode, structureOnly is set only for a manual table, so a false
  // here shows that the column counts as plain.
  EXPECT_FALSE(compareTargetRead(true, manual, Engine::oceanBase, domain::WriteMode::none).structureOnly);
  domain::SnapshotTable dependent = sourceTable(manualColumns);
  // The column's type text is still "tid"; setting the dependency alone moves the table from
  // manual to carried.
  dependent.columns[1].pgType = domain::PGTypeDependency{"public", "tid", "domain"};
  EXPECT_FALSE(compareTargetRead(true, dependent, Engine::openGauss, domain::WriteMode::none).structureOnly);
  EXPECT_TRUE(compareTargetRead(true, manual, Engine::kingbaseES, domain::WriteMode::none).localFields);
}

// Every condition has to hold: either flag being false is enough to refuse. Having no mode counts
// like upsert, which agrees with the modes for which compareTargetRead asks for localFields.
TEST(CompareReads, LocalFieldsArePreservableOnlyOnSelectedDataTablesWrittenByKey) {
  EXPECT_TRUE(localFieldsPreservable(true, true, domain::WriteMode::none));
  EXPECT_TRUE(localFieldsPreservable(true, true, domain::WriteMode::upsert));
  EXPECT_FALSE(localFieldsPreservable(true, true, domain::WriteMode::insert));
  EXPECT_FALSE(localFieldsPreservable(true, true, domain::WriteMode::truncateInsert));
  EXPECT_FALSE(localFieldsPreservable(true, false, domain::WriteMode::none));
  EXPECT_FALSE(localFieldsPreservable(false, true, domain::WriteMode::none));
}

// The lookup is per table: "a" and "b" get their own modes, and "c", which has no entry, gets the
// default, whose name is empty.
TEST(CompareReads, WriteModeIsTheRequestsOrTheDefault) {
  const std::map<std::string, Decoded<domain::WriteMode>> modes = {{"a", domain::WriteMode::insert},
                                                                   {"b", domain::WriteMode::truncateInsert}};
  EXPECT_EQ(nameOf(compareWriteMode(modes, "a")), "insert");
  EXPECT_EQ(nameOf(compareWriteMode(modes, "b")), "truncate-insert");
  EXPECT_EQ(nameOf(compareWriteMode(modes, "c")), "");
}

TEST(CompareReads, EarlyReadsAreTheSelectedTablesTheTargetHas) {
  // Tables on one side only drop out: "missing" is not in the target and "other" was not selected.
  // The result is a, b although the selection names b first.
  EXPECT_EQ(earlyTargetReads({"b", "a", "missing"}, {"a", "b", "other"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(earlyTargetReads({}, {"a"}).empty());
}

// Data must be selected, both engines must be the same, and the modes must match without regard to
// case, as "oracle" and "ORACLE" do. Equal but empty modes are not enough, and neither is a full
// match on OceanBase, so the engine itself has to be one that supports the preview.
TEST(CompareReads, CatalogReferencesArePreviewedBetweenOneEngineAndMode) {
  struct previewCase {
    bool data;
    std::string_view sourceEngine, sourceMode, targetEngine, targetMode;
    bool want;
  };
  const previewCase cases[] = {
      {true, "openGauss", "A", "openGauss", "a", true},
      {true, "KingbaseES", "oracle", "KingbaseES", "ORACLE", true},
      {false, "openGauss", "A", "openGauss", "A", false},
      {true, "openGauss", "A", "KingbaseES", "A", false},
      {true, "openGauss", "A", "openGauss", "PG", false},
      {true, "openGauss", "", "openGauss", "", false},
      {true, "OceanBase", "MySQL", "OceanBase", "MySQL", false},
  };
  for (const previewCase& c : cases) {
    EXPECT_EQ(previewsCatalogReferences(c.data, domain::engineFromName(c.sourceEngine), c.sourceMode,
                                        domain::engineFromName(c.targetEngine), c.targetMode),
              c.want)
        << c.sourceEngine << "/" << c.sourceMode << " -> " << c.targetEngine << "/" << c.targetMode
        << " data=" << c.data;
  }
}

}  // namespace
}  // namespace velk::planning
