// The task service with test bodies: submission checks and idempotence,
// the worker's lifecycle and final status, stopping, the deadline, the
// restart rule, and results kept beside their plan.
#include "sync/tasks.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/files.h"
#include "base/ids.h"
#include "support/temp_dir.h"
#include "sync/messages.h"
#include "sync/plan_file.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using velk::testing::TempDir;
using workspace::storedTask;
using workspace::Task;

// Drives TaskService over a real repository in a temporary directory, with small bodies in place
// of the database work. A test puts its bodies and timings into settings_, starts the service,
// submits a request as one of three callers and polls the store until the status is final.
// Promises hold a worker at a chosen point where the order of steps matters. Service and store can
// be dropped and opened again, which plays a restart of the program on the same files. The third
// value of a caller is the owner under which its tasks are stored and looked up.
const taskCaller kAdmin{"", "admin", "local"};
const taskCaller kOperator{"op", "operator", "operator"};
const taskCaller kViewer{"vera", "viewer", "account:vera"};

// The kind is decoded from text, so a test can also pass one the service does not know. The
// request id has a fixed default: two calls with the same arguments describe the same submission,
// and a test that wants a second task of the same owner must pass another id.
taskRequest request(std::string kind, std::string requestId = "request-0001") {
  taskRequest r;
  r.requestId = std::move(requestId);
  r.kind = Decoded<workspace::TaskKind>(kind);
  return r;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    // The service works on *store_ and its workers may still be using it, so it has to be gone
    // before the store is.
    service_.reset();
    store_.reset();
  }

  // Also used by tests that play a restart. They reset store_ first, so that the old repository is
  // closed before the new one reads the files; opening is also what settles the tasks left
  // unfinished.
  void open() {
    auto repo = workspace::openRepository(dataDir());
    ASSERT_TRUE(repo) << repo.error().message();
    store_ = std::move(*repo);
  }
  // If a service is still there, the new one is built before the old one is destroyed. Tests that
  // need the old one closed first reset service_ themselves.
  void startService() { service_ = std::make_unique<TaskService>(*store_, settings_); }
  std::string dataDir() const { return dir_ / "data"; }

  Task submit(const taskRequest& r, const taskCaller& caller = kAdmin) {
    auto task = service_->Submit(caller, r);
    EXPECT_TRUE(task) << task.error().message();
    return task ? *task : Task{};
  }
  Error refused(const taskRequest& r, const taskCaller& caller = kAdmin) {
    auto task = service_->Submit(caller, r);
    EXPECT_FALSE(task) << r.kind.text() << " " << r.requestId << " was accepted";
    // An accepted request has already failed the test here; the empty error lets the caller's
    // checks go on.
    return task ? Error() : task.error();
  }
  storedTask stored(const std::string& id) {
    storedTask out;
    // Copies the task out inside the read, so the caller holds no reference into the shared state.
    // An unknown id makes at() throw.
    store_->read([&](const workspace::Repository::View& v) { out = v.state.tasks.at(id); });
    return out;
  }
  // The task once its status is final (or whatever it is after 5 seconds).
  storedTask finished(const std::string& id) {
    // Reads the store and not the service, so the internal fields such as resultFile and pending
    // can be checked as well.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      storedTask t = stored(id);
      if (terminal(t.status)) return t;
      std::this_thread::sleep_for(5ms);
    }
    return stored(id);
  }
  // (status, version) of every event of the task, in log order.
  std::vector<std::pair<std::string, std::uint64_t>> history(const std::string& id,
                                                             const std::string& owner = "local") {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto ws = store_->workspaceOf(owner);
    // A workspace in which nothing has been recorded has no event list, which counts as an empty
    // history.
    for (const auto& e : ws.events.value_or(std::vector<workspace::taskEvent>{})) {
      if (e.task.id == id) out.emplace_back(e.task.status.text(), e.task.version);
    }
    return out;
  }

  TempDir dir_;
  // The bodies are set to an empty map instead of their default, so a kind for which a test sets
  // no body ends "failed" without doing any work.
  TaskSettings settings_{.bodies = {}};
  std::unique_ptr<workspace::Repository> store_;
  std::unique_ptr<TaskService> service_;
};

TEST(RequestFingerprint, TheCompactFormWithoutTheRequestId) {
  taskRequest r = request("compare_data", "abcdefgh");
  r.source = {"c1", "app", ""};
  // Given as b, a and encoded as a, b: the map sorts its keys, so the order in which a client
  // sends them does not change the fingerprint.
  r.writeModes = {{"b", domain::WriteMode::insert}, {"a", domain::WriteMode::upsert}};
  EXPECT_EQ(json::encodeRecord(r),
            "{\"requestId\":\"abcdefgh\",\"kind\":\"compare_data\",\"syncKind\":\"\","
            "\"source\":{\"connectionId\":\"c1\",\"database\":\"app\",\"schema\":\"\"},"
            "\"target\":{\"connectionId\":\"\",\"database\":\"\",\"schema\":\"\"},\"tables\":null,"
            "\"writeModes\":{\"a\":\"upsert\",\"b\":\"insert\"}}");
  taskRequest blank = r;
  // The expected value is the hash of the same compact text with an empty request id. This is why
  // a request sent again under another id keeps its fingerprint.
  blank.requestId.clear();
  EXPECT_EQ(requestFingerprint(r), sha256Hex(json::encodeRecord(blank)));

  taskRequest resent = r;
  resent.requestId = "another-id";
  EXPECT_EQ(requestFingerprint(resent), requestFingerprint(r));

  struct Change {
    const char* name;
    std::function<void(taskRequest&)> apply;
  };
  // The first two changes add no real content, only a default rule set and an empty list where
  // nothing was given. They still count as different parameters, because absent and empty are
  // encoded differently.
  const Change changes[] = {
      {"fallback alone", [](taskRequest& t) { t.fallback = domain::RuleSet{}; }},
      {"tables [] instead of null", [](taskRequest& t) { t.tables.emplace(); }},
      {"a write mode", [](taskRequest& t) { t.writeModes["a"] = domain::WriteMode::insert; }},
      {"the target", [](taskRequest& t) { t.target.schema = "s"; }},
  };
  for (const Change& c : changes) {
    taskRequest changed = r;
    c.apply(changed);
    EXPECT_NE(requestFingerprint(changed), requestFingerprint(r)) << c.name;
  }
}

