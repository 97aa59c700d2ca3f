/*
 * Pins down how task kinds travel between stored text and TaskKind. Known texts map to their own
 * enumerators, a text outside the table reads as other, and a whole Task record carrying such a
 * text must still encode back to the same line.
 */
#include "workspace/task_kind.h"

#include <gtest/gtest.h>

#include "support/enum_forms.h"
#include "workspace/records.h"

namespace velk::workspace {
namespace {

TEST(TaskKinds, TextsReadAsTheirEnumeratorsAndOthersAreKept) {
  using K = TaskKind;
  testing::expectEnumForms<K>({{"", K::none},
                               {"compare_structure", K::compareStructure},
                               {"compare_data", K::compareData},
                               {"apply_plan", K::applyPlan},
                               {"verify_plan", K::verifyPlan},
                               {"export_package", K::exportPackage},
                               {"validate_package", K::validatePackage},
                               {"download_update", K::downloadUpdate}},
                              {"compare", "Apply_Plan", "apply-plan", "verify_plan ", "import_package"});
}

TEST(TaskKinds, OnlyTheKindsOfTheTableNameAWorkflow) {
  // The expectation comes from the text itself: an entry with empty text must be refused by
  // knownKind, while one such as "compare_data" must be accepted.
  for (const auto& [kind, text] : NamedEnum<TaskKind>::names) EXPECT_EQ(knownKind(kind), !text.empty()) << text;
  EXPECT_FALSE(knownKind(TaskKind::other));
}

TEST(TaskKinds, ATaskOfAnotherVersionKeepsItsKind) {
  const std::string line = R"({"id":"t","kind":"import_package","actor":"a","status":"succeeded","phase":"",)"
                           R"("completed":0,"total":0,"createdAt":"","updatedAt":"","version":1})";
  auto task = json::decodeRecord<Task>(line);
  ASSERT_TRUE(task) << task.error().message();
  EXPECT_EQ(task->kind, TaskKind::other);
  // The comparison is exact, so key order and "import_package" itself must survive, although the
  // enumerator only says other.
  EXPECT_EQ(json::encodeRecord(*task), line);
}

}  // namespace
}  // namespace velk::workspace
