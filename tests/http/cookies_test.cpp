/*
 * Checks cookie handling in both directions: Cookie request headers parsed into name and value
 * pairs, and SetCookie structs formatted into header text. The parsed pairs are flattened into one
 * string, so a wrong order, count or value shows in a single comparison.
 */
#include "http/cookies.h"

#include <gtest/gtest.h>

namespace velk::http {
namespace {

TEST(Cookies, ParsedFromEveryCookieHeader) {
  Headers h;
  h.add("Cookie", "a=1; velk_session=abc123;  spaced = x ; b=\"quoted\"");
  // Four of these six are dropped: the name with a space, the value with a backslash, the empty
  // name and the unclosed quote. An inner space and an empty value are allowed.
  h.add("cookie", "bad name=1; c=with space; d=semi\\colon; =empty; e=; f=\"unclosed");
  auto cookies = parseCookies(h);
  std::string flat;
  for (const auto& c : cookies) flat += c.name + "=" + c.value + "|";
  EXPECT_EQ(flat, "a=1|velk_session=abc123|b=quoted|c=with space|e=|");
  auto r = Request::make("GET", "/", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(cookieValue(*r, "velk_session"), "abc123");
  EXPECT_EQ(cookieValue(*r, "missing"), std::nullopt);
}

TEST(Cookies, SetCookieFormatting) {
  struct Case {
    SetCookie cookie;
    const char* text;
  } cases[] = {
      {{.name = "velk_session",
        .value = "abc",
        .path = "/",
        .maxAge = 3600,
        .httpOnly = true,
        .sameSite = SameSite::strict},
       "velk_session=abc; Path=/; Max-Age=3600; HttpOnly; SameSite=Strict"},
      {{.name = "velk_session",
        .value = "",
        .path = "/",
        .maxAge = -1,
        .httpOnly = true,
        .secure = true,
        .sameSite = SameSite::lax},
       "velk_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"},
      {{.name = "n", .value = "a b,c", .sameSite = SameSite::none}, "n=\"a b,c\"; SameSite=None"},
      {{.name = "n", .value = "x\";\\y\r\n"}, "n=xy"},
      {{.name = "n", .value = "v", .path = "/a;b"}, "n=v; Path=/ab"},
      {{.name = "n", .value = "v", .expires = std::chrono::system_clock::from_time_t(1772352930)},
       "n=v; Expires=Sun, 01 Mar 2026 08:15:30 GMT"},
      {{.name = "bad name", .value = "v"}, ""},
      {{.name = "", .value = "v"}, ""},
  };
  // An empty text means the name was refused. Bad characters in a value or path are dropped
  // instead, so /a;b becomes /ab.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatSetCookie(c.cookie), c.text);
  }
}

}  // namespace
}  // namespace velk::http