TEST_F(Tasks, SubmissionChecksInTheirOrder) {
  startService();
  taskRequest structure = request("compare_data");
  structure.structureColumns = {{"t", {"c"}}};
  taskRequest viewerApply = request("apply_plan");
  // This request breaks several rules at once, with a viewer as caller, selected columns and no
  // plan id. The error expected below is the one about permission, which pins that check as the
  // first of them.
  viewerApply.structureColumns = {{"t", {"c"}}};
  taskRequest shortPlan = request("apply_plan");
  shortPlan.planId = std::string(31, 'a');
  taskRequest oddPlan = request("apply_plan");
  // The right length of 32, but "g" is no hexadecimal digit, so the length alone does not make a
  // plan id valid.
  oddPlan.planId = std::string(31, 'a') + "g";

  struct Case {
    const char* name;
    taskRequest request;
    taskCaller caller;
    const ErrorTag* tag;
    const char* message;
  };
  const Case cases[] = {
      {"unknown kind", request("compare"), kAdmin, &errInvalidTask, "任务类型不受支持。"},
      {"viewer apply, before the structure check", viewerApply, kViewer, &errForbiddenPublish,
       "当前账号没有执行同步的权限。"},
      {"viewer verify", request("verify_plan"), kViewer, &errForbiddenPublish, "当前账号没有执行同步的权限。"},
      {"structure columns outside an apply", structure, kOperator, &errInvalidStructureSelection,
       "只有执行结构同步时才能指定选中的字段。"},
      {"operator download", request("download_update"), kOperator, &errForbiddenUpdateTask,
       "软件更新由服务器管理员处理。"},
      {"7-byte request id", request("compare_data", "1234567"), kAdmin, &errInvalidRequestID,
       "缺少有效的任务提交标识。"},
      {"129-byte request id", request("compare_data", std::string(129, 'x')), kAdmin, &errInvalidRequestID,
       "缺少有效的任务提交标识。"},
      {"31-character plan", shortPlan, kOperator, &errInvalidPlan, "缺少执行计划。"},
      {"non-hexadecimal plan", oddPlan, kOperator, &errInvalidPlan, "缺少执行计划。"},
  };
  for (const Case& c : cases) {
    Error err = refused(c.request, c.caller);
    EXPECT_EQ(err.tag(), c.tag) << c.name;
    EXPECT_EQ(err.message(), c.message) << c.name;
  }
  EXPECT_EQ(service_->List("local").tasks.size(), 0u);
  EXPECT_EQ(service_->List("local").eventId, 0u) << "refusals record nothing";

  // The two ends of the accepted range; 7 and 129 bytes are refused above.
  for (std::size_t size : {8u, 128u}) {
    Task t = submit(request("compare_data", std::string(size, 'k')));
    EXPECT_EQ(t.status.text(), "queued") << size;
  }
}

TEST_F(Tasks, TheSameSubmissionFindsItsTask) {
  startService();
  taskRequest r = request("export_package");
  r.name = "v1";
  Task first = submit(r);
  EXPECT_EQ(first.status.text(), "queued");
  EXPECT_EQ(first.phase, "等待执行");
  EXPECT_EQ(first.version, 1u);
  EXPECT_TRUE(validID(first.id));
  // Waiting here makes the next answer certain: the kind has no body, so the task has failed by
  // the time the request is sent again.
  finished(first.id);

  Task again = submit(r);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.status.text(), "failed") << "the current state of the first task";

  taskRequest changed = r;
  // An empty rule set is enough to change the fingerprint, and with it the same request id becomes
  // a conflict.
  changed.fallback = domain::RuleSet{};
  Error err = refused(changed);
  EXPECT_EQ(err.tag(), &errRequestConflict);
  EXPECT_EQ(err.message(), "同一提交标识对应的参数已变化。");

  // The same identifier of another owner is another submission.
  Task other = submit(r, kOperator);
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(service_->List("local").tasks.size(), 1u);
}

