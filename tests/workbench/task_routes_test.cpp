// The task routes through the front door, with test bodies: dispatch and
// its refusals, submission answers, the list, one task and its result,
// stopping, and owner separation.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "connections_support.h"
#include "sync/tasks.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::call;
using testing::problemJSON;
using velk::testing::TempDir;

// `extra` is pasted in as it is, so it must begin with a comma, as in ",\"name\":\"v1\"".
std::string submission(std::string_view kind, std::string_view requestId = "request-0001",
                       std::string_view extra = "") {
  std::string out = "{\"requestId\":\"" + std::string(requestId) + "\",\"kind\":\"" + std::string(kind) + "\"";
  out += extra;
  out += "}";
  return out;
}

class TaskRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o = testing::serverOptions(dir_ / "data");
    // The task's name steers this body: "wait" holds it until it is stopped, and other names
    // finish at once with a result built from the name.
    o.Tasks.bodies["export_package"] = [this](const Context& ctx, const sync::job& j, const sync::taskRequest& r) {
      j.progress("打包并读回核验", r.name, 1, 2);
      if (r.name == "wait") {
        // Tells the test that the body is running. A promise can be set only once, so a test may
        // run only one task named "wait".
        started_.set_value();
        // A stop cancels the context and ends the wait early. err() is then set and the task fails
        // with it, which the tests see as "cancelled"; without a stop the body goes on to succeed
        // after 10 s.
        ctx.waitFor(10s);
        if (auto err = ctx.err()) return sync::failedOutcome(*err);
      }
      std::map<std::string, std::string> value{{"artifactId", "a1"}, {"name", r.name + ".velk"}};
      return sync::resultOutcome(value);
    };
    server_ = testing::startServer(std::move(o));
    ASSERT_TRUE(server_);
  }
  workspace::Repository& store() { return server_->workspaceStore(); }

  // The task once its status is final.
  Answer finished(const std::string& id) { return testing::finishedTask(*server_, id, 5s); }

  // server_ stands last so that it is destroyed first, while the promise its task body uses and
  // the data directory still exist.
  TempDir dir_;
  std::promise<void> started_;
  std::unique_ptr<Server> server_;
};

TEST_F(TaskRoutes, AFreshWorkspaceListsNoTasks) {
  Answer a = call(*server_, "GET", "tasks");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"eventId\":0,\"tasks\":[]}\n");
}

TEST_F(TaskRoutes, SubmitFollowAndReadTheResult) {
  Answer accepted = call(*server_, "POST", "tasks", submission("export_package", "request-0001", ",\"name\":\"v1\""));
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  const std::string id = accepted.text("id");
  EXPECT_TRUE(validID(id));
  // Decoding the answer and encoding it again must give the same bytes, which would show up an
  // extra field, another key order or other spacing.
  auto task = json::fromValue<workspace::Task>(accepted.json);
  ASSERT_TRUE(task);
  EXPECT_EQ(accepted.body, json::encodeRecord(*task) + "\n") << "the standard form, in key order";
  EXPECT_EQ(task->status.text(), "queued");
  EXPECT_EQ(task->phase, "等待执行");
  EXPECT_EQ(task->version, 1u);
  EXPECT_EQ(accepted.body.find("\"actor\""), std::string::npos) << "no actor in local mode";

  Answer done = finished(id);
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.text("status"), "succeeded");
  EXPECT_EQ(done.text("current"), "v1");
  ASSERT_NE(done.json.find("result"), nullptr);
  // The body returns a std::map, which is sorted by key, so the text of the result is fixed.
  EXPECT_EQ(json::encode(*done.json.find("result")), "{\"artifactId\":\"a1\",\"name\":\"v1.velk\"}");
  EXPECT_EQ(call(*server_, "GET", "tasks/" + id + "/result").body, done.body);

  // The same request id with the same parameters returns the existing task, even a finished one,
  // so a client can repeat a submission without starting the work twice. With the name changed to
  // v2 the id is refused.
  Answer again = call(*server_, "POST", "tasks", submission("export_package", "request-0001", ",\"name\":\"v1\""));
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(again.text("id"), id);
  Answer conflict = call(*server_, "POST", "tasks", submission("export_package", "request-0001", ",\"name\":\"v2\""));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, problemJSON("REQUEST_CONFLICT", "同一提交标识对应的参数已变化。"));

  Answer list = call(*server_, "GET", "tasks");
  ASSERT_EQ(list.status, 200);
  // Three submissions were sent under one id, and still a single task is listed.
  ASSERT_EQ(list.json.find("tasks")->items().size(), 1u);
  EXPECT_EQ(list.json.find("tasks")->items()[0].find("result"), nullptr);
  // The list carries the workspace's current event id, the point from which an event stream can
  // take over without a gap.
  EXPECT_EQ(list.json.find("eventId")->toUint64(), store().workspaceOf("local").eventId);

  Answer stopped = call(*server_, "POST", "tasks/" + id + "/stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, done.body) << "a finished task stays as it is";
}

