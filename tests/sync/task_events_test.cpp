// The task-event stream against a repository and a sink that records the
// frames: resume points, replay and the gaps that need a snapshot, owner
// separation, wake-ups by saves, heartbeats and the ends of a stream.
#include "sync/task_events.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/record.h"
#include "support/temp_dir.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using velk::testing::TempDir;
using workspace::storedTask;
using workspace::Task;

// Runs StreamTaskEvents on a thread of its own against a real repository and checks the text
// frames it hands to a sink. The fixture writes a workspace file with a known event log before it
// opens the repository, so the event numbers a test expects are fixed. A test starts the stream
// for an owner and a resume point, waits for frames in the sink, then cancels the context and
// waits for the thread before it reads the final list. The sink is shared by both threads, so its
// lists are touched under its mutex.
class RecordingSink : public EventSink {
 public:
  Status send(std::string_view frame, SteadyClock::time_point deadline) override {
    std::lock_guard lock(mu_);
    // The check comes before the frame is stored, so a limit of 1 keeps the first frame and
    // refuses the second.
    if (failAfter_ && frames_.size() >= *failAfter_) return fail(Error(errNetwork, "连接已断开。"));
    frames_.emplace_back(frame);
    // The time still left before the deadline when the frame arrives: positive means in time, in
    // spite of the name.
    lateness_.push_back(deadline - SteadyClock::now());
    cv_.notify_all();
    return {};
  }
  // The frames once there are at least `n` (or what came within 5 seconds).
  std::vector<std::string> frames(std::size_t n = 0) {
    // Returns a copy, as the stream may go on adding frames. With n at 0 the condition holds at
    // once and nothing is waited for.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return frames_.size() >= n; });
    return frames_;
  }
  std::vector<SteadyClock::duration> lateness() {
    std::lock_guard lock(mu_);
    return lateness_;
  }
  void failAfter(std::size_t n) {
    std::lock_guard lock(mu_);
    failAfter_ = n;
  }
  void reset() {
    std::lock_guard lock(mu_);
    frames_.clear();
    lateness_.clear();
    // The failure limit goes too, so failAfter has to be called after reset, not before.
    failAfter_.reset();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
  std::vector<SteadyClock::duration> lateness_;
  std::optional<std::size_t> failAfter_;
};

Task task(std::string id, std::string status, std::uint64_t version) {
  Task t;
  t.id = std::move(id);
  t.kind = workspace::TaskKind::compareData;
  t.status = Decoded<workspace::TaskStatus>(status);
  t.phase = "处理中";
  t.createdAt = "2026-12-21T20:13:20Z";
  t.updatedAt = "2026-12-21T20:13:21Z";
  t.version = version;
  return t;
}

bool isHeartbeat(const std::string& frame) {
  return frame.starts_with("event: heartbeat\ndata: {\"time\":\"") && frame.ends_with("\"}\n\n");
}

// The event numbers of the task frames, in order.
std::vector<std::uint64_t> eventIds(const std::vector<std::string>& frames) {
  std::vector<std::uint64_t> out;
  for (const std::string& f : frames) {
    // Snapshot frames can carry an id line as well, so the event name is checked too. stoull stops
    // at the line break after the number.
    if (f.starts_with("id: ") && f.find("event: task.") != std::string::npos) out.push_back(std::stoull(f.substr(4)));
  }
  return out;
}

TEST(ResumePoint, HeaderFirstThenAfter) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* header;
    const char* after;
    std::uint64_t point;
  };
  // A header that is not empty decides alone: "abc" gives 0 although after holds 9. Signs, spaces
  // and decimals make the header unreadable, and a number too large for 64 bits becomes the
  // largest one instead of wrapping round.
  const Case cases[] = {
      {"5", "9", 5},
      {"", "9", 9},
      {"", "", 0},
      {"007", "", 7},
      {"abc", "9", 0},
      {"-1", "", 0},
      {"+3", "", 0},
      {" 3", "", 0},
      {"3.0", "", 0},
      {"18446744073709551615", "", largest},
      {"18446744073709551616", "", largest},
      {"", "99999999999999999999999", largest},
  };
  for (const Case& c : cases) EXPECT_EQ(resumePoint(c.header, c.after), c.point) << c.header << "|" << c.after;
}

