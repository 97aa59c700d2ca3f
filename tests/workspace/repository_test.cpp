/*
 * Exercises the repository that keeps the workspace in memory and in workspace.json, mostly by
 * comparing the two. Opening a folder loads the file, ends tasks left unfinished and saves the
 * result. Changes are then saved and announced by closing the current update channel, except that
 * progress steps may stay in memory until a later save. Failures are provoked by putting a folder
 * where the file belongs; memory must then equal its state before the call, and the channel must
 * stay open.
 */
#include "workspace/repository.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/files.h"
#include "base/ids.h"
#include "base/json.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace velk::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velk::testing::TempDir;

// A missing file yields a marker text, so a comparison fails with a readable message.
std::string fileText(const std::string& path) { return readFile(path).value_or("<missing>"); }

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which matches
// none of the expected modes.
unsigned modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A copy of everything the repository keeps in workspace.json.
diskState stateOf(Repository& repo) {
  diskState out;
  // The state is copied inside the callback, so the copy can be compared after later changes.
  repo.read([&](const Repository::View& view) { out = view.state; });
  return out;
}

// Puts the fixture in place before opening, so the load and restart handling work on it. A helper
// that returns a value cannot use ASSERT, so a failure comes back as null and callers have to
// check.
std::unique_ptr<Repository> openWith(const TempDir& dir, const std::string& fixture) {
  fs::create_directories(dir.path());
  std::ofstream(dir / "workspace.json", std::ios::binary) << velk::testing::readTestData(fixture);
  auto repo = openRepository(dir.path());
  EXPECT_TRUE(repo) << repo.error().message();
  return repo ? std::move(*repo) : nullptr;
}

// A queued task whose version is left at its default; the first recordTask makes it 1.
storedTask newTask(const std::string& id, const std::string& owner) {
  storedTask t;
  t.id = id;
  t.kind = workspace::TaskKind::compareData;
  t.status = TaskStatus::queued;
  t.phase = "等待执行";
  t.createdAt = "2026-01-01T00:00:00Z";
  t.owner = owner;
  return t;
}

// The path is two levels deep to show that missing parents are created too, with the same private
// mode. The whole file text is compared, so the order of the members is fixed as well.
TEST(Repository, AFreshDataDirectoryGetsItsFoldersAndAnExactWorkspaceFile) {
  TempDir dir;
  std::string data = dir / "a/b";
  auto repo = openRepository(data);
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(fileText(data + "/workspace.json"),
            "{\"connections\":{},\"rules\":{},\"history\":[],\"events\":null,\"eventId\":0,\"artifacts\":{},"
            "\"tasks\":{},\"requests\":{},\"acceptedPlans\":{},\"plainRuleNames\":true}\n");
  EXPECT_EQ(modeOf(data + "/workspace.json"), 0600u);
  // The empty entry stands for the data folder itself.
  for (const char* sub : {"", "/files", "/plans", "/snapshots"}) EXPECT_EQ(modeOf(data + sub), 0700u) << sub;
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  // Temporary files of a save carry this prefix, and none may remain.
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velk-")) << "left-over " << entry.path();
  }
}

