/*
 * Checks a handler that answers HTTP requests from an in-memory table of files, and the HTTP date
 * functions. The direct tests build a request, pass it to the handler and read status, headers and
 * body back from a recorder, with no socket involved. Two further tests put the handler behind a
 * running server and speak raw HTTP to it, which shows what really crosses the connection. The
 * cases share one small table and one modification time, so the expected tags, ranges and dates
 * all refer to the same data.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include "http/recorder.h"
#include "raw_client.h"

namespace velk::http {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Names work with or without a leading slash. An empty content type leaves the choice to the
// extension, so .svg gives image/svg+xml and .bin gives application/octet-stream. Each byte of
// app.js is its own offset as a digit, so bytes 5-9 read 56789. other.js has the same ten bytes
// plus one more, which must be enough to change its tag.
const StaticFile kFiles[] = {
    {"app.js", "0123456789", "text/javascript; charset=utf-8"},
    {"/assets/logo.svg", "<svg/>", ""},
    {"assets/data.bin", "", ""},
    {"other.js", "0123456789X", ""},
};

// 2026-03-01T08:15:30Z, plus a fraction that Last-Modified drops.
const SystemClock::time_point kModified = SystemClock::from_time_t(1772352930) + 400ms;
const char* kModifiedText = "Sun, 01 Mar 2026 08:15:30 GMT";

// Runs one request through the handler and returns what was recorded. The target is passed as a
// client would send it, so percent escapes and dot segments are still in it when the request is
// made.
ResponseRecorder serve(const StaticFiles& files, std::string method, std::string target, Headers headers = {}) {
  auto request = Request::make(std::move(method), target, std::move(headers));
  EXPECT_TRUE(request);
  ResponseRecorder rec;
  files.serve(*request, rec);
  return rec;
}

// The tag is copied into a string because the recorder it comes from is gone at the end of the
// statement.
std::string etagOf(const StaticFiles& files, const char* path) {
  return std::string(serve(files, "GET", path).sentHeaders().get("ETag"));
}

// Dot segments cannot climb above the root, so /../../app.js is /app.js, while /../../etc/passwd
// ends as a name the table lacks. %6C is the letter l, so the escaped logo path finds the same
// file. A trailing slash is significant: /app.js/ is 404 although /app.js exists.
TEST(StaticFiles, PathsAreCleanedAndFoldersNotServed) {
  struct Case {
    const char* target;
    int status;
    const char* contentType;
  } cases[] = {
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/../app.js", 200, "text/javascript; charset=utf-8"},
      {"//app.js", 200, "text/javascript; charset=utf-8"},
      {"/../../app.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/logo.svg", 200, "image/svg+xml"},
      {"/assets/%6Cogo.svg", 200, "image/svg+xml"},
      {"/assets/data.bin", 200, "application/octet-stream"},
      {"/assets", 404, "text/plain; charset=utf-8"},
      {"/assets/", 404, "text/plain; charset=utf-8"},
      {"/app.js/", 404, "text/plain; charset=utf-8"},
      {"/", 404, "text/plain; charset=utf-8"},
      {"/missing.js", 404, "text/plain; charset=utf-8"},
      {"/../../etc/passwd", 404, "text/plain; charset=utf-8"},
  };
  StaticFiles files(kFiles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto rec = serve(files, "GET", c.target);
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(rec.sentHeaders().get("Content-Type"), c.contentType);
    if (c.status == 404) {
      EXPECT_FALSE(rec.sentHeaders().has("ETag"));
    }
  }
}

TEST(StaticFiles, EntityTagsAreStrongAndFollowTheBytes) {
  StaticFiles files(kFiles);
  std::string app = etagOf(files, "/app.js");
  // Stopping here on a short tag keeps front and back from running on an empty string. A tag that
  // opens with a quote has no W/ prefix, which makes it a strong one.
  ASSERT_GE(app.size(), 10u);
  EXPECT_EQ(app.front(), '"');
  EXPECT_EQ(app.back(), '"');
  EXPECT_NE(app, etagOf(files, "/other.js"));
  // Another name in another table with the same bytes must give the same tag, so neither the name
  // nor the table may enter into it.
  const StaticFile same[] = {{"copy.js", "0123456789", ""}};
  EXPECT_EQ(app, etagOf(StaticFiles(same), "/copy.js"));
  auto rec = serve(files, "GET", "/app.js");
  EXPECT_EQ(rec.body(), "0123456789");
  EXPECT_EQ(rec.sentHeaders().get("Content-Length"), "10");
  // This table was built without a modification time, so there is no date to send.
  EXPECT_FALSE(rec.sentHeaders().has("Last-Modified"));
  StaticFiles dated(kFiles, kModified);
  EXPECT_EQ(serve(dated, "GET", "/app.js").sentHeaders().get("Last-Modified"), kModifiedText);
}

TEST(StaticFiles, ByteRanges) {
  // One satisfiable range gives 206, with its end cut to the file: 8-20 of ten bytes becomes 8-9,
  // and a suffix of 20 becomes 0-9. Unsatisfiable parts of a list are dropped, so 0-1,20-30 is
  // still a single range, but two satisfiable ones fall back to the whole file with 200. Malformed
  // values and unknown units get 416, just like ranges past the end.
  struct Case {
    const char* range;
    int status;
    // Empty where the response is to have no Content-Range, as for the 200 case.
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=0-4", 206, "bytes 0-4/10", "01234"},    {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},       {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=8-20", 206, "bytes 8-9/10", "89"},      {"bytes= 2-2 ", 206, "bytes 2-2/10", "2"},
      {"bytes=0-1,20-30", 206, "bytes 0-1/10", "01"}, {"bytes=0-1,4-5", 200, "", "0123456789"},
      {"bytes=10-", 416, "bytes */10", nullptr},      {"bytes=10-20,30-", 416, "bytes */10", nullptr},
      {"bytes=-0", 416, "bytes */10", nullptr},       {"bytes=5-2", 416, "bytes */10", nullptr},
      {"bytes=abc", 416, "bytes */10", nullptr},      {"bytes=+1-2", 416, "bytes */10", nullptr},
      {"items=0-1", 416, "bytes */10", nullptr},
  };
  StaticFiles files(kFiles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Headers h;
    h.set("Range", c.range);
    auto rec = serve(files, "GET", "/app.js", h);
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(rec.sentHeaders().get("Content-Range"), c.contentRange);
    // The 416 rows have a null body, which leaves the text of the error unchecked.
    if (c.body != nullptr) {
      EXPECT_EQ(rec.body(), c.body);
      EXPECT_EQ(rec.sentHeaders().get("Content-Length"), std::to_string(std::string_view(c.body).size()));
    }
  }
  // Ranges apply to GET and HEAD only.
  Headers h;
  h.set("Range", "bytes=0-1");
  EXPECT_EQ(serve(files, "POST", "/app.js", h).status(), 200);
}

