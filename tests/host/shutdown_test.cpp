// The shutdown of a started service: event streams end at once, requests
// that do work keep their grace period, and what outlives the deadline is
// cut off with the time-out error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/run.h"
#include "host/workspace_lock.h"
#include "process_support.h"
#include "support/temp_dir.h"
#include "workbench/server.h"

namespace velk::host {
namespace {

using namespace std::chrono_literals;
using testing::Client;

// Beside the real routes: "/stream" behaves as the task-event stream does
// (ends with the shutdown context), "/work" finishes a short job
// whatever happens, "/stuck" ends only when its connection is cut.
void testRoutes(workbench::Server& server, workbench::Request& r, workbench::ResponseWriter& w) {
  if (r.path() == "/stream") {
    w.header().set("Content-Type", "text/event-stream; charset=utf-8");
    (void)w.write("event: heartbeat\ndata: {}\n\n");
    (void)w.flush();
    while (!r.shutdownContext().done() && !r.context().done()) r.shutdownContext().waitFor(10ms);
    return;
  }
  if (r.path() == "/work") {
    std::this_thread::sleep_for(400ms);
    (void)w.write("done");
    return;
  }
  if (r.path() == "/stuck") {
    (void)w.write("started");
    (void)w.flush();
    r.context().wait();
    return;
  }
  server.ServeHTTP(r, w);
}

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettings settings;
    settings.edition = "server";
    settings.listen = "127.0.0.1:0";
    settings.dataDir = dir_ / "data";
    settings.handler = testRoutes;
    auto running = start(std::move(settings));
    ASSERT_TRUE(running) << running.error().message();
    running_ = std::move(*running);
    port_ = testing::portOf(running_.URL);
  }
  void TearDown() override { running_ = Running{}; }

  velk::testing::TempDir dir_{"velk-stop"};
  Running running_;
  int port_ = 0;
};

TEST_F(Shutdown, AnOpenEventStreamDoesNotHoldTheStop) {
  Client stream(port_);
  stream.send("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_NE(stream.readUntil("heartbeat", 5s).find("heartbeat"), std::string::npos);

  auto began = SteadyClock::now();
  Status st = running_.Shutdown(SteadyClock::now() + shutdownGrace);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_LT(SteadyClock::now() - began, 1s);
  EXPECT_TRUE(lockWorkspace(dir_ / "data")) << "the workspace lock is released";
}

TEST_F(Shutdown, WorkInProgressKeepsItsGracePeriod) {
  Client worker(port_);
  worker.send("GET /work HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // the request is in its handler

  Status st = running_.Shutdown(SteadyClock::now() + shutdownGrace);
  EXPECT_TRUE(st) << st.error().message();
  std::string answer = worker.readAll(2s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("done")) << answer;

  Client late(port_);
  EXPECT_FALSE(late.connected()) << "the listener is closed";
}

TEST_F(Shutdown, ARequestPastTheDeadlineIsCutAndReported) {
  Client stuck(port_);
  stuck.send("GET /stuck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_NE(stuck.readUntil("started", 5s).find("started"), std::string::npos);

  auto began = SteadyClock::now();
  Status st = running_.Shutdown(SteadyClock::now() + 300ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isError(st.error(), errDeadlineExceeded)) << st.error().message();
  EXPECT_LT(SteadyClock::now() - began, 2s);
  stuck.readAll(2s);  // the connection has been closed: this returns
  EXPECT_TRUE(lockWorkspace(dir_ / "data"));
}

}  // namespace
}  // namespace velk::host
