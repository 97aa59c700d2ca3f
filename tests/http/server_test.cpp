/*
 * Runs real servers on loopback ports and checks their answers, timing and shutdown through raw
 * sockets. A typical test wraps a handler in a TestServer, sends literal request text with a
 * RawClient and reads the reply under a time limit. Handlers run on other threads than the test,
 * so what they observe comes back in the answer or through promises, atomics and latches. Those
 * are declared before the server, because its destructor must stop it while they still exist.
 * Timing checks use the steady clock, with slack on the lower bound.
 */
#include "http/server.h"

#include <atomic>
#include <future>
#include <latch>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "raw_client.h"

namespace velk::http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::TestServer;

void hello(Request&, ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain");
  (void)w.write("hello");
}

// Builds a complete GET request. Text in extra must consist of whole header lines, each with its
// own CRLF, because the last CRLF added here is the blank line that ends the header.
std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) + "\r\n";
}

// HTTP/1.1 keeps the connection open unless told to close, HTTP/1.0 closes it unless told to keep
// it. A kept connection is proved by a second answer on the same socket, a closed one by the end
// of the stream.
TEST(ServerKeepAlive, ConnectionReuseFollowsVersionAndConnectionHeader) {
  struct Case {
    const char* request;
    bool keptOpen;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  TestServer ts(hello);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(c.request));
    auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "hello");
    EXPECT_EQ(first->header("Content-Length"), "5");
    if (c.keptOpen) {
      ASSERT_TRUE(client.send(get("/again")));
      auto second = client.read();
      ASSERT_TRUE(second);
      EXPECT_EQ(second->body, "hello");
    } else {
      EXPECT_EQ(first->header("Connection"), "close");
      EXPECT_TRUE(client.closedWithin(2s));
    }
  }
}

TEST(ServerKeepAlive, PipelinedRequestsAreAnsweredInOrder) {
  TestServer ts([](Request& r, ResponseWriter& w) { (void)w.write(r.path()); });
  RawClient client(ts.address());
  // All three requests are sent before an answer is read, so the server may receive them in one
  // piece and must keep what follows the first request for later.
  ASSERT_TRUE(client.send(get("/one") + get("/two") + get("/three")));
  for (const char* path : {"/one", "/two", "/three"}) {
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, path);
  }
}

TEST(ServerRequest, HandlerSeesTheRequestAsSent) {
  // A promise can be set once, so this handler must run for a single request.
  std::promise<std::string> seen;
  TestServer ts([&](Request& r, ResponseWriter& w) {
    // The lookup ignores case and gives one value for each header line. The text "second, third"
    // is not split at its comma, so the two lines sent make 2 values, not 3.
    auto values = r.headers().values("x-multi");
    std::string text = r.method() + "|" + r.target() + "|" + r.path() + "|" + r.rawPath() + "|" + r.rawQuery() + "|" +
                       r.queryValue("q") + "|" + r.host() + "|" + std::string(r.header("X-ONE")) + "|" +
                       std::to_string(values.size()) + "|" + (values.size() == 2 ? std::string(values[1]) : "");
    seen.set_value(text);
    EXPECT_TRUE(r.remoteAddr().starts_with("127.0.0.1:")) << r.remoteAddr();
    w.writeHeader(204);
  });
  RawClient client(ts.address());
  ASSERT_TRUE(
      client.send("PROPFIND /a%20b/c%2Fd+e?q=x+y%21&z HTTP/1.1\r\nHost: example:81\r\nx-one: 1\r\n"
                  "X-Multi: first\r\nx-multi: second, third\r\n\r\n"));
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_FALSE(res->has("Content-Length"));
  EXPECT_EQ(
      seen.get_future().get(),
      "PROPFIND|/a%20b/c%2Fd+e?q=x+y%21&z|/a b/c/d+e|/a%20b/c%2Fd+e|q=x+y%21&z|x y!|example:81|1|2|second, third");
}