TEST(StaticFiles, ConditionalRequests) {
  // If-None-Match compares weakly, so W/ before the tag still matches, while If-Match and If-Range
  // need a strong match. A matching If-None-Match is 304 for GET and HEAD but 412 for POST. A date
  // in If-Range must equal the modification time: one second later already gives the full file.
  struct Case {
    const char* method;
    std::vector<std::pair<const char*, const char*>> headers;  // "{etag}" stands for the file's tag
    int status;
  } cases[] = {
      {"GET", {{"If-None-Match", "{etag}"}}, 304},
      {"HEAD", {{"If-None-Match", "{etag}"}}, 304},
      {"GET", {{"If-None-Match", "W/{etag}"}}, 304},
      {"GET", {{"If-None-Match", "\"old\", {etag}"}}, 304},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", "\"old\""}}, 200},
      {"POST", {{"If-None-Match", "{etag}"}}, 412},
      {"GET", {{"If-Modified-Since", "Sun, 01 Mar 2026 08:15:30 GMT"}}, 304},
      {"GET", {{"If-Modified-Since", "Sun, 01 Mar 2026 09:00:00 GMT"}}, 304},
      {"GET", {{"If-Modified-Since", "Sun, 01 Mar 2026 08:15:29 GMT"}}, 200},
      {"GET", {{"If-Modified-Since", "not a date"}}, 200},
      // If-None-Match wins over If-Modified-Since.
      {"GET", {{"If-None-Match", "\"old\""}, {"If-Modified-Since", "Sun, 01 Mar 2026 09:00:00 GMT"}}, 200},
      {"GET", {{"If-Match", "{etag}"}}, 200},
      {"GET", {{"If-Match", "W/{etag}"}}, 412},
      {"GET", {{"If-Match", "\"old\""}}, 412},
      {"GET", {{"If-Unmodified-Since", "Sun, 01 Mar 2026 08:00:00 GMT"}}, 412},
      {"GET", {{"If-Unmodified-Since", "Sun, 01 Mar 2026 08:15:30 GMT"}}, 200},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "{etag}"}}, 206},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 01 Mar 2026 08:15:30 GMT"}}, 206},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 01 Mar 2026 08:15:31 GMT"}}, 200},
  };
  // The time has a 400 ms fraction that must be dropped before comparing. Otherwise 08:15:30.4
  // would count as later than the 08:15:30 the client was sent, and its If-Modified-Since would
  // never give 304.
  StaticFiles files(kFiles, kModified);
  std::string etag = etagOf(files, "/app.js");
  for (const auto& c : cases) {
    Headers h;
    std::string trace = c.method;
    for (auto [name, value] : c.headers) {
      std::string v = value;
      // The placeholder is six characters long, and the tag put in its place brings its own
      // quotes.
      if (auto at = v.find("{etag}"); at != std::string::npos) v.replace(at, 6, etag);
      h.add(name, v);
      trace += std::string(" ") + name + ": " + v;
    }
    SCOPED_TRACE(trace);
    auto rec = serve(files, c.method, "/app.js", h);
    EXPECT_EQ(rec.status(), c.status);
    if (c.status == 304) {
      EXPECT_EQ(rec.body(), "");
      EXPECT_EQ(rec.sentHeaders().get("ETag"), etag);
      EXPECT_FALSE(rec.sentHeaders().has("Content-Type"));
      EXPECT_FALSE(rec.sentHeaders().has("Content-Length"));
    }
  }
}

