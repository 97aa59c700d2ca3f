/*
 * These tests pin how an address text is taken apart and judged. hostOnly gives a host even when
 * no port is there, splitHostPort gives a value only when the text divides cleanly into host and
 * port, and loopback judges the host part alone.
 */
#include "workbench/net_address.h"

#include <gtest/gtest.h>

namespace velk::workbench {
namespace {

TEST(NetAddress, HostOnlyAndLoopback) {
  struct Case {
    const char* text;
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:4280", "127.0.0.1", true},
      {"127.255.0.9:1", "127.255.0.9", true},
      {"128.0.0.1:1", "128.0.0.1", false},
      {"[::1]:4280", "::1", true},
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", true},
      {"[::2]:4280", "::2", false},
      {"localhost:4280", "localhost", true},
      {"LocalHost", "LocalHost", true},
      {"localhost.:4280", "localhost.", false},
      {"::1", "::1", true},  // does not split: too many colons
      {"[::1]", "::1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"0177.0.0.1:1", "0177.0.0.1", false},  // no octal forms
      {"192.0.2.10:4280", "192.0.2.10", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostOnly(c.text), c.host) << c.text;
    EXPECT_EQ(loopback(c.text), c.loopback) << c.text;
  }
}

TEST(NetAddress, SplitHostPort) {
  // An empty host or an empty port still splits, so a caller that needs either one has to check
  // for it.
  EXPECT_EQ(splitHostPort("a:1")->host, "a");
  EXPECT_EQ(splitHostPort("[::1]:0")->port, "0");
  EXPECT_EQ(splitHostPort(":80")->host, "");
  EXPECT_EQ(splitHostPort("127.0.0.1:")->port, "");
  for (const char* bad : {"a", "::1:80", "[::1]", "[::1]x:80", "a]:80", "[a]:[80]"}) {
    EXPECT_FALSE(splitHostPort(bad)) << bad;
  }
}

}  // namespace
}  // namespace velk::workbench