// Opening counts as a restart: each unfinished task is ended, gets one new version and leaves one
// event in the log of its owner's workspace.
TEST(Repository, RestartEndsUnfinishedTasksAndRecordsEachOnce) {
  TempDir dir;
  // A fixed clock makes the restart's updatedAt predictable: 1 March 2026 plus 8 h 15 min. It is
  // needed only while the repository opens and is released right after.
  setClockForTesting([] { return SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 8h + 15min); });
  auto repo = openWith(dir, "workspace/restart.json");
  setClockForTesting({});
  ASSERT_TRUE(repo);

  struct Expect {
    const char* id;
    const char* status;
    const char* message;
    std::uint64_t version;
    const char* updatedAt;
  };
  const char* restarted = "2026-03-01T08:15:00Z";
  // The third task may have changed a database just before the stop, so it needs verification
  // rather than plain failure. The last had already ended and keeps its version and time.
  const Expect expected[] = {
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "failed", "服务重启，任务已停止。", 5, restarted},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "failed", "服务重启，任务已停止。", 2, restarted},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3", "verification_required", "服务重启，最后一次数据库变更结果待核验。", 7,
       restarted},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4", "failed", "服务重启，任务已停止。", 3, restarted},
      {"t5", "succeeded", "", 3, "2026-01-01T00:01:00Z"},
  };
  const diskState state = stateOf(*repo);
  for (const Expect& e : expected) {
    const storedTask& t = state.tasks.at(e.id);
    EXPECT_EQ(t.status.text(), e.status) << e.id;
    EXPECT_EQ(t.message, e.message) << e.id;
    EXPECT_EQ(t.version, e.version) << e.id;
    EXPECT_EQ(t.updatedAt, e.updatedAt) << e.id;
  }
  EXPECT_TRUE(state.tasks.at("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3").result.has_value()) << "the result stays";

  // Three tasks of the top-level workspace ("local" and "operator"), one of alice.
  ASSERT_TRUE(state.events);
  ASSERT_EQ(state.events->size(), 4u);
  EXPECT_EQ(state.eventId, 10u);
  // The event at index 0 was in the log before. The three new ones continue its numbering: 7 + 1 =
  // 8 up to 10, which is also the final eventId.
  for (std::size_t i = 1; i < 4; ++i) {
    const taskEvent& ev = (*state.events)[i];
    EXPECT_EQ(ev.id, 7u + i);
    EXPECT_FALSE(ev.task.result.has_value()) << "events carry no result";
    EXPECT_EQ(ev.owner, state.tasks.at(ev.task.id).owner);
    EXPECT_EQ(ev.task.status, state.tasks.at(ev.task.id).status);
  }
  // Alice's workspace has a log and a counter of its own, so her task does not use up a number of
  // the top level.
  const Workspace& alice = state.users.at("account:alice");
  ASSERT_TRUE(alice.events);
  ASSERT_EQ(alice.events->size(), 1u);
  EXPECT_EQ(alice.eventId, 3u);
  EXPECT_EQ((*alice.events)[0].task.id, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2");

  // What was loaded and not touched is saved back as it was read.
  EXPECT_EQ(state.updateSequence, 12u);
  EXPECT_EQ(state.requests.at("local/req-00001").taskId, "t5");
  std::string saved = fileText(dir / "workspace.json");
  EXPECT_NE(saved.find("\"result\":{\"planId\":\"p\",\"n\":1.50}"), std::string::npos) << "numbers keep their text";
  // A member the state does not know is accepted on reading and dropped on saving.
  EXPECT_EQ(saved.find("comeFromALaterVersion"), std::string::npos);
  EXPECT_TRUE(saved.ends_with("\"updateSequence\":12,\"plainRuleNames\":true}\n")) << saved;
}

// Null containers become empty ones in the saved file, for users as well as at the top level.
// events is the exception and stays null, as in a fresh workspace.
TEST(Repository, NullMapsAndListsReadAsEmptyAndAreWrittenBackEmpty) {
  TempDir dir;
  auto repo = openWith(dir, "workspace/nulls.json");
  ASSERT_TRUE(repo);
  EXPECT_EQ(
      fileText(dir / "workspace.json"),
      "{\"connections\":{},\"rules\":{},\"history\":[],\"events\":null,\"eventId\":0,"
      "\"users\":{\"account:bob\":{\"connections\":{},\"rules\":{},\"history\":[],\"events\":null,\"eventId\":1}},"
      "\"artifacts\":{},\"tasks\":{},\"requests\":{},\"acceptedPlans\":{},\"plainRuleNames\":true}\n");
}