TEST(ServerRequest, MalformedRequestsAreRefusedAndClosed) {
  struct Case {
    const char* request;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400},                            // HTTP/1.1 needs a Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},      // only one Host
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},              // bad escape
      {"GET nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 400},           // not a target form
      {"G@T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},                 // bad method token
      {"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n", 400},  // bad field name
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\n\r\n", 417},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
  };
  // Stays 0 through the whole table: each of these requests has to be refused before it reaches
  // the handler.
  std::atomic<int> handled{0};
  TestServer ts([&](Request&, ResponseWriter&) { ++handled; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(c.request));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->header("Connection"), "close");
    // After a request that cannot be parsed or framed, the server cannot tell where the next one
    // would start, so the connection must not be reused.
    EXPECT_TRUE(client.closedWithin(2s));
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST(ServerResponse, HeadAnswerCarriesHeadersOnly) {
  // An empty contentLength means that the field is absent. The flushed answer has none, because
  // its header leaves before the total size is known, while the declared 7 is sent as it stands
  // although the handler writes 5 bytes.
  struct Case {
    const char* path;
    const char* contentLength;
  } cases[] = {{"/small", "5"}, {"/flushed", ""}, {"/large", "40000"}, {"/declared", "7"}};
  TestServer ts([](Request& r, ResponseWriter& w) {
    if (r.path() == "/declared") w.header().set("Content-Length", "7");
    if (r.path() == "/large") {
      (void)w.write(std::string(40000, 'x'));
    } else {
      (void)w.write("hello");
    }
    if (r.path() == "/flushed") (void)w.flush();
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(ts.address());
    ASSERT_TRUE(client.send("HEAD " + std::string(c.path) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    // The client must be told that this answers a HEAD, or it would wait for the bytes that
    // Content-Length announces.
    auto head = client.read(5s, /*head=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), c.contentLength);
    // Any body bytes would be read as the start of the next answer.
    ASSERT_TRUE(client.send(get("/small")));
    auto next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "hello");
  }
}

TEST(ServerResponse, FramingFollowsWritesAndFlushes) {
  // A small answer gets its length from the server: 3 writes of 10 bytes give 30. A flush or 50000
  // bytes of output send the header before the handler is done, so the body is chunked, unless the
  // handler declared the length itself.
  struct Case {
    const char* name;
    std::size_t writeSize;
    int writes;
    bool flushEach;
    const char* contentLength;  // "" when chunked
  } cases[] = {
      {"small", 10, 3, false, "30"}, {"empty", 0, 0, false, "0"},     {"large", 10000, 5, false, ""},
      {"flushed", 10, 3, true, ""},  {"declared", 10, 3, true, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer ts([&](Request&, ResponseWriter& w) {
      if (std::string_view(c.name) == "declared") w.header().set("Content-Length", "30");
      for (int i = 0; i < c.writes; ++i) {
        // Each write repeats its own letter (a, b, c and so on), so a lost, doubled or misplaced
        // piece shows when the bodies are compared.
        EXPECT_TRUE(w.write(std::string(c.writeSize, static_cast<char>('a' + i))).has_value());
        if (c.flushEach) {
          EXPECT_TRUE(w.flush().has_value());
        }
      }
    });
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(get("/")));
    auto res = client.read();
    ASSERT_TRUE(res);
    std::string expected;
    for (int i = 0; i < c.writes; ++i) expected += std::string(c.writeSize, static_cast<char>('a' + i));
    EXPECT_EQ(res->body, expected);
    EXPECT_EQ(res->header("Content-Length"), c.contentLength);
    EXPECT_EQ(res->chunked, std::string_view(c.contentLength).empty());
    // Still reusable after the answer.
    ASSERT_TRUE(client.send(get("/")));
    EXPECT_TRUE(client.read());
  }
}

TEST(ServerResponse, FlushDeliversEachPartWhileTheHandlerRuns) {
  // Ties the handler to the client's progress: the second event is written only after the client
  // has seen the first. A server that held back flushed data would leave the client without it
  // until the 3 s limit.
  std::latch firstSeen(1);
  TestServer ts([&](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write("data: one\n\n");
    EXPECT_TRUE(w.flush());
    firstSeen.wait();  // the client must get the first event before the handler goes on
    (void)w.write("data: two\n\n");
    EXPECT_TRUE(w.flush());
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/events")));
  auto head = client.readUntil("data: one\n\n", 3s);
  ASSERT_TRUE(head) << "the flushed event did not arrive while the handler waited";
  EXPECT_NE(head->find("Transfer-Encoding: chunked"), std::string::npos);
  firstSeen.count_down();
  // The marker is the zero chunk that ends a chunked body, so the text before it holds all that
  // the handler wrote after the latch.
  auto rest = client.readUntil("0\r\n\r\n", 3s);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("data: two\n\n"), std::string::npos);
}

TEST(ServerResponse, NoBodyStatusesRefuseWrites) {
  std::promise<bool> refused;
  TestServer ts([&](Request& r, ResponseWriter& w) {
    // The second request, for /, leaves here, because setting the promise again would throw.
    if (r.path() != "/304") return;
    w.header().set("Content-Length", "5");
    w.writeHeader(304);
    auto s = w.write("hello");
    refused.set_value(!s && isError(s.error(), errBodyNotAllowed));
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/304")));
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 304);
  EXPECT_TRUE(refused.get_future().get());
  // If any byte of the refused body had been sent, it would be read as the start of this answer.
  ASSERT_TRUE(client.send(get("/")));
  EXPECT_TRUE(client.read());
}

TEST(ServerResponse, HeaderValuesCannotStartNewFields) {
  TestServer ts([](Request&, ResponseWriter& w) {
    w.header().set("X-Name", "a\r\nSet-Cookie: evil=1");
    w.writeHeader(200);
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/")));
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has("Set-Cookie"));
  // CR and LF are each replaced by a space, which gives the two spaces here and leaves the rest of
  // the text inside the one field.
  EXPECT_EQ(res->header("X-Name"), "a  Set-Cookie: evil=1");
}

TEST(ServerBody, BodiesOfEveryFramingReachTheHandler) {
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello world"},
      {"chunked",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
      {"none", "POST / HTTP/1.1\r\nHost: a\r\n\r\n"},
  };
  TestServer ts([](Request& r, ResponseWriter& w) {
    // Reading to the end takes in the closing zero chunk as well, so the next request on the
    // connection starts at the right byte. A request without any framing has an empty body and
    // does not wait for one.
    auto body = r.body().readAll(1 << 20);
    ASSERT_TRUE(body);
    (void)w.write("[" + *body + "]");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(c.request));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::string_view(c.name) == "none" ? "[]" : "[hello world]");
    ASSERT_TRUE(client.send(get("/")));
    EXPECT_TRUE(client.read());
  }
}

TEST(ServerBody, UnreadBodyIsSkippedOrTheConnectionClosed) {
  TestServer ts(hello);
  {
    RawClient client(ts.address());
    // The body and the next request go out together, so the server has to skip exactly 4 bytes.
    // One too few or too many would spoil the second request line.
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd" + get("/")));
    ASSERT_TRUE(client.read());
    auto next = client.read();
    ASSERT_TRUE(next) << "a small unread body must not break the next request";
    EXPECT_EQ(next->body, "hello");
  }
  {
    RawClient client(ts.address());
    // 100000000 bytes are announced and 4 are sent. Waiting for the rest to reuse the connection
    // would not pay, so the answer has to announce the close.
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100000000\r\n\r\nabcd"));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->header("Connection"), "close");
  }
}

TEST(ServerBody, LimitFailsPastTheLimitAndClosesTheConnection) {
  // The limit is 10: a body of 10 bytes passes and keeps the connection, one of 11 fails. Bytes
  // past the limit stay unread, and so the connection is closed along with the 413.
  struct Case {
    std::size_t size;
    bool ok;
  } cases[] = {{10, true}, {11, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::promise<bool> tooLarge;
    TestServer ts([&](Request& r, ResponseWriter& w) {
      auto body = r.body().readAll(10);
      tooLarge.set_value(!body && isError(body.error(), errBodyTooLarge));
      w.writeHeader(body ? 200 : 413);
    });
    RawClient client(ts.address());
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n" +
                            std::string(c.size, 'x')));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(tooLarge.get_future().get(), !c.ok);
    EXPECT_EQ(res->status, c.ok ? 200 : 413);
    EXPECT_EQ(res->header("Connection") == "close", !c.ok);
  }
}

TEST(ServerBody, ContinueIsSentWhenTheHandlerFirstReads) {
  // Atomic because the test thread changes it between the two clients while the server's threads
  // are running.
  std::atomic<bool> readBody{true};
  TestServer ts([&](Request& r, ResponseWriter& w) {
    if (!readBody) {
      w.writeHeader(403);
      return;
    }
    auto body = r.body().readAll(1024);
    (void)w.write(body ? *body : "error");
  });
  {
    RawClient client(ts.address());
    ASSERT_TRUE(client.send("PUT /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // Taken with readUntil() because read() skips interim answers. The client holds back its 4
    // bytes until this arrives, so a server that waited for the body first would get stuck.
    auto interim = client.readUntil("\r\n\r\n", 3s);
    ASSERT_TRUE(interim);
    EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.send("data"));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "data");
  }
  readBody = false;
  {
    // A handler that answers without reading gets no 100, and the body never sent cannot be skipped.
    RawClient client(ts.address());
    ASSERT_TRUE(client.send("PUT /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(client.closedWithin(2s));
  }
}

TEST(ServerDeadlines, HalfSentHeaderIsClosedAtTheHeaderDeadline) {
  ServerOptions options;
  options.readHeaderTimeout = 300ms;
  TestServer ts(hello, options);
  RawClient client(ts.address());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHo"));
  EXPECT_TRUE(client.closedWithin(3s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The bound is below the 300 ms set, because the server's time may begin at the connection, a
  // little before start is taken.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 2s);
}

TEST(ServerDeadlines, HeaderDeadlineCoversTheWholeHeaderNotEachRead) {
  ServerOptions options;
  options.readHeaderTimeout = 600ms;
  TestServer ts(hello, options);
  {
    // Trickling bytes do not extend it.
    RawClient client(ts.address());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n"));
    bool closed = false;
    for (int i = 0; i < 30 && !closed; ++i) {
      // A failed send also shows that the server has closed. Each round waits up to 100 ms, so a
      // 600 ms deadline ends this after about 6 rounds. If every read restarted the deadline, all
      // 30 rounds would pass, about 3 s, without a close.
      closed = !client.send("X-Slow: 1\r\n") || client.closedWithin(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  {
    // A header split over a pause within the deadline is served.
    RawClient client(ts.address());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHo"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(client.send("st: a\r\n\r\n"));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

TEST(ServerDeadlines, IdleKeptAliveConnectionIsClosedAfterTheIdleTime) {
  ServerOptions options;
  options.idleTimeout = 300ms;
  // Longer than the 3 s the client waits below, so a close within that time comes from the idle
  // limit and not from the header deadline.
  options.readHeaderTimeout = 5s;
  TestServer ts(hello, options);
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/")));
  // The whole answer is read before the clock starts, since the idle time begins when the server
  // is done with the request.
  ASSERT_TRUE(client.read());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.closedWithin(3s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 2s);
}

TEST(ServerDeadlines, HeadersOverTheLimitAreRefused) {
  ServerOptions options;
  options.maxHeaderBytes = 4096;
  TestServer ts(hello, options);
  struct Case {
    std::size_t fieldSize;
    int status;
  } cases[] = {{3000, 200}, {5000, 431}, {200000, 431}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fieldSize);
    RawClient client(ts.address());
    // The result is ignored because the server may refuse and close while a large header is still
    // being sent. What counts is that the 431 can still be read afterwards.
    client.send(get("/", "X-Big: " + std::string(c.fieldSize, 'b') + "\r\n"));
    auto res = client.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 431) {
      EXPECT_TRUE(client.closedWithin(2s));
    }
  }
}

TEST(ServerResponse, WriteFailuresReachTheHandler) {
  struct Case {
    const char* name;
    bool clientCloses;
    const ErrorTag* tag;
  } cases[] = {
      {"client does not read, write deadline passes", false, &errNetworkTimeout},
      {"client went away", true, &errNetwork},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::pair<Status, bool>> result;
    TestServer ts([&](Request& r, ResponseWriter& w) {
      // Returns as soon as the context ends, so the client's departure has been noticed before the
      // first write, well within the 2 s.
      if (c.clientCloses) r.context().waitFor(2s);
      w.setWriteDeadline(SteadyClock::now() + 300ms);
      // Up to 512 blocks of 1 MiB are far more than the socket buffers take, so with a client that
      // does not read, a write must block until the 300 ms deadline passes. The loop stops at the
      // first failure and s keeps its error.
      std::string block(1 << 20, 'x');
      Status s;
      for (int i = 0; i < 512 && s; ++i) s = w.write(block);
      // Once failed, writes keep failing.
      EXPECT_FALSE(w.write("more"));
      // A write that failed must also have ended the request's context, so a handler that watches
      // just the context learns of it too.
      result.set_value({s, r.context().done()});
    });
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(get("/")));
    if (c.clientCloses) client.close();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [s, contextEnded] = future.get();
    ASSERT_FALSE(s);
    EXPECT_TRUE(isError(s.error(), *c.tag)) << s.error().message();
    EXPECT_TRUE(contextEnded);
  }
}

TEST(ServerDeadlines, ReadDeadlineEndsAStalledUploadAndCanBeMoved) {
  std::promise<std::string> outcome;
  TestServer ts([&](Request& r, ResponseWriter& w) {
    char buf[64];
    std::string got;
    for (;;) {
      w.setReadDeadline(SteadyClock::now() + 300ms);  // moved after every read that made progress
      auto n = r.body().read(buf);
      if (!n) {
        // The bytes received so far are reported with the reason for the end, so the test sees
        // both that earlier reads succeeded and that the last one timed out.
        outcome.set_value(got + (isError(n.error(), errNetworkTimeout) ? "|timeout" : "|other"));
        return;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    outcome.set_value(got + "|end");
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
  // The four pauses add up to 600 ms, twice the deadline, so all 8 bytes arrive only if moving it
  // takes effect. Then nothing more is sent of the 100 bytes announced, and the last deadline
  // passes.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(150ms);  // each pause is shorter than the deadline
    ASSERT_TRUE(client.send("ab"));
  }
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), "abababab|timeout");
}

TEST(ServerContext, RequestContextEndsWhenTheClientGoesAway) {
  struct Case {
    const char* name;
    std::string request;
    bool halfClose;
  } cases[] = {
      {"closed", get("/"), false},
      {"half-closed", get("/"), true},
      {"after body", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> cancelled;
    std::latch started(1);
    TestServer ts([&](Request& r, ResponseWriter&) {
      (void)r.body().readAll(100);
      // Counted after the body has been read, so the client leaves while the handler is waiting on
      // its context and no longer on the body.
      started.count_down();
      bool ended = r.context().waitFor(5s);
      // The end must carry errCancelled; a wait that merely ran out of time gives false in ended
      // and fails the test.
      cancelled.set_value(ended && r.context().err() && isError(*r.context().err(), errCancelled));
    });
    RawClient client(ts.address());
    ASSERT_TRUE(client.send(c.request));
    started.wait();
    if (c.halfClose) {
      // Ends just the sending side. With no further request waiting, the server takes this for a
      // client that has gone away, the same as a full close.
      client.shutdownWrite();
    } else {
      client.close();
    }
    auto future = cancelled.get_future();
    ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(future.get());
  }
}

TEST(ServerContext, PipelinedClientStaysAndItsContextRuns) {
  std::atomic<bool> cancelledEarly{false};
  TestServer ts([&](Request& r, ResponseWriter& w) {
    // waitFor() gives true when the context ended and false when the time passed. False is wanted
    // here: the end of the client's stream lies behind the unread /next request, so it does not
    // count as leaving.
    if (r.path() == "/slow") cancelledEarly = r.context().waitFor(300ms);
    (void)w.write(r.path());
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/slow") + get("/next")));
  client.shutdownWrite();
  auto first = client.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "/slow");
  EXPECT_FALSE(cancelledEarly.load());
}

TEST(ServerShutdown, GracefulShutdownWaitsForTheActiveRequest) {
  std::latch started(1);
  TestServer ts([&](Request& r, ResponseWriter& w) {
    started.count_down();
    std::this_thread::sleep_for(400ms);
    // A graceful shutdown lets the running request finish, so its own context must not end, even
    // though shutdown() is already waiting.
    EXPECT_FALSE(r.context().done());
    (void)w.write("finished");
  });
  // This connection carries the request that is running during the shutdown; busy and fresh
  // connect but send nothing.
  RawClient idle(ts.address());
  ASSERT_TRUE(idle.send(get("/")));
  std::this_thread::sleep_for(10ms);
  RawClient busy(ts.address());
  // The first client's request is running; open a second, idle connection.
  started.wait();
  RawClient fresh(ts.address());
  ASSERT_TRUE(busy.connected() && fresh.connected());
  auto begin = std::chrono::steady_clock::now();
  Status s = ts.server().shutdown(SteadyClock::now() + 3s);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  // The handler sleeps 400 ms and has just started, so a much shorter shutdown would mean that it
  // did not wait.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  auto res = idle.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "finished");
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(fresh.closedWithin(1s)) << "idle connections are closed by the shutdown";
  auto served = ts.served();
  ASSERT_TRUE(served);
  // After a shutdown serve() returns an error, errServerClosed, rather than success, so callers
  // have to tell it from a real failure.
  ASSERT_FALSE(*served);
  EXPECT_TRUE(isError(served->error(), errServerClosed));
  RawClient late(ts.address());
  // Which step fails does not matter, as long as no answer comes back.
  EXPECT_FALSE(late.connected() && late.send(get("/")) && late.read(1s));
}

TEST(ServerShutdown, StreamWatchingShutdownContextEndsAtOnce) {
  std::latch started(1);
  TestServer ts([&](Request& r, ResponseWriter& w) {
    (void)w.write("data: hello\n\n");
    (void)w.flush();
    started.count_down();
    // This context ends when the shutdown begins, while the request's own context runs on. A
    // stream that watches it can finish by itself, here long before its 10 s are over.
    r.shutdownContext().waitFor(10s);
  });
  RawClient client(ts.address());
  ASSERT_TRUE(client.send(get("/events")));
  started.wait();
  auto begin = std::chrono::steady_clock::now();
  Status s = ts.server().shutdown(SteadyClock::now() + 4s);
  EXPECT_TRUE(s);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  // Reading succeeds after the shutdown because the handler returned normally, so the chunked body
  // was properly ended and its bytes wait in the client's socket.
  auto res = client.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "data: hello\n\n");
}

TEST(ServerShutdown, CloseAfterTheDeadlineEndsHandlersThatIgnoredTheShutdown) {
  std::atomic<int> started{0};
  std::promise<bool> waiterCancelled;
  std::promise<bool> readerFailed;
  TestServer ts([&](Request& r, ResponseWriter&) {
    ++started;
    if (r.path() == "/wait") {
      // Ignores the shutdown, ends only with its own context.
      waiterCancelled.set_value(r.context().waitFor(20s));
    } else {
      // Blocked in a body read that never completes.
      auto body = r.body().readAll(1000);
      readerFailed.set_value(!body);
    }
  });
  RawClient waiter(ts.address());
  RawClient reader(ts.address());
  ASSERT_TRUE(waiter.send(get("/wait")));
  ASSERT_TRUE(reader.send("POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nab"));
  // Both handlers must be running before the shutdown, else it could finish early. The wait is
  // limited to 200 rounds of 5 ms, about 1 s.
  for (int i = 0; i < 200 && started < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(started.load(), 2);

  auto begin = std::chrono::steady_clock::now();
  // Neither handler watches the shutdown context, so this gives up at its deadline with
  // errDeadlineExceeded. It is left to close() to end the handlers.
  Status s = ts.server().shutdown(SteadyClock::now() + 300ms);
  ASSERT_FALSE(s);
  EXPECT_TRUE(isError(s.error(), errDeadlineExceeded));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);

  begin = std::chrono::steady_clock::now();
  ts.server().close();
  // The waiting handler would otherwise last 20 s and the blocked read has no end of its own, so a
  // quick return shows that close() broke off both.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  auto w = waiterCancelled.get_future();
  auto rd = readerFailed.get_future();
  ASSERT_EQ(w.wait_for(1s), std::future_status::ready);
  ASSERT_EQ(rd.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(w.get());
  EXPECT_TRUE(rd.get());
  EXPECT_TRUE(waiter.closedWithin(1s));
}

TEST(ServerListen, AddressesAreBoundAndReported) {
  // Port 0 asks for a free port, and the reported address must show the one chosen, not 0. An IPv6
  // address needs brackets to set its own colons apart from the port. A missing port, one above
  // 65535 and a service name are refused.
  struct Case {
    const char* address;
    const char* prefix;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1:"}, {"localhost:0", "127.0.0.1:"}, {"[::1]:0", "[::1]:"},
      {"127.0.0.1", nullptr},        {"127.0.0.1:99999", nullptr},  {"127.0.0.1:http", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server server(hello);
    Status s = server.listen(c.address);
    if (c.prefix == nullptr) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(server.address().starts_with(c.prefix)) << server.address();
    EXPECT_NE(server.address(), std::string(c.prefix) + "0");
  }
}

TEST(ServerListen, PortInUseIsReportedWithTheSystemText) {
  TestServer ts(hello);
  Server second(hello);
  Status s = second.listen(ts.address());
  ASSERT_FALSE(s);
  // The message must name both the failed step and the address, so whoever reads it can tell which
  // port is taken.
  EXPECT_NE(s.error().message().find("bind"), std::string::npos) << s.error().message();
  EXPECT_NE(s.error().message().find(ts.address()), std::string::npos) << s.error().message();
}

TEST(ServerAccept, RunningOutOfDescriptorsIsRetriedNotFatal) {
  TestServer ts(hello);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 256 also keeps
  // the number of descriptors to fill small.
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Use up every descriptor but one, which the client takes: the server's accept then fails.
  std::vector<int> filler;
  // Client and server share this process and so its descriptor table. Copies of descriptor 0 are
  // made until none is free.
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  auto client = std::make_unique<RawClient>(ts.address());
  // The kernel completes the connection from the listen queue, so the client is connected although
  // the server has no descriptor to accept it with.
  ASSERT_TRUE(client->connected());
  ASSERT_TRUE(client->send(get("/")));
  // Gives the server time to run into the failing accept before descriptors become free.
  std::this_thread::sleep_for(100ms);
  for (int fd : filler) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  auto res = client->read(3s);
  ASSERT_TRUE(res) << "the connection must be accepted once descriptors are free again";
  EXPECT_EQ(res->body, "hello");
  // An empty result after the short wait means that serve() is still running.
  EXPECT_FALSE(ts.served(10ms)) << "serve() must not end on a temporary accept failure";
}

TEST(ServerLimits, FieldsUpToTheHeaderLimitAreServedAndNoInputEndsTheServer) {
  // Answers the size of the longest header name or value and the body it read
  // (the trailer is not part of the header: "Transfer-Encoding" is the longest).
  TestServer ts([](Request& r, ResponseWriter& w) {
    std::size_t longest = 0;
    for (const auto& [name, value] : r.headers().fields()) longest = std::max({longest, name.size(), value.size()});
    std::string body = "-";
    if (r.path() == "/read") {
      // The trailer is read as part of the body, so one past the limit makes this read fail. The
      // handler still answers, with "17 failed", and the connection is closed afterwards.
      auto read = r.body().readAll(1 << 20);
      body = read ? *read : "failed";
    }
    (void)w.write(std::to_string(longest) + " " + body);
  });
  constexpr std::size_t k64 = 64 * 1024;
  // 1048576 - 200 = 1048376, which leaves 200 bytes for the request line and the other fields.
  constexpr std::size_t nearLimit = (1 << 20) - 200;  // the whole header stays within 1 MiB
  // Sends the body abc in one chunk, then the trailer. The trailer is given without its CRLF,
  // since the text added here ends that line and then the message.
  auto chunked = [](std::string_view path, const std::string& trailer) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" +
           trailer + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: the connection ends without an answer
    std::string body;
    bool keepsConnection;
  };
  const Case cases[] = {
      {"64 KiB value", get("/", "X-Big: " + std::string(k64, 'v') + "\r\n"), 200, std::to_string(k64) + " -", true},
      {"64 KiB name", get("/", std::string(k64, 'n') + ": v\r\n"), 200, std::to_string(k64) + " -", true},
      {"value near the limit", get("/", "X-Big: " + std::string(nearLimit, 'v') + "\r\n"), 200,
       std::to_string(nearLimit) + " -", true},
      {"value past the limit", get("/", "X-Big: " + std::string(1 << 20, 'v') + "\r\n"), 431, "", false},
      {"64 KiB trailer, body read", chunked("/read", "X-T: " + std::string(k64, 't')), 200, "17 abc", true},
      {"64 KiB trailer, body unread", chunked("/", "X-T: " + std::string(k64, 't')), 200, "17 -", true},
      {"trailer near the limit, body read", chunked("/read", "X-T: " + std::string(nearLimit, 't')), 200, "17 abc",
       true},
      {"trailer near the limit, body unread", chunked("/", std::string(nearLimit, 't') + ": t"), 200, "17 -", true},
      {"trailer past the limit", chunked("/read", "X-T: " + std::string(3 << 20, 't')), 200, "17 failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      RawClient client(ts.address());
      (void)client.send(c.request);  // may be cut short when the server refuses
      auto res = client.read();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(res->body, c.body);
      }
      if (c.keepsConnection) {
        ASSERT_TRUE(client.send(get("/")));
        auto next = client.read();
        ASSERT_TRUE(next) << "the connection carries the next request";
        // The longest text in this request is "Host" or its value "test", both of 4 characters,
        // and the path is not /read, so the body part stays "-".
        EXPECT_EQ(next->body, "4 -");
      } else {
        EXPECT_TRUE(client.closedWithin(2s));
      }
    }
    // A new connection after each case shows that the input before it harmed at most its own
    // connection.
    RawClient after(ts.address());
    ASSERT_TRUE(after.send(get("/")));
    auto res = after.read();
    ASSERT_TRUE(res) << "the server still answers";
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_FALSE(ts.served(10ms));
}

TEST(ServerShutdown, HalfSentHeaderIsIdleAndClosedAtOnce) {
  TestServer ts(hello);
  RawClient half(ts.address());
  ASSERT_TRUE(half.send("GET / HTTP/1.1\r\nHost: a\r\nX-Par"));
  RawClient kept(ts.address());
  ASSERT_TRUE(kept.send(get("/")));
  ASSERT_TRUE(kept.read());
  ASSERT_TRUE(kept.send("GET / HT"));  // the next request begun on a kept-alive connection
  // Lets the server read the partial headers first, so that the shutdown meets connections with a
  // request begun but not handed to a handler.
  std::this_thread::sleep_for(100ms);
  auto begin = std::chrono::steady_clock::now();
  Status s = ts.server().shutdown(SteadyClock::now() + 2s);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  // No handler is running, so there is nothing to wait for: finishing well before the 2 s deadline
  // shows that half a header does not count as an active request.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_TRUE(half.closedWithin(1s));
  EXPECT_TRUE(kept.closedWithin(1s));
}

// Address space of this process, from the kernel's own count.
std::size_t addressSpace() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // "VmSize:" has 7 characters. stoull skips the blanks after it and stops before the unit, and
    // the kernel counts in units of 1024 bytes.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// In a child process: with room for only a few thread stacks, connections
// beyond them are refused; once their clients have left, new ones are
// served again. Exit status 0 when they are, else the failing step.
int threadStartsFailAndRecover() {
  mallopt(M_ARENA_MAX, 1);  // threads share one heap: only stacks take address space
  TestServer ts(hello);
  {
    RawClient warm(ts.address());
    // One full request before the measurement, so that what is set up on first use is already
    // counted in the address space and does not eat into the room left below.
    if (!warm.send(get("/")) || !warm.read()) return 2;
  }
  rlimit limit{};
  // Leaves 48 MiB; if a thread's stack took 8 MiB, that would be room for 6 at most. The hard
  // limit is lowered too and an unprivileged process cannot raise it again, one reason for using a
  // child process.
  limit.rlim_cur = limit.rlim_max = addressSpace() + (48 << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  std::vector<std::unique_ptr<RawClient>> held;
  bool refused = false;
  while (held.size() < 64 && !refused) {
    auto client = std::make_unique<RawClient>(ts.address());
    // The kernel may complete the connection even if no thread can be started for it, so the
    // refusal shows as a failed send or a missing answer.
    refused = !client->send(get("/")) || !client->read(2s);
    // Served clients are kept open so that their threads keep their stacks and the room runs out.
    if (!refused) held.push_back(std::move(client));
  }
  if (!refused) return 4;  // the limit never bit
  // Closing the clients lets their threads end, which frees the stacks once the server has joined
  // them.
  held.clear();
  // The threads end in their own time, so up to 20 tries are made with a pause before each; one
  // answer is enough.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(50ms);
    RawClient client(ts.address());
    if (client.send(get("/")) && client.read(1s)) return 0;
  }
  return 1;
}

TEST(ServerAccept, ThreadsAreReapedAfterAFailedThreadStart) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves at once, without the exit handlers and output buffers copied from the parent, so
  // the child does not go on with the test run or print buffered text twice.
  if (child == 0) ::_exit(threadStartsFailAndRecover());
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && done == 0; ++i) {
    // WNOHANG keeps a stuck child from blocking the test run: 600 rounds of 50 ms give it about 30
    // s.
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  // The child is killed and then waited for, so that neither a running process nor a zombie is
  // left behind.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not finish";
  }
  // The exit status has a meaning only after a normal exit. An exception from a thread start that
  // nothing catches, for instance, would end the child with SIGABRT and is reported here.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused for good after the clients left; 2-4: set-up";
}

}  // namespace
}  // namespace velk::http
