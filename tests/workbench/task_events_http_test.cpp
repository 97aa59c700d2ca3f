// The task-event stream over real connections: its headers and frames as a
// browser reads them, resuming by Last-Event-ID and `after`, the snapshot
// request that ends a stream, the gates in front of it, a logout, and 50
// open streams that a shutdown ends at once.
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "http/raw_client.h"
#include "http/recorder.h"
#include "sync/task_events.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using http::testing::TestServer;
using testing::call;
using velk::testing::TempDir;

constexpr std::string_view kToken = "shared-token-0123";

// One stream as a browser holds it: the answer's head, then its frames
// out of the chunked body.
class EventClient {
 public:
  // Each extra header line must bring its own CRLF; the last CRLF added here closes the head. If
  // sending or reading fails, status_ stays 0, so a caller's status check catches it.
  EventClient(const std::string& address, std::string_view query = "", std::string_view headers = "")
      : client_(address) {
    std::string request = "GET /api/v1/task-events" + std::string(query) + " HTTP/1.1\r\nHost: " + address + "\r\n" +
                          std::string(headers) + "\r\n";
    if (!client_.send(request)) return;
    auto head = client_.readUntil("\r\n\r\n");
    if (!head) return;
    head_ = *head;
    // The status line opens with "HTTP/1.1 ", nine characters, so "HTTP/1.1 200 OK" is read from
    // its tenth character and atoi stops after 200.
    status_ = std::atoi(head_.c_str() + 9);
  }
  int status() const { return status_; }
  // Matches a whole line, name and value, with exact case. The CRLF in front keeps the text from
  // matching in the middle of another header.
  bool hasHeader(std::string_view line) const {
    return head_.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
  }
  RawClient& raw() { return client_; }

  // The next frame; nullopt when the body ended (ended() is then true) or
  // nothing came within the time.
  std::optional<std::string> frame(std::chrono::milliseconds timeout = 5s) {
    // One end time serves the whole loop, so a frame arriving in several chunks does not restart
    // the wait with each of them.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Chunks and frames need not line up. Text left from earlier chunks is served first, and a
      // frame counts as complete only at its blank line, which is returned with it.
      if (auto end = pending_.find("\n\n"); end != std::string::npos) {
        std::string out = pending_.substr(0, end + 2);
        pending_.erase(0, end + 2);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto size = client_.readUntil("\r\n", left);
      if (!size) return std::nullopt;
      // Chunk sizes are hexadecimal: a line "1a" announces 26 bytes. strtoul stops at the CR.
      const std::size_t n = std::strtoul(size->c_str(), nullptr, 16);
      // The zero-size chunk is the regular end of a chunked body. A timeout or a broken connection
      // also gives nullopt but leaves ended_ false, which is how callers tell them apart.
      if (n == 0) {
        ended_ = true;
        return std::nullopt;
      }
      // The chunk is read up to its closing CRLF and cut to n bytes, which drops that CRLF. This
      // relies on frames breaking their lines with LF alone.
      auto data = client_.readUntil("\r\n", 5s);
      if (!data) return std::nullopt;
      pending_.append(*data, 0, n);
    }
  }
  // Frames until one that starts with `prefix` (included).
  std::vector<std::string> framesUntil(std::string_view prefix) {
    std::vector<std::string> out;
    // Also stops when frame() has nothing more, so the last element is the wanted frame only if it
    // really came; callers check that.
    while (auto f = frame()) {
      out.push_back(*f);
      // Task frames start with an "id:" line, so "event: task.finished" is found at the start of
      // their second line; frames without an id match at once.
      if (f->starts_with(prefix) || f->find("\n" + std::string(prefix)) != std::string::npos) break;
    }
    return out;
  }
  bool ended() const { return ended_; }

 private:
  RawClient client_;
  std::string head_;
  std::string pending_;
  int status_ = 0;
  bool ended_ = false;
};