TEST_F(Tasks, APlanIsAcceptedOnce) {
  startService();
  taskRequest r = request("apply_plan", "apply-0001");
  // Mixed case on purpose, for the check further down that sends the same digits with the case
  // swapped.
  r.planId = "0123456789abcdef0123456789ABCDEF";
  r.tables = {{"t1"}};
  Task first = submit(r, kOperator);

  taskRequest resent = r;
  // A new request id with the same plan and parameters leads to the first task, so a client that
  // lost the answer cannot apply the plan twice.
  resent.requestId = "apply-0002";
  EXPECT_EQ(submit(resent, kOperator).id, first.id);
  // The plan is recognised whatever its case, but the changed text makes the parameters differ.
  // The request therefore gets a refusal and not the first task.
  resent.planId = "0123456789ABCDEF0123456789abcdef";
  EXPECT_EQ(refused(resent, kOperator).tag(), &errPlanAlreadyAccepted)
      << "the plan's identifier in another case names the same plan";

  // The plus sign turns each lambda into a plain function pointer; the two would otherwise have
  // different types and could not stand in one list.
  for (auto change : {+[](taskRequest& t) { t.writeModes = {{"t1", domain::WriteMode::insert}}; },
                      +[](taskRequest& t) { t.structureColumns = {{"t1", {"c"}}}; }}) {
    taskRequest other = r;
    other.requestId = "apply-0003";
    change(other);
    Error err = refused(other, kOperator);
    EXPECT_EQ(err.tag(), &errPlanAlreadyAccepted);
    EXPECT_EQ(err.message(), "该计划已启动，请生成新的比对计划。");
  }
  // Another owner may apply the same plan.
  EXPECT_NE(submit(r, kAdmin).id, first.id);
}

