/*
 * Checks that a package kind follows its exact text: the empty text, "structure" and "data" have
 * enumerators, while others become `other` and survive the decoding and encoding of a whole
 * Snapshot.
 */
#include "domain/sync_kind.h"

#include <gtest/gtest.h>

#include "domain/records.h"
#include "support/enum_forms.h"

namespace velk::domain {
namespace {

TEST(SyncKinds, TextsReadAsTheirEnumeratorsAndOthersAreKept) {
  testing::expectEnumForms<SyncKind>(
      {{"", SyncKind::none}, {"structure", SyncKind::structure}, {"data", SyncKind::data}},
      {"all", "Structure", "data ", "structure_data", "数据"});
}

TEST(SyncKinds, ASnapshotKeepsAPackageKindItDoesNotKnow) {
  // Refused only when the package is checked; until then written back as it came.
  const std::string line = R"({"id":"s","name":"n","packageKind":"all","engine":"openGauss",)"
                           R"("connectionName":"","database":"","schema":"","createdAt":"","tables":[]})";
  auto snapshot = json::decodeRecord<Snapshot>(line);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->packageKind, SyncKind::other);
  // Byte equality also needs the members in `line` to stand in the order the encoder writes them.
  EXPECT_EQ(json::encodeRecord(*snapshot), line);
}

}  // namespace
}  // namespace velk::domain