// Compares only up to the opening quote of the time, since the value differs in each beat.
bool isHeartbeat(const std::string& frame) { return frame.starts_with("event: heartbeat\ndata: {\"time\":\""); }

std::vector<std::uint64_t> taskIds(const std::vector<std::string>& frames) {
  std::vector<std::uint64_t> out;
  for (const std::string& f : frames) {
    // Heartbeats carry no id and a snapshot request is not a task event, so both are skipped. For
    // "id: 4\nevent: ..." stoull reads from the fifth character and stops at the line break.
    if (f.starts_with("id: ") && f.find("\nevent: task.") != std::string::npos) out.push_back(std::stoull(f.substr(4)));
  }
  return out;
}

class TaskEventsHTTP : public ::testing::Test {
 protected:
  // The server outlives the HTTP server in front of it, whose open streams use it.
  Server& makeServer(const std::string& name, std::string token = {}) {
    Options o = testing::serverOptions(dir_ / name);
    o.AccessToken = std::move(token);
    // A short beat lets the tests see several heartbeats, and the end of a logged-out stream,
    // within their waits of a few seconds.
    o.Tasks.heartbeat = 200ms;
    // Reports exactly one progress step. Together with queued, running and succeeded this makes
    // the four events whose ids the tests expect, so another step here would shift them.
    o.Tasks.bodies["export_package"] = [](const Context&, const sync::job& j, const sync::taskRequest&) {
      j.progress("打包并读回核验", "t1", 1, 2);
      return sync::resultOutcome(std::map<std::string, std::string>{{"artifactId", "a1"}});
    };
    server_ = testing::startServer(std::move(o));
    return *server_;
  }
  void serve(Server& s) {
    http_ = std::make_unique<TestServer>([&s](http::Request& r, http::ResponseWriter& w) { s.ServeHTTP(r, w); });
  }
  std::string submit(Server& s, std::string_view requestId) {
    auto a = call(s, "POST", "tasks", "{\"requestId\":\"" + std::string(requestId) + "\",\"kind\":\"export_package\"}");
    EXPECT_EQ(a.status, 202) << a.body;
    return a.text("id");
  }

  // Members are destroyed in reverse order: the HTTP server goes first, then the workbench server
  // its handler refers to, then the directory holding the data. Keep the declarations in this
  // order.
  TempDir dir_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<TestServer> http_;
};