TEST_F(Tasks, MaintenanceRefusesAllButTheOwnVerification) {
  startService();
  // Accepted and finished before the draining starts, so that the same request can be sent again
  // during it: even a repeat that would find its task is refused.
  Task known = submit(request("export_package"));
  finished(known.id);
  storedTask waiting;
  waiting.kind = workspace::TaskKind::applyPlan;
  waiting.status = workspace::TaskStatus::verificationRequired;
  waiting.owner = "local";
  // Three tasks for the verification to point at: one of the caller's own awaiting verification,
  // one of another owner in the same state, and one of the caller's own that simply failed. Only
  // the first is let through while the store is draining.
  ASSERT_TRUE(store_->recordTask("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", waiting));
  waiting.owner = "account:bob";
  ASSERT_TRUE(store_->recordTask("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", waiting));
  waiting.owner = "local";
  waiting.status = workspace::TaskStatus::failed;
  ASSERT_TRUE(store_->recordTask("cccccccccccccccccccccccccccccccc", waiting));

  auto verify = [](std::string original) {
    // The first four letters of the task id keep the request ids distinct, as in "verify-aaaa",
    // which is also above the minimum of 8 bytes.
    taskRequest r = request("verify_plan", "verify-" + original.substr(0, 4));
    r.originalTaskId = std::move(original);
    return r;
  };
  store_->setDraining(true);
  for (const taskRequest& r :
       {request("export_package"), request("compare_data", "fresh-request"), verify("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"),
        verify("cccccccccccccccccccccccccccccccc")}) {
    Error err = refused(r);
    EXPECT_EQ(err.tag(), &errMaintenance) << r.requestId << " " << r.originalTaskId;
    EXPECT_EQ(err.message(), "程序正在准备更新，请稍后重试。");
  }
  Task exempt = submit(verify("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_EQ(exempt.kind.text(), "verify_plan");

  store_->setDraining(false);
  store_->setMaintenance(true);
  // The same request was accepted a moment ago under draining, so this shows that maintenance is
  // the stricter of the two and refuses a repeat as well.
  EXPECT_EQ(refused(verify("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")).tag(), &errMaintenance)
      << "an install starting refuses even the verification";
}

TEST_F(Tasks, AFailedSaveRollsTheSubmissionBack) {
  // The worker waits until the event counter is read, so its own events cannot come first.
  std::promise<void> release;
  // Shared, because the hook keeps a copy of its own and more than one worker may wait on it.
  std::shared_future<void> released = release.get_future().share();
  settings_.beforeWork = [released](const std::string&) { released.wait(); };
  startService();
  taskRequest apply = request("apply_plan", "apply-0001");
  apply.planId = std::string(32, 'a');
  const std::string before = readText(dataDir() + "/workspace.json");
  // Moving the directory away makes the save fail while the repository stays open with its state
  // in memory, which is the state that has to be rolled back.
  std::filesystem::rename(dataDir(), dataDir() + ".away");

  for (const taskCaller& caller : {kAdmin, kViewer}) {
    // A viewer may not apply a plan, so that caller sends a comparison. Its owner has no workspace
    // yet, which tests the removal of one created for the request.
    taskRequest r = caller.role == "viewer" ? request("compare_data") : apply;
    Error err = refused(r, caller);
    EXPECT_EQ(err.tag(), &errTaskStoreFailed);
    EXPECT_EQ(err.message(), "任务未受理，无法保存工作区。");
  }
  store_->read([&](const workspace::Repository::View& v) {
    EXPECT_TRUE(v.state.tasks.empty());
    EXPECT_TRUE(v.state.requests.empty());
    EXPECT_TRUE(v.state.acceptedPlans.empty());
    EXPECT_FALSE(v.state.events);
    EXPECT_EQ(v.state.eventId, 0u);
    EXPECT_FALSE(v.state.users.contains("account:vera")) << "a workspace made for the refused task goes too";
  });

  std::filesystem::rename(dataDir() + ".away", dataDir());
  EXPECT_EQ(readText(dataDir() + "/workspace.json"), before);
  // Uses the request id and the plan id of the refused attempt. Had either stayed behind in
  // memory, this would be answered as a repeat or refused.
  Task accepted = submit(apply);
  EXPECT_EQ(accepted.status.text(), "queued") << "the same request may be sent again";
  EXPECT_EQ(store_->workspaceOf("local").eventId, 1u);
  // Must come before the wait below, as the worker is still held in the hook and the task could
  // not finish.
  release.set_value();
  finished(accepted.id);
}

TEST_F(Tasks, AWorkerReportsProgressAndEndsWithItsResult) {
  settings_.bodies["export_package"] = [](const Context&, const job& j, const taskRequest& r) {
    // The arguments are the phase, the current item, the number completed and the total. The last
    // values reported stay on the finished task, apart from the phase, which the final status
    // replaces.
    j.progress("打包并读回核验", "t1", 1, 2);
    j.progress("已生成版本包", "", 2, 2);
    std::map<std::string, std::string> value{{"name", r.name}, {"artifactId", "x"}};
    return resultOutcome(value);
  };
  startService();
  taskRequest r = request("export_package");
  r.name = "v<1>";
  Task t = submit(r);
  storedTask done = finished(t.id);
  EXPECT_EQ(done.status.text(), "succeeded");
  EXPECT_EQ(done.phase, "已完成");
  EXPECT_EQ(done.completed, 2);
  EXPECT_EQ(done.total, 2);
  EXPECT_EQ(done.current, "");
  EXPECT_EQ(done.message, "");
  ASSERT_TRUE(done.result);
  EXPECT_EQ(json::encode(*done.result), "{\"artifactId\":\"x\",\"name\":\"v\\u003c1\\u003e\"}");
  using H = std::vector<std::pair<std::string, std::uint64_t>>;
  // Each change raises the version by one and adds one event: submission 1, start 2, the two
  // progress reports 3 and 4, the end 5. With a single task in the workspace, the event counter
  // reaches 5 too.
  EXPECT_EQ(history(t.id), (H{{"queued", 1}, {"running", 2}, {"running", 3}, {"running", 4}, {"succeeded", 5}}));

  auto got = service_->Get("local", t.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, done.result);
  EXPECT_EQ(got->version, 5u);
  auto listed = service_->List("local");
  ASSERT_EQ(listed.tasks.size(), 1u);
  EXPECT_FALSE(listed.tasks[0].result) << "the list carries no results";
  EXPECT_EQ(listed.eventId, 5u);
  const workspace::Workspace ws = store_->workspaceOf("local");
  ASSERT_TRUE(ws.events);
  for (const auto& e : *ws.events) EXPECT_FALSE(e.task.result);
  EXPECT_FALSE(service_->Get("account:vera", t.id)) << "another owner's task is not found";
}

TEST_F(Tasks, ProgressIsShownAtOnceWhileItsWriteWaitsForTheNextChange) {
  // An hour is far longer than the test, so no progress is written because its interval has
  // passed.
  settings_.progressSaves = 1h;
  std::promise<void> reported;
  std::promise<void> release;
  settings_.bodies["compare_data"] = [&](const Context&, const job& j, const taskRequest&) {
    j.progress("读取来源对象", "t1", 0, 2);
    j.progress("读取目标并比对", "t2", 1, 2);
    reported.set_value();
    // Holds the body after its second report, so that memory and file can be compared while the
    // task is still running.
    release.get_future().wait();
    return resultOutcome(std::map<std::string, int>{});
  };
  startService();
  const std::string id = submit(request("compare_data")).id;
  reported.get_future().wait();
  // Reads the file itself, because the store would answer from memory and hide the difference this
  // test is about.
  auto onDisk = [&] {
    auto state = json::decodeRecord<workspace::diskState>(readText(dataDir() + "/workspace.json"));
    EXPECT_TRUE(state) << state.error().message();
    return state ? state->tasks.at(id) : storedTask{};
  };

  auto shown = service_->Get("local", id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->phase, "读取目标并比对");
  EXPECT_EQ(shown->current, "t2");
  EXPECT_EQ(shown->version, 4u);
  using H = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(history(id), (H{{"queued", 1}, {"running", 2}, {"running", 3}, {"running", 4}}));
  EXPECT_EQ(onDisk().phase, "处理中") << "the steps are not written one by one";
  // Version 2 is the change to running. Versions 3 and 4, the two reports, are so far in memory
  // only.
  EXPECT_EQ(onDisk().version, 2u);

  // A stop is written at once, with the steps so far.
  auto stopped = service_->Stop("local", id);
  ASSERT_TRUE(stopped);
  storedTask disk = onDisk();
  EXPECT_EQ(disk.status.text(), "stop_requested");
  EXPECT_EQ(disk.phase, "读取目标并比对");
  EXPECT_EQ(disk.current, "t2");
  EXPECT_EQ(disk.completed, 1);
  EXPECT_EQ(disk.version, 5u);

  release.set_value();
  // The body returns normally although a stop was requested. The test does not fix which final
  // status follows, only that the file and the store agree on it.
  const storedTask done = finished(id);
  ASSERT_TRUE(terminal(done.status));
  disk = onDisk();
  EXPECT_EQ(disk.status, done.status);
  EXPECT_EQ(disk.version, done.version);
  EXPECT_EQ(disk.current, "t2");
}

TEST_F(Tasks, TheLastStepsAreWrittenWhenTheTaskEndsOrTheServiceCloses) {
  settings_.progressSaves = 1h;
  std::promise<void> started;
  settings_.bodies["export_package"] = [](const Context&, const job& j, const taskRequest&) {
    j.progress("打包并读回核验", "t1", 1, 2);
    j.progress("已生成版本包", "", 2, 2);
    return resultOutcome(std::map<std::string, int>{});
  };
  settings_.bodies["compare_data"] = [&](const Context& ctx, const job& j, const taskRequest&) {
    j.progress("读取目标并比对", "t7", 7, 9);
    // Comes after the report, so the step for t7 is known to the service before it is closed.
    started.set_value();
    // Ends early when closing the service cancels the context, and ctx.err() then holds the error
    // that the next line reads.
    ctx.waitFor(10s);
    return failedOutcome(*ctx.err());
  };
  startService();
  const std::string exported = submit(request("export_package")).id;
  ASSERT_EQ(finished(exported).status.text(), "succeeded");
  const std::string compared = submit(request("compare_data", "request-0002")).id;
  started.get_future().wait();
  // Closing is the point at which the unwritten step of the running task has to reach the disk,
  // since the store is dropped right after it.
  service_.reset();

  store_.reset();
  open();
  const storedTask done = stored(exported);
  EXPECT_EQ(done.status.text(), "succeeded");
  EXPECT_EQ(done.completed, 2);
  EXPECT_EQ(done.total, 2);
  EXPECT_EQ(done.version, 5u);
  const storedTask ended = stored(compared);
  // This status is set when the workspace is opened again, so the step the body last reported is
  // still there beside it.
  EXPECT_EQ(ended.status.text(), "failed");
  EXPECT_EQ(ended.phase, "读取目标并比对") << "the next start keeps the phase as it was";
  EXPECT_EQ(ended.current, "t7");
  EXPECT_EQ(ended.completed, 7);
}

TEST_F(Tasks, TheFinalStatusRule) {
  auto receipt = [](std::string status) {
    domain::SyncRecord r;
    r.status = Decoded<domain::ReceiptStatus>(status);
    return receiptOutcome(r);
  };
  struct Case {
    const char* name;
    std::string kind;
    std::function<taskOutcome(const job&)> body;
    std::string status;
    std::string phase;
    std::string message;
  };
  // The rules the table pins: a receipt decides the status for apply_plan but not for verify_plan,
  // where a failed one still ends "succeeded"; a cancelled database call counts as a stop, a
  // passed deadline as a failure; a pending intent outweighs the error the body returns.
  const Case cases[] = {
      {"an error", "compare_data", [](const job&) { return failedOutcome(Error("来源和目标是同一个数据库范围。")); },
       "failed", "执行失败", "来源和目标是同一个数据库范围。"},
      {"a database call cut short by a stop", "compare_data",
       [](const job&) { return failedOutcome(databaseFailure(cancelledError(), "t1")); }, "cancelled", "已停止",
       "t1: 数据库请求已停止。"},
      {"a passed deadline is no stop", "compare_data",
       [](const job&) { return failedOutcome(databaseFailure(deadlineError())); }, "failed", "执行失败",
       "等待数据库响应超时。请检查网络连接和数据库负载。"},
      {"partial receipt", "apply_plan", [&](const job&) { return receipt("partial"); }, "partially_applied", "部分完成",
       ""},
      {"cancelled receipt", "apply_plan", [&](const job&) { return receipt("cancelled"); }, "cancelled", "已停止", ""},
      {"failed receipt", "apply_plan", [&](const job&) { return receipt("failed"); }, "failed", "执行失败", ""},
      {"other receipt", "apply_plan", [&](const job&) { return receipt("success"); }, "succeeded", "已完成", ""},
      {"a receipt outside an apply", "verify_plan", [&](const job&) { return receipt("failed"); }, "succeeded",
       "已完成", ""},
      {"a pending intent first", "apply_plan",
       [](const job& j) {
         (void)j.service->store().taskUpdate(j.taskId, [](storedTask& t) { t.pending = "{\"planId\":\"x\"}"; });
         // The error alone would mean "failed". Because an intent is still recorded, it is unknown
         // whether the target was changed, so the task has to be verified; the error is kept as
         // its message.
         return failedOutcome(Error("写入中断"));
       },
       "verification_required", "待核验", "写入中断"},
      {"a body that finished the task itself", "verify_plan",
       [](const job& j) {
         (void)j.service->store().taskUpdate(j.taskId, [](storedTask& t) {
           t.status = workspace::TaskStatus::failed;
           t.phase = "自己的阶段";
         });
         // Taken alone this would end the task as "cancelled". The status and phase the body set
         // itself stay, and only the message is taken from the outcome.
         return failedOutcome(cancelledError());
       },
       "failed", "自己的阶段", "操作已取消。"},
  };
  int n = 0;
  for (const Case& c : cases) {
    settings_.bodies[c.kind] = [&c](const Context&, const job& j, const taskRequest&) { return c.body(j); };
    // The old service goes before the next one is built from the changed settings, so that each
    // case runs with its own body.
    service_.reset();
    startService();
    taskRequest r = request(c.kind, "final-status-" + std::to_string(n++));
    // A new id for each case, since an owner's plan is accepted once and several cases apply one.
    r.planId = newID();
    const std::string id = submit(r).id;
    storedTask done = finished(id);
    // A body that ends the task itself is seen as ended before the
    // service's own final write lands.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         done.message != c.message && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
      done = stored(id);
    }
    EXPECT_EQ(done.status.text(), c.status) << c.name;
    EXPECT_EQ(done.phase, c.phase) << c.name;
    EXPECT_EQ(done.message, c.message) << c.name;
  }
}

TEST_F(Tasks, StopBeforeTheStartRunsNoBody) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool ran = false;
  // Keeps the worker from starting until the stop has been recorded; otherwise the body could
  // already be running when it arrives.
  settings_.beforeWork = [released](const std::string&) { released.wait(); };
  settings_.bodies["compare_data"] = [&](const Context&, const job&, const taskRequest&) {
    ran = true;
    return taskOutcome{};
  };
  startService();
  Task t = submit(request("compare_data"));
  auto stopped = service_->Stop("local", t.id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status.text(), "stop_requested");
  EXPECT_EQ(stopped->phase, "等待执行") << "a stop keeps the phase";
  release.set_value();

  storedTask done = finished(t.id);
  EXPECT_FALSE(ran);
  EXPECT_EQ(done.status.text(), "cancelled");
  EXPECT_EQ(done.phase, "已停止");
  EXPECT_EQ(done.message, "操作已取消。");
  using H = std::vector<std::pair<std::string, std::uint64_t>>;
  // Version 2 is the stop itself. Version 3 comes from the released worker, which leaves
  // "stop_requested" in place where an ordinary start would show "running".
  EXPECT_EQ(history(t.id), (H{{"queued", 1}, {"stop_requested", 2}, {"stop_requested", 3}, {"cancelled", 4}}));

  auto again = service_->Stop("local", t.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, 4u) << "a finished task stays as it is";
  EXPECT_EQ(service_->Stop("account:vera", t.id).error().tag(), &errTaskNotFound);
}

