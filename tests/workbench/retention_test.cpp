/*
 * These tests age files in a repository's plans, snapshots and files folders, run one pruning pass
 * and look at what is left. A file goes only if its name has a known form, its age is past the
 * folder's limit and nothing still needs it. What can hold a file back is kept in the store:
 * unfinished tasks, pending intents, compare results, registered artifacts and marks for active
 * uploads. The fixture uses one fixed time both for dating files and for pruning, so ages are
 * exact; the loop test alone runs against the real clock.
 */
#include "workbench/retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace velk::workbench {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using velk::testing::TempDir;

// Ids of 32 hexadecimal digits, the form that plan, snapshot and file names need before pruning
// considers them.
const std::string kPlan = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Every test gets its own temporary folder and repository, so records and files do not carry over.
class Pruning : public ::testing::Test {
 protected:
  void SetUp() override {
    auto repo = workspace::openRepository(dir_ / "data");
    ASSERT_TRUE(repo) << repo.error().message();
    store_ = std::move(*repo);
  }

  std::string path(const std::string& rel) const { return dir_ / ("data/" + rel); }

  // A file whose modification time lies `age` before now_.
  void file(const std::string& rel, SystemTime::duration age) {
    std::ofstream(path(rel)) << "{}";
    setAge(rel, age);
  }
  // Sets the modification time without following a link, so a link can be given an age of its own
  // while its target keeps its date.
  void setAge(const std::string& rel, SystemTime::duration age) {
    const auto t = (now_ - age).time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = secs.count();
    // The rest below a whole second goes in as nanoseconds, which relies on SystemTime::duration
    // counting in nanoseconds.
    times[0].tv_nsec = times[1].tv_nsec = (t - secs).count();
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link counts as present even if its target is
    // gone.
    return fs::symlink_status(path(rel), ec).type() != fs::file_type::not_found;
  }
  // Recording an id again replaces the earlier record, which the tests use to move t1 from one
  // status to the next. The pending text is stored as given, so it may be broken JSON.
  void task(const std::string& id, const std::string& status, const std::string& pending = "") {
    workspace::storedTask t;
    t.id = id;
    t.kind = workspace::TaskKind::applyPlan;
    t.status = Decoded<workspace::TaskStatus>(status);
    t.owner = "local";
    t.pending = pending;
    ASSERT_TRUE(store_->recordTask(id, t));
  }
  void prune() { pruneTemporaryFiles(*store_, Context(), now_); }

  TempDir dir_;
  std::unique_ptr<workspace::Repository> store_;
  // Read once per test, so a file aged 49 hours is exactly that old for prune(), however long the
  // test takes.
  SystemTime now_ = currentTime();
};