TEST_F(TaskEventsHTTP, FramesOfATaskAndResumingThem) {
  Server* server = &makeServer("local");
  serve(*server);
  // The stream opens before the task is submitted, so its events arrive live here, while the
  // streams further down get them as a replay.
  EventClient stream(http_->address(), "?after=0");
  ASSERT_EQ(stream.status(), 200);
  EXPECT_TRUE(stream.hasHeader("Content-Type: text/event-stream; charset=utf-8"));
  EXPECT_TRUE(stream.hasHeader("Cache-Control: no-store, no-transform"));
  EXPECT_TRUE(stream.hasHeader("X-Accel-Buffering: no"));
  EXPECT_TRUE(stream.hasHeader("X-Content-Type-Options: nosniff"));
  auto first = stream.frame();
  ASSERT_TRUE(first);
  EXPECT_TRUE(isHeartbeat(*first)) << *first;

  const std::string id = submit(*server, "request-0001");
  std::vector<std::string> frames = stream.framesUntil("event: task.finished");
  // queued, running, the progress step, succeeded: events 1 to 4.
  EXPECT_EQ(taskIds(frames), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().starts_with("id: 4\nevent: task.finished\ndata: {\"id\":\"" + id + "\""));
  EXPECT_NE(frames.back().find("\"status\":\"succeeded\""), std::string::npos);
  // The events tell of a change of state only; the result itself is left out of them.
  for (const std::string& f : frames) EXPECT_EQ(f.find("\"result\""), std::string::npos);

  // Heartbeats keep coming while nothing changes.
  int beats = 0;
  for (int i = 0; i < 3; ++i) {
    auto f = stream.frame(2s);
    ASSERT_TRUE(f);
    beats += isHeartbeat(*f);
  }
  EXPECT_EQ(beats, 3);

  struct Case {
    const char* query;
    const char* headers;
    std::vector<std::uint64_t> ids;
  };
  // A filled Last-Event-ID wins over `after`: header 3 with after=1 replays only event 4. An empty
  // header falls back to the query, and of two `after` values the first counts, so 2 and 0 replay
  // 3 and 4.
  const Case cases[] = {
      {"", "Last-Event-ID: 2\r\n", {3, 4}},
      {"?after=1", "Last-Event-ID: 3\r\n", {4}},
      {"?after=2", "Last-Event-ID: \r\n", {3, 4}},
      {"?after=2&after=0", "", {3, 4}},
  };
  for (const Case& c : cases) {
    EventClient resumed(http_->address(), c.query, c.headers);
    ASSERT_EQ(resumed.status(), 200);
    ASSERT_TRUE(isHeartbeat(resumed.frame().value_or("")));
    std::vector<std::string> replay;
    // Reads just as many frames as there are ids expected. A heartbeat in between would take up a
    // slot and be dropped by taskIds, so the replay must follow the first heartbeat directly.
    for (std::size_t i = 0; i < c.ids.size(); ++i) replay.push_back(resumed.frame().value_or(""));
    EXPECT_EQ(taskIds(replay), c.ids) << c.query << " " << c.headers;
  }

  // The last event is 4, so a client claiming to have seen 9 cannot be resumed. It is told to load
  // a snapshot and given 4 as the id to go on from.
  EventClient ahead(http_->address(), "?after=9");
  ASSERT_EQ(ahead.status(), 200);
  ASSERT_TRUE(isHeartbeat(ahead.frame().value_or("")));
  EXPECT_EQ(ahead.frame().value_or(""), "id: 4\nevent: snapshot.required\ndata: {\"eventId\":4}\n\n");
  EXPECT_FALSE(ahead.frame());
  EXPECT_TRUE(ahead.ended()) << "the answer ends after the snapshot request";
}

TEST_F(TaskEventsHTTP, TheGatesAndALogout) {
  Server* server = &makeServer("shared", std::string(kToken));
  serve(*server);

  // This request has no session either, yet it gets 403 and not 401, so the origin is checked
  // before the login.
  RawClient foreign(http_->address());
  foreign.send("GET /api/v1/task-events HTTP/1.1\r\nHost: " + http_->address() +
               "\r\nOrigin: http://192.0.2.1\r\n\r\n");
  auto refused = foreign.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_NE(refused->body.find("FORBIDDEN_ORIGIN"), std::string::npos);

  EventClient anonymous(http_->address());
  EXPECT_EQ(anonymous.status(), 401);

  // The session is opened on the server object directly; its id is all the cookie needs.
  auto opened = server->sessions().login("", kToken, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message();
  EventClient stream(http_->address(), "", "Cookie: velk_session=" + opened->id + "\r\n");
  ASSERT_EQ(stream.status(), 200);
  ASSERT_TRUE(isHeartbeat(stream.frame().value_or("")));

  server->sessions().logout(opened->id);
  // Any frame that still arrives after the logout is kept, so the test can show there was none.
  // The 3 s wait spans many 200 ms beats.
  std::vector<std::string> after;
  while (auto f = stream.frame(3s)) after.push_back(*f);
  EXPECT_TRUE(stream.ended()) << "the stream ends at its next heartbeat";
  EXPECT_TRUE(after.empty()) << "without a final event";
}

// A recorder that also keeps the write deadline set before each write.
class DeadlineRecorder : public http::ResponseRecorder {
 public:
  void setWriteDeadline(std::optional<SteadyClock::time_point> deadline) override {
    std::lock_guard lock(mu);
    // Stores the time left when the deadline is set, as the absolute time would mean nothing once
    // the stream is over. Clearing a deadline is not recorded, so the entries can be matched with
    // the writes.
    if (deadline) left.push_back(*deadline - SteadyClock::now());
  }
  Status write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    writes += 1;
    return http::ResponseRecorder::write(bytes);
  }
  // Guards left and writes, which the streaming thread changes while the test polls.
  std::mutex mu;
  std::vector<SteadyClock::duration> left;
  int writes = 0;
};