TEST_F(Tasks, StopDuringWorkAndTheDeadline) {
  std::promise<void> started;
  settings_.bodies["compare_data"] = [&](const Context& ctx, const job&, const taskRequest& r) {
    // Fulfilled for the first task alone: the body runs again for the deadline part, and setting
    // the same promise twice would throw.
    if (r.name == "stop") started.set_value();
    ctx.waitFor(10s);
    // Tells a woken wait from one that ran its full 10 seconds. The same line serves both parts:
    // the context's error is a cancellation in the first and a passed deadline in the second,
    // which leads to different final statuses.
    if (auto err = ctx.err()) return failedOutcome(databaseFailure(*err));
    return taskOutcome{};
  };
  startService();

  taskRequest stop = request("compare_data", "stop-0001");
  stop.name = "stop";
  Task t = submit(stop);
  started.get_future().wait();
  ASSERT_TRUE(service_->Stop("local", t.id));
  storedTask done = finished(t.id);
  EXPECT_EQ(done.status.text(), "cancelled");
  EXPECT_EQ(done.message, "数据库请求已停止。") << "the user's sentence, not the cancellation's";

  // The first service is closed and a new one started so that the shorter deadline applies. The
  // second task is sent no stop; it ends because its 200 milliseconds run out.
  service_.reset();
  settings_.deadline = 200ms;
  startService();
  const auto began = std::chrono::steady_clock::now();
  storedTask late = finished(submit(request("compare_data", "late-0001")).id);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(late.status.text(), "failed");
  EXPECT_EQ(late.message, "等待数据库响应超时。请检查网络连接和数据库负载。");
}