TEST_F(Pruning, EachFolderHasItsNamesAndAgeLimits) {
  struct Case {
    std::string name;
    SystemTime::duration age;
    bool removed;
  };
  // Pairs around each limit: plans go between 47 and 49 hours, snapshots between 6 and 8 days,
  // files between 23 and 25 hours, and temporary files in plans and snapshots between 23 and 25
  // hours. Upper-case hexadecimal ids count as well. The number in a temporary name must be
  // decimal and fit 64 bits: 18446744073709551616 is 2^64, one too many. In files a temporary name
  // is not recognised at any age.
  const Case cases[] = {
      {"plans/" + kPlan + ".json", hours(49), true},
      {"plans/" + kOther + ".json", hours(47), false},
      {"plans/FEDCBA9876543210FEDCBA9876543211.json", hours(49), true},
      {"plans/.velk-123.tmp", hours(25), true},
      {"plans/.velk-124.tmp", hours(23), false},
      {"plans/plan.json", hours(1000), false},
      {"plans/" + kPlan, hours(1000), false},
      {"plans/" + kPlan + ".json.bak", hours(1000), false},
      {"snapshots/" + kPlan + ".json", hours(8 * 24), true},
      {"snapshots/" + kOther + ".json", hours(6 * 24), false},
      {"snapshots/.velk-123.tmp", hours(25), true},
      {"snapshots/.velk-abc.tmp", hours(25), false},
      {"snapshots/.velk-18446744073709551616.tmp", hours(25), false},
      {"files/" + kPlan, hours(25), true},
      {"files/" + kOther, hours(23), false},
      {"files/" + kPlan + ".zip", hours(1000), false},
      {"files/" + kPlan.substr(1), hours(1000), false},
      {"files/.velk-123.tmp", hours(1000), false},
  };
  for (const Case& c : cases) file(c.name, c.age);
  // Entries that are no regular files are left alone, and a link is not followed.
  fs::create_directory(path("files/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  setAge("files/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", hours(1000));
  file("old-target", hours(1000));
  fs::create_symlink(path("old-target"), path("files/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
  setAge("files/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", hours(1000));

  prune();
  for (const Case& c : cases) EXPECT_EQ(exists(c.name), !c.removed) << c.name;
  EXPECT_TRUE(exists("files/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(exists("files/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
  EXPECT_TRUE(exists("old-target"));
}

TEST_F(Pruning, AnUnfinishedTaskBlocksEveryRemovalUntilItEnds) {
  // One file per folder, each well past its limit, so that only the task can keep them.
  file("plans/" + kPlan + ".json", hours(100));
  file("snapshots/" + kPlan + ".json", hours(1000));
  file("files/" + kPlan, hours(100));
  // Each status replaces the one before on t1, so one unfinished task at a time does the blocking.
  for (const char* status : {"queued", "running", "stop_requested"}) {
    task("t1", status);
    prune();
    EXPECT_TRUE(exists("plans/" + kPlan + ".json")) << status;
    EXPECT_TRUE(exists("snapshots/" + kPlan + ".json")) << status;
    EXPECT_TRUE(exists("files/" + kPlan)) << status;
  }
  // The ended statuses are recorded together, so if any one of them still blocked, the removals
  // below would fail.
  for (const char* status : {"failed", "cancelled", "succeeded", "partially_applied", "verification_required"}) {
    task("t-" + std::string(status), status);
  }
  // t1 was left at stop_requested by the loop above and would go on blocking.
  task("t1", "succeeded");
  prune();
  EXPECT_FALSE(exists("plans/" + kPlan + ".json"));
  EXPECT_FALSE(exists("snapshots/" + kPlan + ".json"));
  EXPECT_FALSE(exists("files/" + kPlan));
}

TEST_F(Pruning, ThePlanOfAPendingIntentStays) {
  file("plans/" + kPlan + ".json", hours(1000));
  // A plan past its limit that no intent names, to show that the intent protects its own plan and
  // not the whole folder.
  file("plans/" + kOther + ".json", hours(49));
  task("t1", "verification_required", "{\"planId\":\"" + kPlan + "\",\"table\":\"public.orders\"}");
  prune();
  EXPECT_TRUE(exists("plans/" + kPlan + ".json"));
  EXPECT_FALSE(exists("plans/" + kOther + ".json"));
}

// Four pairings: a result goes with its expired plan although it is younger, stays beside a fresh
// plan, goes by its own age when it has no plan, and stays when an intent holds its plan.
TEST_F(Pruning, ACompareResultGoesWithItsPlan) {
  const std::string fresh = "11111111111111111111111111111111";
  const std::string orphan = "22222222222222222222222222222222";
  file("plans/" + kPlan + ".json", hours(49));
  file("plans/" + kPlan + ".result.json", hours(1));  // written just after its plan: younger
  file("plans/" + fresh + ".json", hours(1));
  file("plans/" + fresh + ".result.json", hours(1));
  file("plans/" + orphan + ".result.json", hours(49));
  file("plans/" + kOther + ".json", hours(100));
  file("plans/" + kOther + ".result.json", hours(100));
  task("t1", "verification_required", "{\"planId\":\"" + kOther + "\"}");
  prune();
  EXPECT_FALSE(exists("plans/" + kPlan + ".json"));
  EXPECT_FALSE(exists("plans/" + kPlan + ".result.json"));
  EXPECT_TRUE(exists("plans/" + fresh + ".result.json"));
  EXPECT_FALSE(exists("plans/" + orphan + ".result.json"));
  EXPECT_TRUE(exists("plans/" + kOther + ".json"));
  EXPECT_TRUE(exists("plans/" + kOther + ".result.json")) << "the result of a pending intent's plan stays with it";
}

// The task record shows the result: the file stays as long as the task
// names it, past its plan, and goes once the task is gone.
TEST_F(Pruning, ACompareResultStaysAsLongAsItsTask) {
  const std::string named = "33333333333333333333333333333333";
  file("plans/" + kPlan + ".json", hours(49));
  file("plans/" + kPlan + ".result.json", hours(49));
  file("plans/" + named + ".result.json", hours(1000));  // its plan went long ago
  // A succeeded task blocks nothing by its status; it protects only the file named in resultFile,
  // so the plan beside it still goes.
  workspace::storedTask compare;
  compare.kind = workspace::TaskKind::compareData;
  compare.status = workspace::TaskStatus::succeeded;
  compare.owner = "local";
  for (const std::string& id : {kPlan, named}) {
    compare.id = "task-" + id;
    compare.resultFile = "plans/" + id + ".result.json";
    ASSERT_TRUE(store_->recordTask(compare.id, compare));
  }
  prune();
  EXPECT_FALSE(exists("plans/" + kPlan + ".json"));
  EXPECT_TRUE(exists("plans/" + kPlan + ".result.json"));
  EXPECT_TRUE(exists("plans/" + named + ".result.json"));

  // Removes one task record from the store's state under its lock. The other result is still named
  // by its task and has to survive the same pass.
  store_->withLock([&](workspace::Repository::Locked& locked) { locked.state().tasks.erase("task-" + named); });
  prune();
  EXPECT_TRUE(exists("plans/" + kPlan + ".result.json"));
  EXPECT_FALSE(exists("plans/" + named + ".result.json"));
}

TEST_F(Pruning, AnUnreadableIntentKeepsEveryPlanButNotTheTemporaryFiles) {
  // Text that is no JSON, a planId that is a path and not an id, a planId of the wrong type, and
  // no object at all. None of them tells which plan is needed, so every plan has to stay.
  for (const std::string pending : {"{not json", "{\"planId\":\"../../workspace\"}", "{\"planId\":5}", "[]"}) {
    // The files are written anew in each round, since the pass before has removed the temporary
    // file and the snapshot.
    file("plans/" + kOther + ".json", hours(1000));
    file("plans/.velk-77.tmp", hours(25));
    file("snapshots/" + kOther + ".json", hours(1000));
    task("t1", "verification_required", pending);
    prune();
    EXPECT_TRUE(exists("plans/" + kOther + ".json")) << pending;
    EXPECT_FALSE(exists("plans/.velk-77.tmp")) << pending;
    EXPECT_FALSE(exists("snapshots/" + kOther + ".json")) << pending << ": other folders go on";
  }
}

TEST_F(Pruning, RegisteredArtifactsAndActiveUploadsStay) {
  const std::string upload = "cccccccccccccccccccccccccccccccc";
  file("files/" + kPlan, hours(1000));
  // Neither registered nor marked: it shows that the pass does remove files of this age.
  file("files/" + kOther, hours(1000));
  file("files/" + upload, hours(1000));
  ASSERT_TRUE(store_->saveArtifact(kPlan, workspace::artifactRecord{"导出.zip", "local"}));
  markActiveUpload(*store_, upload, true);
  prune();
  EXPECT_TRUE(exists("files/" + kPlan));
  EXPECT_FALSE(exists("files/" + kOther));
  EXPECT_TRUE(exists("files/" + upload));

  // The mark was all that kept this file, as it was never registered as an artifact.
  markActiveUpload(*store_, upload, false);
  prune();
  EXPECT_FALSE(exists("files/" + upload)) << "a finished upload's file goes by age";
}

TEST_F(Pruning, AtMost64RemovalsPerFolderAndPassInNameOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    // 32 digits and the terminating zero.
    char id[33];
    // Ids run from 100 down to 1. Padded to one width, their name order is also their number
    // order.
    std::snprintf(id, sizeof id, "%032x", 100 - i);  // created in descending order
    names.push_back(std::string("snapshots/") + id + ".json");
    file(names.back(), hours(8 * 24));
  }
  for (int i = 0; i < 70; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    file(std::string("files/") + id, hours(25));
  }
  std::sort(names.begin(), names.end());
  prune();
  // The first pass takes ids 1 to 64, the first 64 in name order, although they were created last;
  // 65 to 100 stay.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(exists(names[i]), i >= 64) << names[i];
  // 70 files less 64 leaves 6.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("files")), fs::directory_iterator()), 6)
      << "each folder has its own 64";
  // The remaining 36 fit into one more pass.
  prune();
  for (const auto& name : names) EXPECT_FALSE(exists(name)) << name;
}

TEST_F(Pruning, ASymlinkedFolderIsNotVisited) {
  TempDir elsewhere;
  // The file has a valid plan name and gets an age far past the limit, so it would go if the link
  // were followed.
  std::ofstream(elsewhere / (kPlan + ".json")) << "{}";
  const auto old = now_ - hours(1000);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(old.time_since_epoch()).count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / (kPlan + ".json")).c_str(), times, 0), 0);
  // The repository's own folder has to go first, so that the link can take its name.
  fs::remove_all(path("plans"));
  fs::create_directory_symlink(elsewhere.path(), path("plans"));
  prune();
  EXPECT_TRUE(fs::exists(elsewhere / (kPlan + ".json")));
}

TEST_F(Pruning, TheLoopRunsAPassAtOnceAndReturnsWhenCancelled) {
  file("files/" + kPlan, hours(25));
  Context ctx = Context().withCancel();
  // The thread holds references to ctx and the fixture, so it must be joined before the test ends.
  std::thread loop([&] { MaintainTemporaryFiles(*store_, ctx); });
  // Waits up to 2 seconds (200 times 10 ms) for the first pass.
  for (int i = 0; i < 200 && exists("files/" + kPlan); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // EXPECT and not ASSERT, since returning early would destroy a running thread and end the whole
  // program.
  EXPECT_FALSE(exists("files/" + kPlan));
  const auto began = SteadyClock::now();
  ctx.cancel();
  loop.join();
  // A loop that slept out its wait between passes before looking at the context would miss this
  // limit.
  EXPECT_LT(SteadyClock::now() - began, std::chrono::seconds(1));

  // An ended context removes nothing.
  file("files/" + kOther, hours(25));
  pruneTemporaryFiles(*store_, ctx, now_);
  EXPECT_TRUE(exists("files/" + kOther));
}

}  // namespace
}  // namespace velk::workbench