TEST_F(TaskEventsHTTP, EveryFrameIsWrittenUnderItsOwnDeadline) {
  Server& server = makeServer("deadline");
  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  auto r = http::Request::make("GET", "/api/v1/task-events", headers);
  ASSERT_TRUE(r);
  // No socket stands behind this request, so the peer address has to be set by hand.
  r->setRemoteAddr("127.0.0.1:50123");
  // The test keeps this handle so it can cancel the request's context later, as a client going
  // away would.
  Context request = Context().withCancel();
  r->setContext(request);
  DeadlineRecorder w;
  std::thread streaming([&] { server.ServeHTTP(*r, w); });
  // Waits at most 5 s for three writes. The lock is released before the sleep, otherwise it would
  // hold up the very writes being counted.
  for (auto until = SteadyClock::now() + 5s; SteadyClock::now() < until;) {
    {
      std::lock_guard lock(w.mu);
      if (w.writes >= 3) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The cancel must come before the join, because an open stream goes on sending heartbeats. After
  // the join the recorder has one user and is read without the lock.
  request.cancel();
  streaming.join();
  EXPECT_EQ(w.status(), 200);
  EXPECT_GE(w.flushes(), 3) << "each frame is flushed";
  ASSERT_GE(w.left.size(), 3u);
  EXPECT_EQ(w.left.size(), static_cast<std::size_t>(w.writes));
  // Some time passes between choosing the deadline and measuring it, so the value falls a little
  // short of 8 s and is checked as a range.
  for (SteadyClock::duration left : w.left) {
    EXPECT_GT(left, 7s);
    EXPECT_LE(left, 8s);
  }
}

TEST_F(TaskEventsHTTP, FiftyStreamsAndAShutdownThatEndsThem) {
  Server* server = &makeServer("many");
  serve(*server);
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int i = 0; i < 50; ++i) {
    streams.push_back(std::make_unique<EventClient>(http_->address(), "?after=0"));
    ASSERT_EQ(streams.back()->status(), 200) << i;
    // Reading the first heartbeat proves that each stream is being served before the task is
    // submitted.
    ASSERT_TRUE(isHeartbeat(streams.back()->frame().value_or(""))) << i;
  }
  submit(*server, "request-0050");
  // The streams are read one after another; frames for the later ones wait in their connections
  // meanwhile.
  for (auto& s : streams) {
    std::vector<std::string> frames = s->framesUntil("event: task.finished");
    EXPECT_EQ(taskIds(frames), (std::vector<std::uint64_t>{1, 2, 3, 4})) << "one save wakes every stream";
  }

  // The shutdown may take up to 4 s, so a bound of 2 s tells a prompt end from one that waited for
  // its deadline.
  const auto began = SteadyClock::now();
  Status shut = http_->server().shutdown(SteadyClock::now() + 4s);
  EXPECT_TRUE(shut) << shut.error().message();
  EXPECT_LT(SteadyClock::now() - began, 2s) << "open streams do not hold the shutdown";
  for (auto& s : streams) {
    // Reads off what was sent before the shutdown. After that either the closing chunk or a closed
    // connection counts as the end.
    while (s->frame(2s)) {
    }
    EXPECT_TRUE(s->ended() || s->raw().closedWithin(1s));
  }
}

}  // namespace
}  // namespace velk::workbench