// A kind whose body the service was not given (the workbench adds the
// self-update's) fails with a message rather than hanging.
TEST_F(Tasks, KindsWithoutABodyFailWithAMessage) {
  // Back to the default bodies, in place of the empty map the fixture starts with.
  settings_ = TaskSettings{};
  startService();
  const TaskBodies given = workflowBodies();
  int tried = 0;
  for (std::string_view kind : taskKinds) {
    if (given.contains(std::string(kind))) continue;
    ++tried;
    taskRequest r = request(std::string(kind), "seam-" + std::string(kind));
    // A well-formed plan id, so that a kind which asks for one is not refused before it reaches
    // the worker.
    r.planId = std::string(32, 'e');
    storedTask done = finished(submit(r).id);
    EXPECT_EQ(done.status.text(), "failed") << kind;
    EXPECT_EQ(done.message, messages::noWorkflow) << kind;
  }
  // Also guards the loop itself: with no kind left to try, it would pass without having checked
  // anything.
  EXPECT_EQ(tried, 1) << "only the self-update's kind is added by the workbench";
}

// A body that throws fails its own task; the process and the other tasks
// go on.
TEST_F(Tasks, ABodyThatThrowsFailsItsTaskOnly) {
  settings_.bodies["validate_package"] = [](const Context&, const job&, const taskRequest& r) -> taskOutcome {
    // at() on an empty map throws std::out_of_range, whose text must not reach the user; the same
    // fixed message is expected in all three cases.
    if (r.name == "map") (void)std::map<std::string, int>().at("schema.json");
    if (r.name == "alloc") throw std::bad_alloc();
    // An int is not derived from std::exception, so a handler for that type alone would miss it
    // and the process would end.
    if (r.name == "other") throw 42;
    return resultOutcome(std::string("ok"));
  };
  startService();
  for (const char* name : {"map", "alloc", "other"}) {
    taskRequest r = request("validate_package", std::string("throws-") + name);
    r.name = name;
    storedTask done = finished(submit(r, kViewer).id);
    EXPECT_EQ(done.status.text(), "failed") << name;
    EXPECT_EQ(done.phase, "执行失败") << name;
    EXPECT_EQ(done.message, messages::taskFault) << name;
  }
  // Sent to the same service after three faults, to show that it still takes and runs work.
  storedTask after = finished(submit(request("validate_package", "after-throws"), kViewer).id);
  EXPECT_EQ(after.status.text(), "succeeded");
  ASSERT_TRUE(after.result);
  EXPECT_EQ(json::encode(*after.result), "\"ok\"");
}