TEST(StaticFiles, OverTheServerHeadAndRangesKeepTheConnectionUsable) {
  StaticFiles files(kFiles);
  // The handler refers to files, which is declared first and so outlives the server.
  testing::TestServer ts([&](Request& r, ResponseWriter& w) { files.serve(r, w); });
  testing::RawClient client(ts.address());
  // All four requests use one connection. If HEAD sent body bytes after announcing a length of 10,
  // they would be taken for the start of the next response.
  ASSERT_TRUE(client.send("HEAD /app.js HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto head = client.read(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "10");
  EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
  ASSERT_TRUE(client.send("GET /app.js HTTP/1.1\r\nHost: a\r\nRange: bytes=-4\r\n\r\n"));
  auto part = client.read();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "6789");
  ASSERT_TRUE(client.send("GET /app.js HTTP/1.1\r\nHost: a\r\nRange: bytes=20-\r\n\r\n"));
  auto unsatisfiable = client.read();
  ASSERT_TRUE(unsatisfiable);
  EXPECT_EQ(unsatisfiable->status, 416);
  EXPECT_EQ(unsatisfiable->header("Content-Range"), "bytes */10");
  // The tag comes from the 206 response, so this also shows that a partial response carries the
  // tag of the whole file.
  ASSERT_TRUE(client.send("GET /app.js HTTP/1.1\r\nHost: a\r\nIf-None-Match: " + part->header("ETag") + "\r\n\r\n"));
  auto cached = client.read();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 304);
}

TEST(StaticFiles, LargeFilesArriveWhole) {
  std::string big(3 << 20, 0);
  // The term i * 7 repeats every 256 bytes, so i / 4096 is added to make neighbouring 4 KiB blocks
  // differ: offset 0 holds 0 and offset 4096 holds 1. A block that is repeated or swapped with its
  // neighbour then shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  const StaticFile table[] = {{"big.bin", big, ""}};
  StaticFiles files(table);
  testing::TestServer ts([&](Request& r, ResponseWriter& w) { files.serve(r, w); });
  testing::RawClient client(ts.address());
  ASSERT_TRUE(client.send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto res = client.read(10s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->header("Content-Length"), std::to_string(big.size()));
  // Compared as a bool so that a failure does not print both 3 MiB strings.
  EXPECT_TRUE(res->body == big);
}

TEST(HTTPDates, ParsedInTheThreeFormsAndWrittenAsFixdate) {
  // The accepted rows all name the same second. The two-digit year 26 is read as 2026, and the
  // asctime form pads the day with a space. A zone other than GMT is refused, even UTC.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"Sun, 01 Mar 2026 08:15:30 GMT", true}, {"Sunday, 01-Mar-26 08:15:30 GMT", true},
      {"Sun Mar  1 08:15:30 2026", true},      {"Sun, 01 Mar 2026 08:15:30 UTC", false},
      {"2026-03-01T08:15:30Z", false},         {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseHTTPDate(c.text);
    // Ends the test on a mismatch, so the value below is read only when there is one.
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(formatHTTPDate(*t), kModifiedText);
    }
  }
}

}  // namespace
}  // namespace velk::http