// A file that cannot be read must stop the start, since going on with an empty state would
// overwrite it at the next save.
TEST(Repository, AFileThatDoesNotFitTheStateStopsTheStart) {
  TempDir dir;
  fs::create_directories(dir.path());
  std::ofstream(dir / "workspace.json") << "{\"eventId\":\"seven\"}";
  auto repo = openRepository(dir.path());
  ASSERT_FALSE(repo);
  EXPECT_TRUE(repo.error().message().starts_with("读取工作区: ")) << repo.error().message();
  // The message has a prefix of its own, yet the underlying JSON error can still be recognised.
  EXPECT_TRUE(isError(repo.error(), json::errInvalidJSON));
  EXPECT_EQ(fileText(dir / "workspace.json"), "{\"eventId\":\"seven\"}") << "the file is left alone";

  // A second value after the first is refused too, although each is valid by itself.
  std::ofstream(dir / "workspace.json", std::ios::trunc) << "{} {}";
  EXPECT_FALSE(openRepository(dir.path()));
}

// 300 events are recorded and the newest 256 kept, so the oldest left is 300 - 256 + 1 = 45. The
// counter itself goes on to 300.
TEST(Repository, TheEventLogKeepsTheNewest256) {
  TempDir dir;
  auto repo = openRepository(dir.path());
  ASSERT_TRUE(repo);
  storedTask task = newTask("t", "local");
  task.status = TaskStatus::succeeded;  // so that the reopening below records nothing
  for (int i = 0; i < 300; ++i) {
    auto recorded = (*repo)->recordTask("t", task);
    ASSERT_TRUE(recorded) << recorded.error().message();
    // The returned task carries its new version and goes into the next round.
    task = std::move(*recorded);
  }
  EXPECT_EQ(task.version, 300u);
  // Reopening reads the log from disk, so the limit is shown to hold for the file too.
  auto reopened = openRepository(dir.path());
  ASSERT_TRUE(reopened);
  const diskState ws = stateOf(**reopened);
  ASSERT_TRUE(ws.events);
  ASSERT_EQ(ws.events->size(), maxTaskEvents);
  EXPECT_EQ(ws.events->front().id, 45u);
  EXPECT_EQ(ws.events->back().id, 300u);
  EXPECT_EQ(ws.events->back().task.version, 300u);
  EXPECT_EQ(ws.eventId, 300u);
}

TEST(Repository, AFailedSaveInTaskUpdateLeavesEverythingAsBefore) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  ASSERT_TRUE(repo.recordTask("t", newTask("t", "account:carol")));
  // Comparing the whole encoded state also catches changes outside the task, such as an event or a
  // counter.
  auto snapshot = [&] { return json::encodeRecord(stateOf(repo)); };
  const std::string before = snapshot();
  // Fetched before the change, because a successful save closes this channel and puts a new one in
  // its place.
  ChangeChannelPtr channel = repo.updates();

  // A folder in place of workspace.json: the temporary file cannot be moved over it.
  fs::remove(dir / "workspace.json");
  fs::create_directories(dir / "workspace.json/blocker");
  Status st = repo.taskUpdate("t", [](storedTask& t) {
    t.status = TaskStatus::running;
    t.phase = "读取目标并比对";
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "替换文件 workspace.json 失败：这是一个文件夹。") << "no path of the server's own";
  EXPECT_EQ(snapshot(), before) << "task, events and eventId are restored";
  EXPECT_FALSE(channel->closed()) << "nobody is woken for a change that did not happen";
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velk-")) << "left-over " << entry.path();
  }

  // With the obstacle gone the same repository can save again. The version becomes 2 and not 3,
  // and so does eventId: the failed attempt used up no number.
  fs::remove_all(dir / "workspace.json");
  ASSERT_TRUE(repo.taskUpdate("t", [](storedTask& t) { t.status = TaskStatus::running; }));
  EXPECT_TRUE(channel->closed());
  const diskState after = stateOf(repo);
  EXPECT_EQ(after.tasks.at("t").version, 2u);
  EXPECT_EQ(after.users.at("account:carol").eventId, 2u);
}