TEST_F(Tasks, ARestartEndsUnfinishedTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // One promise for each of the two tasks, picked by whether the request is named "pending": index
  // 0 is the plain one, index 1 the one with an intent.
  std::promise<void> ready[2];
  settings_.bodies["apply_plan"] = [&](const Context&, const job& j, const taskRequest& r) {
    if (r.name == "pending") {
      (void)j.service->store().taskUpdate(j.taskId, [](storedTask& t) { t.pending = "{\"planId\":\"p\"}"; });
    }
    ready[r.name == "pending"].set_value();
    // Both bodies stay here while a second repository is opened on the same directory, so it finds
    // two tasks that are still running.
    released.wait();
    return taskOutcome{};
  };
  startService();
  taskRequest plain = request("apply_plan", "plain-0001");
  plain.planId = std::string(32, '1');
  taskRequest pending = request("apply_plan", "pending-0001");
  pending.planId = std::string(32, '2');
  pending.name = "pending";
  const std::string a = submit(plain).id;
  const std::string b = submit(pending).id;
  ready[0].get_future().wait();
  ready[1].get_future().wait();

  // What the next start finds in workspace.json.
  auto reopened = workspace::openRepository(dataDir());
  // Released before the assertion, which may leave the test: both workers would otherwise still be
  // waiting.
  release.set_value();
  ASSERT_TRUE(reopened) << reopened.error().message();
  (*reopened)->read([&](const workspace::Repository::View& v) {
    // Neither task finished, and the recorded intent is what separates them: without one the task
    // has simply failed, with one the last change to the database has to be verified.
    EXPECT_EQ(v.state.tasks.at(a).status.text(), "failed");
    EXPECT_EQ(v.state.tasks.at(a).message, "服务重启，任务已停止。");
    EXPECT_EQ(v.state.tasks.at(a).phase, "处理中");
    EXPECT_EQ(v.state.tasks.at(b).status.text(), "verification_required");
    EXPECT_EQ(v.state.tasks.at(b).message, "服务重启，最后一次数据库变更结果待核验。");
  });
}

TEST_F(Tasks, ClosingTheServiceLeavesItsTasksToTheNextStart) {
  std::promise<void> started;
  settings_.bodies["compare_data"] = [&](const Context& ctx, const job& j, const taskRequest&) {
    started.set_value();
    ctx.waitFor(10s);
    // Reported after the context was cancelled by the close. The version checked below stays at 2,
    // so this late step leaves no trace on the task.
    j.progress("读取目标并比对", "t1", 1, 2);
    return failedOutcome(*ctx.err());
  };
  startService();
  const std::string id = submit(request("compare_data")).id;
  started.get_future().wait();
  const auto began = std::chrono::steady_clock::now();
  service_.reset();
  // Well below the 10 seconds of the body's wait, so the close must have woken it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the body was stopped";
  EXPECT_EQ(stored(id).status.text(), "running") << "no stop the user did not ask for";
  // Neither the late step nor the error the body returned has been recorded; the task is left as
  // it was when it began to run.
  EXPECT_EQ(stored(id).version, 2u);

  store_.reset();
  // Opening the workspace again is what turns the unfinished task into a failed one.
  open();
  EXPECT_EQ(stored(id).status.text(), "failed");
  EXPECT_EQ(stored(id).message, "服务重启，任务已停止。");
}

TEST_F(Tasks, ACompareResultLivesBesideItsPlan) {
  const std::string planId = "0123456789abcdef0123456789abcdef";
  settings_.bodies["compare_structure"] = [&](const Context&, const job&, const taskRequest&) {
    std::map<std::string, std::string> value{{"planId", planId}, {"rows", std::string(100000, 'r')}};
    taskOutcome out = resultOutcome(value);
    // Naming a plan in the outcome sends the result to a file beside that plan. Outcomes without
    // one, as in the tests above, keep their result inside the task.
    out.planId = planId;
    return out;
  };
  startService();
  Task t = submit(request("compare_structure"));
  storedTask done = finished(t.id);
  EXPECT_EQ(done.status.text(), "succeeded");
  EXPECT_FALSE(done.result);
  EXPECT_EQ(done.resultFile, "plans/" + planId + ".result.json");
  const std::string file = dataDir() + "/plans/" + planId + ".result.json";
  EXPECT_GT(readText(file).size(), 100000u);
  // The result has 100000 characters, so the two sizes show where it went: into its own file and
  // not into the workspace file, which is written again for every saved change.
  EXPECT_LT(readText(dataDir() + "/workspace.json").size(), 10000u);

  auto got = service_->Get("local", t.id);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result);
  EXPECT_EQ(got->result->find("planId")->asString(), planId);
  // The route's text copies the file through; it reads as Get's task.
  EXPECT_EQ(service_->GetText("local", t.id).value(), json::encodeRecord(*got));
  EXPECT_FALSE(service_->GetText("account:vera", t.id));

  // Written by hand with forms that a parser and encoder could change: a trailing zero, a negative
  // zero, escaped characters, and a backslash followed by the letters ufffd. GetText must still
  // give the same text as encoding the task from Get.
  ASSERT_TRUE(writeJSONFile(file, "{\"planId\":\"x\",\"rows\":[1.50,-0,\"\\ufffd\\u003c\\\\ufffd\",{},[]]}"));
  got = service_->Get("local", t.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(service_->GetText("local", t.id).value(), json::encodeRecord(*got));
  // Cut off in the middle, so it is no valid JSON. GetText has to notice this and report an error
  // instead of passing the piece on inside its answer.
  ASSERT_TRUE(writeJSONFile(file, "{\"planId\":"));
  EXPECT_EQ(service_->GetText("local", t.id).error().tag(), &errTaskStoreFailed) << "a broken result file";

  // A missing file is treated differently from a broken one: the task is still returned, without a
  // result.
  std::filesystem::remove(file);
  got = service_->Get("local", t.id);
  ASSERT_TRUE(got) << "a result that went with its plan";
  EXPECT_FALSE(got->result);
  EXPECT_EQ(service_->GetText("local", t.id).value(), json::encodeRecord(*got));

  // A stored name of any other form is never read.
  ASSERT_TRUE(store_->taskUpdate(t.id, [](storedTask& s) { s.resultFile = "plans/../../etc/passwd"; }));
  EXPECT_EQ(service_->Get("local", t.id).error().tag(), &errTaskStoreFailed);
  EXPECT_EQ(service_->GetText("local", t.id).error().tag(), &errTaskStoreFailed);
}

