/*
 * Checks random identifiers and the RFC 3339 form of times. The current time comes from a
 * replaceable clock shared by the process: tests set a fixed one, and an empty function brings
 * back the real one. Written times are parsed again to show that both directions agree.
 */
#include "base/ids.h"

#include <set>

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono;

// The sum is taken in nanoseconds, so no fraction is lost.
SystemTime at(sys_days day, nanoseconds sinceMidnight) { return SystemTime{day.time_since_epoch() + sinceMidnight}; }

class FixedClock : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a fixed clock cannot leak into later tests.
  void TearDown() override { setClockForTesting({}); }
};

TEST(Ids, NewIDIsRandomLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = newID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(validID(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Ids, ValidID) {
  // Upper case is accepted, though newID writes only lower case.
  for (const char* ok : {"0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789abcDEF"}) {
    EXPECT_TRUE(validID(ok)) << ok;
  }
  // The last two texts are 32 bytes long, so only the check of each character refuses them; the é
  // counts as two bytes.
  for (const char* bad :
       {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg",
        "../../../../../../../../etc/pass", "0123456789abcdef0123456789abcd\xc3\xa9"}) {
    EXPECT_FALSE(validID(bad)) << bad;
  }
}

TEST_F(FixedClock, NowDropsTrailingFractionZeros) {
  const sys_days day = 2026y / December / 21d;
  const struct {
    nanoseconds since;
    const char* text;
  } cases[] = {
      {hours{20} + minutes{13} + seconds{20}, "2026-12-21T20:13:20Z"},
      {hours{20} + minutes{13} + seconds{20} + milliseconds{500}, "2026-12-21T20:13:20.5Z"},
      {hours{0} + nanoseconds{1}, "2026-12-21T00:00:00.000000001Z"},
      {hours{23} + minutes{59} + seconds{59} + nanoseconds{123456780}, "2026-12-21T23:59:59.12345678Z"},
  };
  for (const auto& c : cases) {
    const SystemTime t = at(day, c.since);
    // The lambda holds its own copy of t, because it stays installed after this pass of the loop.
    setClockForTesting([t] { return t; });
    EXPECT_EQ(now(), c.text);
    EXPECT_EQ(parseRFC3339(c.text), t) << c.text;
  }
  setClockForTesting({});
  const auto real = now();
  EXPECT_EQ(real.back(), 'Z');
  EXPECT_TRUE(parseRFC3339(real).has_value()) << real;
}

TEST(Ids, ParseRFC3339) {
  const SystemTime base = at(2026y / March / 1d, hours{8} + minutes{15} + seconds{30});
  EXPECT_EQ(parseRFC3339("2026-03-01T08:15:30Z"), base);
  EXPECT_EQ(parseRFC3339("2026-03-01t08:15:30z"), base);
  EXPECT_EQ(parseRFC3339("2026-03-01T16:15:30+08:00"), base);
  // The offset is subtracted to reach UTC: 07:45:30.25 at -00:30 is 08:15:30.25, just as 16:15:30
  // at +08:00 is 08:15:30.
  EXPECT_EQ(parseRFC3339("2026-03-01T07:45:30.25-00:30"), base + milliseconds{250});
  EXPECT_EQ(formatRFC3339(at(1999y / January / 5d, seconds{0})), "1999-01-05T00:00:00Z");
  for (const char* bad :
       {"", "2026-03-01", "2026-03-01T08:15:30", "2026-02-30T08:15:30Z", "2026-03-01T24:00:00Z",
        "2026-03-01T08:15:30.Z", "2026-03-01 08:15:30Z", "2026-03-01T08:15:30+0800", "2026-03-01T08:15:30Zx"}) {
    EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velk
