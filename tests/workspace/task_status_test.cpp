/*
 * Checks the text forms of TaskStatus, its split into ended and unfinished statuses, and the round
 * trip of a Task whose status is unknown. The split is tested through two independent predicates,
 * since a status may satisfy neither.
 */
#include "workspace/task_status.h"

#include <gtest/gtest.h>

#include "support/enum_forms.h"
#include "workspace/records.h"

namespace velk::workspace {
namespace {

TEST(TaskStatuses, TextsReadAsTheirEnumeratorsAndOthersAreKept) {
  using S = TaskStatus;
  // The second list holds near misses, differing from a known text by case, by a hyphen or by
  // being shortened, as "partial" is.
  testing::expectEnumForms<S>({{"", S::none},
                               {"queued", S::queued},
                               {"running", S::running},
                               {"stop_requested", S::stopRequested},
                               {"succeeded", S::succeeded},
                               {"failed", S::failed},
                               {"cancelled", S::cancelled},
                               {"partially_applied", S::partiallyApplied},
                               {"verification_required", S::verificationRequired}},
                              {"paused", "Running", "stop-requested", "success", "partial"});
}

TEST(TaskStatuses, EndedAndUnfinishedAreTheirOwnListsAndAnUnknownStatusIsNeither) {
  struct Case {
    TaskStatus status;
    bool terminal, unfinished;
  };
  using S = TaskStatus;
  // Both answers are spelled out per status because one is not the negation of the other: none and
  // other are false for both. A stop request still counts as unfinished, whereas
  // verificationRequired counts as ended.
  for (const Case& c : std::initializer_list<Case>{
           {S::none, false, false},
           {S::queued, false, true},
           {S::running, false, true},
           {S::stopRequested, false, true},
           {S::succeeded, true, false},
           {S::failed, true, false},
           {S::cancelled, true, false},
           {S::partiallyApplied, true, false},
           {S::verificationRequired, true, false},
           {S::other, false, false},
       }) {
    EXPECT_EQ(terminal(c.status), c.terminal) << nameOf(c.status);
    EXPECT_EQ(unfinished(c.status), c.unfinished) << nameOf(c.status);
  }
}

TEST(TaskStatuses, ATaskKeepsAStatusItDoesNotKnow) {
  // This record has no actor key, so the exact comparison below also requires the encoder to omit
  // an absent actor while still writing the empty phase and zero counts.
  const std::string line = R"({"id":"t","kind":"compare_data","status":"paused","phase":"","completed":0,"total":0,)"
                           R"("createdAt":"","updatedAt":"","version":1})";
  auto task = json::decodeRecord<Task>(line);
  // Must be an ASSERT, as the lines after it dereference task.
  ASSERT_TRUE(task) << task.error().message();
  EXPECT_EQ(task->status, TaskStatus::other);
  EXPECT_EQ(json::encodeRecord(*task), line);
}

}  // namespace
}  // namespace velk::workspace