TEST(EventFrames, ExactlyAsSent) {
  EXPECT_EQ(heartbeatFrame("2026-12-21T20:13:20.5Z"),
            "event: heartbeat\ndata: {\"time\":\"2026-12-21T20:13:20.5Z\"}\n\n");
  EXPECT_EQ(snapshotFrame(12), "id: 12\nevent: snapshot.required\ndata: {\"eventId\":12}\n\n");
  // Event number 0 gets no id line, while the data still names it.
  EXPECT_EQ(snapshotFrame(0), "event: snapshot.required\ndata: {\"eventId\":0}\n\n");

  Task running = task("t1", "running", 2);
  running.message = "a\nb";
  // Set so that the expected text below shows the result is left out of the frame.
  running.result = json::parse("{\"planId\":\"p\"}").value();
  EXPECT_EQ(
      taskFrame(7, running),
      "id: 7\nevent: task.updated\ndata: {\"id\":\"t1\",\"kind\":\"compare_data\",\"status\":\"running\","
      "\"phase\":\"处理中\",\"completed\":0,\"total\":0,\"message\":\"a\\nb\",\"createdAt\":\"2026-12-21T20:13:20Z\","
      "\"updatedAt\":\"2026-12-21T20:13:21Z\",\"version\":2}\n\n");
  for (const char* status : {"queued", "running", "stop_requested"}) {
    EXPECT_TRUE(taskFrame(1, task("t", status, 1)).starts_with("id: 1\nevent: task.updated\n")) << status;
  }
  for (const char* status : {"succeeded", "failed", "cancelled", "partially_applied", "verification_required"}) {
    EXPECT_TRUE(taskFrame(1, task("t", status, 1)).starts_with("id: 1\nevent: task.finished\n")) << status;
  }
}

class EventStream : public ::testing::Test {
 protected:
  // A workspace whose shared log holds events 3 to 9, the even ones of
  // owner "operator", the odd ones of "local".
  void SetUp() override {
    workspace::diskState state;
    state.events.emplace();
    for (std::uint64_t id = 3; id <= 9; ++id) {
      const std::string owner = id % 2 == 0 ? "operator" : "local";
      state.events->push_back({id, owner, task("t" + std::to_string(id), id == 9 ? "succeeded" : "running", id)});
    }
    // The log starts at 3 and its counter stands at 9, so the resume points that can be served are
    // 2 to 9.
    state.eventId = 9;
    ASSERT_TRUE(ensureDir(dataDir()));
    ASSERT_TRUE(writeJSONFile(dataDir() + "/workspace.json", json::encodeRecord(state)));
    auto repo = workspace::openRepository(dataDir());
    ASSERT_TRUE(repo) << repo.error().message();
    store_ = std::move(*repo);
  }
  // A future from std::async waits for its thread when destroyed. Without this cancel, a test that
  // leaves early with the stream still running would hang.
  void TearDown() override { stop(); }
  std::string dataDir() const { return dir_ / "data"; }

  void start(const std::string& owner, std::uint64_t resume, EventStreamSettings settings = {}) {
    // A fresh context for each start, because stop leaves the previous one cancelled.
    ctx_ = Context().withCancel();
    stream_ = std::async(std::launch::async, [this, owner, resume, settings] {
      StreamTaskEvents(*store_, sink_, owner, resume, [this] { return sameCaller_.load(); }, ctx_, settings);
    });
  }
  // True when the stream ended by itself within the time.
  bool endsWithin(std::chrono::milliseconds limit) {
    return stream_.valid() && stream_.wait_for(limit) == std::future_status::ready;
  }
  void stop() {
    ctx_.cancel();
    if (stream_.valid()) stream_.wait();
  }
  void record(const std::string& id, const std::string& owner, const std::string& status) {
    storedTask t;
    static_cast<Task&>(t) = task(id, status, 0);
    t.owner = owner;
    // Gives the stored task a result, so that a test can tell that its event leaves it out.
    t.result = json::parse("{\"big\":true}").value();
    ASSERT_TRUE(store_->recordTask(id, t));
  }

  TempDir dir_;
  std::unique_ptr<workspace::Repository> store_;
  RecordingSink sink_;
  std::atomic<bool> sameCaller_{true};
  Context ctx_;
  std::future<void> stream_;
};