// The task as workspace.json holds it now.
storedTask taskOnDisk(const TempDir& dir, const std::string& id) {
  // Decodes the file rather than asking the repository, which may hold steps not yet written.
  auto state = json::decodeRecord<diskState>(fileText(dir / "workspace.json"));
  EXPECT_TRUE(state) << state.error().message();
  return state ? state->tasks.at(id) : storedTask{};
}

// Makes the change for one progress step. The values are captured by copy because the returned
// function outlives this call.
auto step(std::int64_t completed, std::string phase = "读取目标并比对") {
  return [completed, phase](storedTask& t) {
    t.phase = phase;
    t.current = "t" + std::to_string(completed);
    t.completed = completed;
    t.total = 10;
  };
}

// taskProgress takes the age the last save must reach before a step is written. Here 1h means the
// step stays in memory and 0ms that it is written at once, so the test does not depend on timing.
TEST(Repository, ProgressWithinTheIntervalIsAnnouncedAtOnceAndWrittenByTheNextSave) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  ASSERT_TRUE(repo.recordTask("t", newTask("t", "local")));
  ASSERT_TRUE(repo.taskUpdate("t", [](storedTask& t) { t.status = TaskStatus::running; }));
  // Every durable save puts a new file in place.
  auto written = [&] { return fileIdentity(dir / "workspace.json").value(); };
  // The identity tells whether a save took place, even one that would write the same text.
  const FileIdentity afterStart = written();
  const std::string startText = fileText(dir / "workspace.json");

  for (std::int64_t i = 1; i <= 3; ++i) {
    ChangeChannelPtr channel = repo.updates();
    ASSERT_TRUE(repo.taskProgress("t", step(i), 1h));
    EXPECT_TRUE(channel->closed()) << "step " << i << " wakes the streams";
    const diskState now = stateOf(repo);
    EXPECT_EQ(now.tasks.at("t").completed, i);
    // Recording gave version 1 and the start 2, so step i has version 2 + i, although nothing has
    // been written.
    EXPECT_EQ(now.tasks.at("t").version, 2u + static_cast<std::uint64_t>(i));
    ASSERT_TRUE(now.events);
    EXPECT_EQ(now.events->back().task.current, "t" + std::to_string(i));
    EXPECT_EQ(now.eventId, 2u + static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(written(), afterStart) << "three steps, no write";
  EXPECT_EQ(fileText(dir / "workspace.json"), startText);

  // Any other change is written at once and carries the steps.
  ASSERT_TRUE(repo.taskUpdate("t", [](storedTask& t) { t.status = TaskStatus::stopRequested; }));
  EXPECT_NE(written(), afterStart);
  // File and memory agree completely, so no step is left unwritten.
  EXPECT_EQ(fileText(dir / "workspace.json"), json::encodeRecord(stateOf(repo)) + "\n");
  storedTask disk = taskOnDisk(dir, "t");
  EXPECT_EQ(disk.status.text(), "stop_requested");
  EXPECT_EQ(disk.current, "t3");
  // One for the record, one for the start, three for the steps and one for the stop request make
  // 6.
  EXPECT_EQ(disk.version, 6u);

  // Once the last save is old enough, a step is written itself.
  ASSERT_TRUE(repo.taskProgress("t", step(4), 1h));
  const FileIdentity beforeDue = written();
  ASSERT_TRUE(repo.taskProgress("t", step(5), 0ms));
  EXPECT_NE(written(), beforeDue);
  EXPECT_EQ(taskOnDisk(dir, "t").completed, 5);

  // saveProgress writes only what is unwritten.
  const FileIdentity clean = written();
  // With nothing unwritten it succeeds without replacing the file.
  ASSERT_TRUE(repo.saveProgress());
  EXPECT_EQ(written(), clean);
  ASSERT_TRUE(repo.taskProgress("t", step(6, "已完成比对"), 1h));
  ASSERT_TRUE(repo.saveProgress());
  EXPECT_EQ(taskOnDisk(dir, "t").phase, "已完成比对");
  EXPECT_EQ(taskOnDisk(dir, "t").completed, 6);

  // What a restart after a crash finds: the steps as far as they were
  // written, and the task ended as always.
  ASSERT_TRUE(repo.taskProgress("t", step(7), 1h));
  // Opening the same folder a second time stands for the restart. Step 7 was only in memory, so
  // the new repository finds step 6.
  auto reopened = openRepository(dir.path());
  ASSERT_TRUE(reopened);
  const storedTask restarted = stateOf(**reopened).tasks.at("t");
  EXPECT_EQ(restarted.status.text(), "failed");
  EXPECT_EQ(restarted.message, "服务重启，任务已停止。");
  EXPECT_EQ(restarted.phase, "已完成比对");
  EXPECT_EQ(restarted.completed, 6);
}

// Held-back steps and a failing save meet here: only the step whose save failed is undone, and the
// earlier ones stay in memory, still marked as unwritten.
TEST(Repository, ADueProgressSaveThatFailsIsUndoneAndTheUnwrittenStepsWait) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  ASSERT_TRUE(repo.recordTask("t", newTask("t", "account:carol")));
  ASSERT_TRUE(repo.taskProgress("t", step(1), 1h));
  const std::string before = json::encodeRecord(stateOf(repo));

  fs::remove(dir / "workspace.json");
  fs::create_directories(dir / "workspace.json/blocker");
  ASSERT_TRUE(repo.taskProgress("t", step(2), 1h)) << "a step that is not written cannot fail";
  const std::string deferred = json::encodeRecord(stateOf(repo));
  ChangeChannelPtr channel = repo.updates();
  // 0ms makes this step due, so it tries to write, fails and is taken back to step 2.
  EXPECT_FALSE(repo.taskProgress("t", step(3), 0ms));
  EXPECT_EQ(json::encodeRecord(stateOf(repo)), deferred) << "the failed step is undone, the earlier ones kept";
  EXPECT_FALSE(channel->closed());
  // A failed saveProgress must keep the mark too, or the later call would find nothing to write.
  EXPECT_FALSE(repo.saveProgress());
  // Guards the comparison above: step 2 did change the state.
  EXPECT_NE(deferred, before);

  fs::remove_all(dir / "workspace.json");
  ASSERT_TRUE(repo.saveProgress()) << "still unwritten, so still written";
  EXPECT_EQ(taskOnDisk(dir, "t").completed, 2);
}

