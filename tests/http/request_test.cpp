/*
 * Checks how a request target is split and decoded, how query values are looked up, and how a body
 * limit ends reading. Requests are built in memory with Request::make, so no socket or server is
 * involved.
 */
#include "http/request.h"

#include <gtest/gtest.h>

namespace velk::http {
namespace {

TEST(RequestTarget, SplitAndPercentDecoded) {
  // Decoding applies to path alone: %2F turns into a slash there but stays escaped in rawPath. A
  // plus sign in the path stays a plus, and only the first question mark splits, so /p?a=1?b has
  // the query a=1?b.
  struct Case {
    const char* target;
    const char* path;  // nullptr: refused
    const char* rawPath;
    const char* rawQuery;
    const char* host;
  } cases[] = {
      {"/", "/", "/", "", ""},
      {"/api/v1/health", "/api/v1/health", "/api/v1/health", "", ""},
      {"/a%20b/%E4%B8%AD?x=%20", "/a b/中", "/a%20b/%E4%B8%AD", "x=%20", ""},
      {"/a%2Fb+c", "/a/b+c", "/a%2Fb+c", "", ""},
      {"/p?", "/p", "/p", "", ""},
      {"/p?a=1?b", "/p", "/p", "a=1?b", ""},
      {"//double", "//double", "//double", "", ""},
      {"/../x", "/../x", "/../x", "", ""},
      {"*", "*", "*", "", ""},
      {"http://example.com:81/p%21?q", "/p!", "/p%21", "q", "example.com:81"},
      {"http://example.com", "", "", "", "example.com"},
      {"/%zz", nullptr, nullptr, nullptr, nullptr},
      {"/%4", nullptr, nullptr, nullptr, nullptr},
      {"/%", nullptr, nullptr, nullptr, nullptr},
      {"relative", nullptr, nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, nullptr},
      {"1http://x/", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto t = parseTarget(c.target);
    if (c.path == nullptr) {
      ASSERT_FALSE(t);
      EXPECT_TRUE(isError(t.error(), errBadTarget));
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->rawPath, c.rawPath);
    EXPECT_EQ(t->rawQuery, c.rawQuery);
    EXPECT_EQ(t->host, c.host);
  }
}

TEST(RequestTarget, QueryValuesAreDecoded) {
  // The first of two equal names wins, and names are decoded as well, so e%3D is found as "e=". A
  // broken escape does not fail the request: its value reads as "", the same as a flag without a
  // value or a missing name.
  auto r = Request::make("GET", "/p?a=1&b=x+y%21&a=2&flag&bad=%zz&e%3D=q", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->queryValue("a"), "1");
  EXPECT_EQ(r->queryValue("b"), "x y!");
  EXPECT_EQ(r->queryValue("flag"), "");
  EXPECT_EQ(r->queryValue("bad"), "");
  EXPECT_EQ(r->queryValue("e="), "q");
  EXPECT_EQ(r->queryValue("missing"), "");
}

TEST(RequestBody, LimitDeliversUpToTheLimitThenFails) {
  struct Case {
    // A body of exactly the limit passes and one byte more fails, at 5 as well as at 2 MiB
    // (2097152).
    std::size_t size;
    std::size_t limit;
    bool ok;
  } cases[] = {{0, 0, true}, {5, 5, true}, {6, 5, false}, {100000, 2097152, true}, {2097153, 2097152, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.limit));
    auto r = Request::make("POST", "/", {}, std::string(c.size, 'x'));
    ASSERT_TRUE(r);
    auto all = r->body().readAll(c.limit);
    ASSERT_EQ(all.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(all->size(), c.size);
    } else {
      EXPECT_TRUE(isError(all.error(), errBodyTooLarge));
      EXPECT_TRUE(r->body().exceededLimit());
      char buf[4];
      EXPECT_FALSE(r->body().read(buf));  // stays failed
    }
  }
  // A limit set with limit() applies to plain reads too.
  auto r = Request::make("POST", "/", {}, "abcdefgh");
  ASSERT_TRUE(r);
  // With 8 bytes and a limit of 6, the reads give 4, then 2 although the buffer has room for 4,
  // then an error. A 0 there would make the cut body look complete.
  r->body().limit(6);
  char buf[4];
  auto n1 = r->body().read(buf);
  ASSERT_TRUE(n1);
  EXPECT_EQ(*n1, 4u);
  auto n2 = r->body().read(buf);
  ASSERT_TRUE(n2);
  EXPECT_EQ(*n2, 2u);
  EXPECT_FALSE(r->body().read(buf));
}

}  // namespace
}  // namespace velk::http