TEST_F(EventStream, ReplaysTheOwnersEventsAfterTheResumePoint) {
  start("local", 5);
  // Three frames: the opening heartbeat, then events 7 and 9. Event 6 and event 8 belong to the
  // operator and are skipped.
  std::vector<std::string> frames = sink_.frames(3);
  EXPECT_FALSE(endsWithin(100ms)) << "the stream waits for more";
  stop();
  frames = sink_.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(isHeartbeat(frames[0]));
  EXPECT_EQ(eventIds(frames), (std::vector<std::uint64_t>{7, 9}));
  EXPECT_TRUE(frames[1].starts_with("id: 7\nevent: task.updated\ndata: {\"id\":\"t7\""));
  EXPECT_TRUE(frames[2].starts_with("id: 9\nevent: task.finished\n"));

  // The operator's stream of the same log and the same numbers.
  sink_.reset();
  start("operator", 2);
  sink_.frames(4);
  stop();
  EXPECT_EQ(eventIds(sink_.frames()), (std::vector<std::uint64_t>{4, 6, 8}))
      << "a resume point just before the oldest kept event loses nothing";
}

TEST_F(EventStream, APointThatCannotBeServedAsksForASnapshot) {
  // With 0 or 1 the client could have missed event 2, which the log does not hold; 10 and the
  // largest number lie beyond the counter. In these cases the stream ends after the snapshot
  // frame, which names the current number 9.
  for (std::uint64_t resume : {0ull, 1ull, 10ull, 18446744073709551615ull}) {
    sink_.reset();
    start("local", resume);
    ASSERT_TRUE(endsWithin(5s)) << resume;
    const std::vector<std::string> frames = sink_.frames();
    ASSERT_EQ(frames.size(), 2u) << resume;
    EXPECT_TRUE(isHeartbeat(frames[0]));
    EXPECT_EQ(frames[1], snapshotFrame(9)) << resume;
  }
  // A fresh owner's workspace has no events: only a point above 0 is lost.
  sink_.reset();
  start("account:new", 1);
  ASSERT_TRUE(endsWithin(5s));
  EXPECT_EQ(sink_.frames().back(), snapshotFrame(0));
}

TEST_F(EventStream, SavesWakeTheStreamAndHeartbeatsKeepTime) {
  start("local", 9, {.heartbeat = 100ms, .writeTimeout = 8s});
  // The first heartbeat shows that the stream is running. Resuming at 9 leaves nothing to replay,
  // so the later task frames come from the saves below.
  ASSERT_EQ(sink_.frames(1).size(), 1u);
  record("n1", "operator", "running");
  record("n2", "local", "queued");
  record("n3", "local", "verification_required");
  std::vector<std::string> frames;
  for (auto until = SteadyClock::now() + 5s; SteadyClock::now() < until;) {
    frames = sink_.frames();
    if (eventIds(frames).size() >= 2 && std::count_if(frames.begin(), frames.end(), isHeartbeat) >= 4) break;
    std::this_thread::sleep_for(20ms);
  }
  stop();
  frames = sink_.frames();
  // The operator's task n1 took number 10, so the local stream goes from 9 to 11 without a gap
  // event.
  EXPECT_EQ(eventIds(frames), (std::vector<std::uint64_t>{11, 12}));
  EXPECT_GE(std::count_if(frames.begin(), frames.end(), isHeartbeat), 4);
  for (const std::string& f : frames) {
    EXPECT_EQ(f.find("\"result\""), std::string::npos) << "events carry no result";
    EXPECT_EQ(f.find("\n\n"), f.size() - 2) << "one frame, one data line";
  }
  // With a write timeout of 8 seconds, less than one second may have passed between setting the
  // deadline and the call of send.
  for (SteadyClock::duration left : sink_.lateness()) {
    EXPECT_GT(left, 7s);
    EXPECT_LE(left, 8s);
  }
}

TEST_F(EventStream, EndsWhenTheCallerChangesOrAWriteFails) {
  start("local", 9, {.heartbeat = 50ms, .writeTimeout = 8s});
  sink_.frames(2);
  sameCaller_ = false;
  ASSERT_TRUE(endsWithin(5s)) << "ends at the next heartbeat";
  const std::size_t sent = sink_.frames().size();
  record("n1", "local", "running");
  EXPECT_EQ(sink_.frames().size(), sent) << "nothing more is sent";

  sameCaller_ = true;
  sink_.reset();
  // The heartbeat is let through and the next frame fails. That frame is already due, since the
  // earlier save of n1 took number 10 and the stream resumes after 9.
  sink_.failAfter(1);
  start("local", 9);
  record("n2", "local", "running");
  ASSERT_TRUE(endsWithin(5s)) << "a failed write ends the stream";
  EXPECT_EQ(sink_.frames().size(), 1u);
}

}  // namespace
}  // namespace velk::sync