// Runs the writers against a file that cannot be replaced. Each has to report the failure and undo
// its own kind of change, be it an added, a replaced or a deleted entry.
TEST(Repository, EveryWriterLeavesMemoryAsBeforeWhenTheSaveFails) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  domain::Connection kept;
  kept.id = "c1";
  kept.host = "db1";
  ASSERT_TRUE(repo.saveConnection("local", kept, "old-password"));
  ASSERT_TRUE(repo.saveArtifact("a1", artifactRecord{"导出.zip", "local"}));
  ASSERT_TRUE(repo.recordTask("t", newTask("t", "local")));

  struct Case {
    const char* name;
    std::function<bool(Repository&)> write;  // true when the writer reported the failure
  };
  domain::Connection moved = kept;
  moved.host = "db2";
  // The cases run one after another on the same repository, so anything left by one would show in
  // the next. The task of a new owner also checks that no empty workspace for that owner is left
  // among the users.
  const Case cases[] = {
      {"a new connection",
       [](Repository& r) { return !r.saveConnection("local", domain::Connection{.id = "c2"}, "pw"); }},
      {"a changed endpoint", [&](Repository& r) { return !r.saveConnection("local", moved, "new-password"); }},
      {"a deletion", [](Repository& r) { return !r.deleteConnection("local", "c1"); }},
      {"a new artifact", [](Repository& r) { return !r.saveArtifact("a2", artifactRecord{"b.zip", "local"}); }},
      {"a replaced artifact", [](Repository& r) { return !r.saveArtifact("a1", artifactRecord{"b.zip", "local"}); }},
      {"a new task of a new owner", [](Repository& r) { return !r.recordTask("u", newTask("u", "account:frank")); }},
      {"a recorded task", [](Repository& r) { return !r.recordTask("t", newTask("t", "local")); }},
  };
  const std::string before = json::encodeRecord(stateOf(repo));
  // A folder in place of workspace.json: the temporary file cannot be moved over it.
  fs::remove(dir / "workspace.json");
  fs::create_directories(dir / "workspace.json/blocker");
  for (const Case& c : cases) {
    // Fetched anew for each case, so a wake-up is blamed on the right writer.
    ChangeChannelPtr channel = repo.updates();
    EXPECT_TRUE(c.write(repo)) << c.name;
    EXPECT_EQ(json::encodeRecord(stateOf(repo)), before) << c.name;
    // Passwords are not part of the encoded state, so the comparison above cannot see them. Both
    // the old password and the absence of a new one are checked here.
    EXPECT_EQ(repo.connection("local", "c1").password, "old-password") << c.name;
    EXPECT_EQ(repo.connection("local", "c2").password, "") << c.name;
    EXPECT_FALSE(channel->closed()) << c.name;
  }
}