TEST_F(TaskRoutes, StopAWorkingTask) {
  Answer accepted = call(*server_, "POST", "tasks", submission("export_package", "request-0002", ",\"name\":\"wait\""));
  ASSERT_EQ(accepted.status, 202);
  const std::string id = accepted.text("id");
  // Without this wait the stop could reach the task while it is still queued, and the test would
  // follow another path.
  started_.get_future().wait();
  Answer stopped = call(*server_, "POST", "tasks/" + id + "/stop");
  EXPECT_EQ(stopped.status, 200);
  // Both are right: the body may wake and end before the answer is written, or still be on its way
  // out.
  EXPECT_TRUE(stopped.text("status") == "stop_requested" || stopped.text("status") == "cancelled") << stopped.body;
  Answer done = finished(id);
  EXPECT_EQ(done.text("status"), "cancelled");
  EXPECT_EQ(done.text("phase"), "已停止");
  EXPECT_EQ(done.json.find("result"), nullptr);
}

TEST_F(TaskRoutes, DispatchAndRefusals) {
  // Submitted without a name, so it does not wait and needs no stop.
  const std::string own = call(*server_, "POST", "tasks", submission("export_package")).text("id");
  ASSERT_TRUE(validID(own));
  // Put into the store directly under another owner. No body runs for it, so its status can change
  // only if a request wrongly reaches it.
  workspace::storedTask foreign;
  foreign.kind = workspace::TaskKind::exportPackage;
  foreign.status = workspace::TaskStatus::running;
  foreign.owner = "account:bob";
  const std::string bobs = newID();
  ASSERT_TRUE(store().recordTask(bobs, foreign));

  // The three texts show how far a request got: no such task, a known task without such an action,
  // or no such route.
  const std::string missing = problemJSON("NOT_FOUND", "找不到任务。");
  const std::string noAction = problemJSON("NOT_FOUND", "找不到此任务接口。");
  const std::string noRoute = problemJSON("NOT_FOUND", "找不到此接口。");
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  std::string upper = own;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Bob's task gets the same answer as an unknown one, so its existence is not given away. Ids
  // must match in full and in case. Under an own task, "/other" is a missing action, while the
  // deeper "/result/x" is treated as a missing task.
  const Case cases[] = {
      {"PUT", "tasks", "", 404, missing},
      {"DELETE", "tasks", "", 404, missing},
      {"GET", "tasks/", "", 404, missing},
      {"GET", "tasks/" + own.substr(1), "", 404, missing},
      {"GET", "tasks/" + upper, "", 404, missing},
      {"GET", "tasks/" + bobs, "", 404, missing},
      {"POST", "tasks/" + bobs + "/stop", "", 404, missing},
      {"GET", "tasks/" + own + "/result/x", "", 404, missing},
      {"GET", "tasks/" + own + "/other", "", 404, noAction},
      {"GET", "tasks/" + own + "/stop", "", 404, noAction},
      {"POST", "tasks/" + own, "", 404, noAction},
      {"DELETE", "tasks/" + own, "", 404, noAction},
      {"POST", "tasks/" + own + "/result", "", 404, noAction},
      {"POST", "task-events", "", 404, noRoute},
      {"GET", "task-events/x", "", 404, noRoute},
      {"POST", "tasks", "{\"kind\":", 400, problemJSON("INVALID_REQUEST", "请求格式无效。")},
      {"POST", "tasks", "[]", 400, problemJSON("INVALID_REQUEST", "请求格式无效。")},
      {"POST", "tasks", submission("compare"), 400, problemJSON("INVALID_TASK", "任务类型不受支持。")},
      {"POST", "tasks", submission("compare_data", "short"), 400,
       problemJSON("INVALID_REQUEST_ID", "缺少有效的任务提交标识。")},
      {"POST", "tasks", submission("compare_data", "request-0009", ",\"structureColumns\":{\"t\":[\"c\"]}"), 400,
       problemJSON("INVALID_STRUCTURE_SELECTION", "只有执行结构同步时才能指定选中的字段。")},
      {"POST", "tasks", submission("apply_plan", "request-0009", ",\"planId\":\"x\""), 400,
       problemJSON("INVALID_PLAN", "缺少执行计划。")},
  };
  for (const Case& c : cases) {
    Answer a = call(*server_, c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }
  EXPECT_EQ(store().workspaceOf("account:bob").events->back().task.status.text(), "running") << "bob's task untouched";
}

TEST_F(TaskRoutes, MaintenanceIsRetryableAndAFailedSaveIsNot) {
  // While the store is draining, new tasks are refused with an answer marked retryable, unlike the
  // failed save below.
  store().setDraining(true);
  Answer a = call(*server_, "POST", "tasks", submission("compare_data"));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "{\"code\":\"MAINTENANCE\",\"message\":\"程序正在准备更新，请稍后重试。\",\"retryable\":true}\n");
  store().setDraining(false);

  // With its directory gone the workspace cannot be saved. The list afterwards is still empty at
  // event 0, so neither refused submission left a task or an event in memory.
  std::filesystem::remove_all(dir_ / "data");
  Answer failed = call(*server_, "POST", "tasks", submission("compare_data"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, problemJSON("STORE_FAILED", "任务未受理，无法保存工作区。"));
  EXPECT_EQ(call(*server_, "GET", "tasks").body, "{\"eventId\":0,\"tasks\":[]}\n");
}

TEST_F(TaskRoutes, AStopThatCannotBeSavedIsRefused) {
  Answer accepted = call(*server_, "POST", "tasks", submission("export_package", "request-0003", ",\"name\":\"wait\""));
  ASSERT_EQ(accepted.status, 202);
  const std::string id = accepted.text("id");
  started_.get_future().wait();
  const std::filesystem::path data = dir_ / "data";
  // Moving the directory away makes the save fail but keeps the contents, so moving it back
  // restores the store. All of this has to fit into the 10 s the body waits.
  std::filesystem::rename(data, dir_ / "away");
  Answer refused = call(*server_, "POST", "tasks/" + id + "/stop");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, problemJSON("STORE_FAILED", "无法保存停止请求。"));
  std::filesystem::rename(dir_ / "away", data);
  // A stop is saved before it takes effect: after the failed save the task still reads as running
  // and its context was not cancelled.
  EXPECT_EQ(call(*server_, "GET", "tasks/" + id).text("status"), "running") << "and the task was not cancelled";
  // The same stop goes through once saving works again, so the refused attempt left nothing behind
  // that blocks it.
  EXPECT_EQ(call(*server_, "POST", "tasks/" + id + "/stop").status, 200);
  EXPECT_EQ(finished(id).text("status"), "cancelled");
}

}  // namespace
}  // namespace velk::workbench