// The route serves the file this service wrote as it is; that must read as
// the task Get gives, whatever the strings hold.
TEST_F(Tasks, AResultFileServedAsWrittenReadsAsGetsTask) {
  const std::string planIds[] = {"0123456789abcdef0123456789abcde0", "0123456789abcdef0123456789abcde1",
                                 "0123456789abcdef0123456789abcde2"};
  const std::string texts[] = {
      "<a> & \"b\" \\ \n\t\x01 \u00e9 \u2028\u2029 \xef\xbf\xbd",  // escapes, U+FFFD itself
      std::string("bad \xff\xfe bytes"),                           // written as \ufffd
      "plain \\ufffd text",                                        // a backslash before ufffd
  };
  // Each round starts a service with a body for its own text on the same store, so the request ids
  // and plan ids have to differ between rounds.
  for (int i = 0; i < 3; ++i) {
    const std::string planId = planIds[i];
    const std::string text = texts[i];
    settings_.bodies["compare_structure"] = [planId, text](const Context&, const job&, const taskRequest&) {
      std::map<std::string, std::string> value{{"planId", planId}, {"text", text}};
      taskOutcome out = resultOutcome(value);
      out.planId = planId;
      return out;
    };
    startService();
    Task t = submit(request("compare_structure", "request-000" + std::to_string(i)));
    ASSERT_EQ(finished(t.id).status.text(), "succeeded");
    auto got = service_->Get("local", t.id);
    ASSERT_TRUE(got);
    // Compares the text that is passed through with the one encoded from the parsed task; a string
    // escaped differently on the two ways would show here.
    EXPECT_EQ(service_->GetText("local", t.id).value(), json::encodeRecord(*got)) << i;
  }
}

// The disk fills between the plan and its result: the compare fails, and
// what it wrote goes again.
TEST_F(Tasks, ACompareWhoseResultCannotBeKeptFailsAndLeavesNoPlan) {
  const std::string planId = "0123456789abcdef0123456789abcdef";
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the size limit. Ignored, the write
  // fails with an error that the service can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  settings_.bodies["compare_data"] = [&](const Context&, const job&, const taskRequest&) {
    // Written before the limit is lowered, so the plan is surely on disk and its removal can be
    // checked at the end.
    EXPECT_TRUE(writeJSONFile(planPath(dataDir(), planId), "{}"));
    // Room for the workspace file, not for the result.
    struct rlimit small = old;
    // 50000 bytes lie between the small workspace file and the result of more than 100000. Only
    // the soft limit is lowered, so it can be raised again afterwards.
    small.rlim_cur = 50000;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::map<std::string, std::string> value{{"planId", planId}, {"rows", std::string(100000, 'r')}};
    taskOutcome out = resultOutcome(value);
    out.planId = planId;
    return out;
  };
  startService();
  storedTask done = finished(submit(request("compare_data")).id);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit applies to the whole process, so it is lifted before the checks. The handler follows
  // second, because the default action must not return while the small limit is still in force.
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(done.status.text(), "failed");
  // The message names a temporary file, which shows that the result is first written under another
  // name and failed there, before a file with the final name existed.
  EXPECT_TRUE(done.message.starts_with("保存任务结果失败: 写入文件 plans/.velk-") &&
              done.message.ends_with(".tmp 失败：文件过大。"))
      << done.message;
  EXPECT_EQ(done.resultFile, "");
  EXPECT_FALSE(done.result);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir() + "/plans")) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "neither the plan, nor the result, nor a temporary file";
}

TEST_F(Tasks, InlineResultsOfAnEarlierWorkspaceAreStillRead) {
  // SetUp has already opened the workspace. It is closed first, so that the file written here by
  // hand is what the next open reads.
  store_.reset();
  workspace::diskState state;
  storedTask old;
  old.id = "dddddddddddddddddddddddddddddddd";
  old.kind = workspace::TaskKind::compareData;
  old.status = workspace::TaskStatus::succeeded;
  old.owner = "local";
  old.version = 4;
  // The result sits in the task itself and no resultFile is set, so both Get and GetText have to
  // answer from the workspace without looking for a file.
  old.result = json::parse("{\"planId\":\"p\",\"tables\":[]}").value();
  state.tasks[old.id] = old;
  ASSERT_TRUE(writeJSONFile(dataDir() + "/workspace.json", json::encodeRecord(state)));
  open();
  startService();
  auto got = service_->Get("local", old.id);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result);
  EXPECT_EQ(json::encode(*got->result), "{\"planId\":\"p\",\"tables\":[]}");
  EXPECT_EQ(service_->GetText("local", old.id).value(), json::encodeRecord(*got));
}

}  // namespace
}  // namespace velk::sync