// One save has to wake all three waiters, since closing a channel reaches everyone who holds it.
// Later waiters need the new channel, because the old one stays closed.
TEST(Repository, ASaveWakesEveryWaiterAndOpensANewChannel) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  ChangeChannelPtr channel = repo.updates();

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (channel->wait(Context(), 5s)) ++woken;
    });
  }
  // Gives the threads time to be waiting before the save.
  std::this_thread::sleep_for(50ms);
  domain::Connection c;
  c.id = "c1";
  ASSERT_TRUE(repo.saveConnection("local", c));
  // Joining first makes the count final before it is read.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_NE(repo.updates(), channel);
  EXPECT_FALSE(repo.updates()->closed());

  // A waiter also gives up when its context ends or its time runs out.
  Context ctx = Context().withCancel();
  // The thread uses ctx by reference and is joined before ctx goes out of scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx.cancel();
  });
  auto began = SteadyClock::now();
  // No time limit is given, so the cancellation after 30 ms is what ends this wait. Its result is
  // false, as for a timeout; true means the channel was closed.
  EXPECT_FALSE(repo.updates()->wait(ctx));
  canceller.join();
  EXPECT_LT(SteadyClock::now() - began, 2s);
  EXPECT_FALSE(repo.updates()->wait(Context(), 20ms));
}

// The connection is found under both "local" and "operator", which share a workspace, but its
// password only under the key that saved it. An account has a workspace of its own.
TEST(Repository, OwnerKeysSelectWorkspacesAndPasswordsStayInMemory) {
  TempDir dir;
  auto opened = openRepository(dir.path());
  ASSERT_TRUE(opened);
  Repository& repo = **opened;
  domain::Connection c;
  c.id = "c1";
  c.name = "库";
  ASSERT_TRUE(repo.saveConnection("local", c, "s3cret-password"));
  auto local = repo.connection("local", "c1");
  EXPECT_TRUE(local.found);
  EXPECT_EQ(local.password, "s3cret-password");
  auto shared = repo.connection("operator", "c1");
  EXPECT_TRUE(shared.found) << "operator shares the top-level workspace";
  EXPECT_EQ(shared.password, "") << "a password belongs to its owner key";
  auto other = repo.connection("account:dave", "c1");
  EXPECT_FALSE(other.found);
  EXPECT_EQ(other.connection.id, "");
  EXPECT_TRUE(stateOf(repo).users.contains("account:dave")) << "created empty on first look-up";
  // The second member tells whether the rule was found.
  EXPECT_FALSE(repo.rule("local", "r1").second);
  // Searching for just the beginning of the password would also find a shortened copy in the file.
  EXPECT_EQ(fileText(dir / "workspace.json").find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace velk::workspace
