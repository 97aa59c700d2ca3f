/*
 * Makes and checks random identifiers, tells the time and converts time stamps to and from RFC
 * 3339 text. now() formats what currentTime() returns, and currentTime() prefers a replacement
 * clock when one is set. That clock is shared state behind a mutex, with an atomic flag in front
 * so that the normal path takes no lock.
 */
#include "base/ids.h"

#include <atomic>
#include <mutex>

#include "base/codec.h"

namespace velk {

namespace {

std::atomic<bool> clockReplaced{false};
std::mutex clockMutex;
// A local static is built on first use, so it does not depend on the initialisation order of
// globals. Callers hold clockMutex.
std::function<SystemTime()>& testClock() {
  static std::function<SystemTime()> clock;
  return clock;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// On failure `out` keeps its old value. Success proves that the n characters exist.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Digits are collected last first and then reversed: 7 at width 2 is stored as '7', '0' and comes
// out as "07". v must not be negative.
void appendDigits(std::string& out, long long v, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

std::string newID() { return hexEncode(randomBytes(16)); }

bool validID(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!isHex(c)) return false;
  }
  return true;
}

SystemTime currentTime() {
  if (clockReplaced.load(std::memory_order_acquire)) {
    std::lock_guard lock(clockMutex);
    // Checked again because the clock may have been removed before the lock was taken. It runs
    // under the lock, so a replacement clock must not call currentTime or setClockForTesting.
    if (testClock()) return testClock()();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void setClockForTesting(std::function<SystemTime()> clock) {
  std::lock_guard lock(clockMutex);
  // The flag is computed before the move below, which leaves `clock` unspecified.
  clockReplaced.store(static_cast<bool>(clock), std::memory_order_release);
  testClock() = std::move(clock);
}

std::string now() { return formatRFC3339(currentTime()); }

std::string formatRFC3339(SystemTime t) {
  using namespace std::chrono;
  // floor, unlike truncation, puts times before 1970 on the right day and keeps inDay
  // non-negative, as appendDigits needs.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto inDay = t - day;
  const auto secs = duration_cast<seconds>(inDay);
  const long long nanos = (inDay - secs).count();
  const hh_mm_ss<seconds> hms{secs};
  std::string out;
  out.reserve(30);
  appendDigits(out, static_cast<int>(ymd.year()), 4);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  appendDigits(out, hms.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, hms.minutes().count(), 2);
  out.push_back(':');
  appendDigits(out, hms.seconds().count(), 2);
  if (nanos != 0) {
    std::string frac;
    // Padding to nine places keeps the value: 5 ns gives "000000005", and 500000000 ns is trimmed
    // to "5".
    appendDigits(frac, nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  out.push_back('Z');
  return out;
}

std::optional<SystemTime> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The length test runs before the first direct index. 20 is the shortest form,
  // "2026-12-21T20:13:20Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped, not rounded. ".5" adds 5 * 100000000 ns.
      if (i - start < 9) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  long long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // Local time is ahead of UTC for '+', so the offset is subtracted below: 20:00+02:00 has
    // offset 7200 and becomes 18:00 UTC.
    offset = (oh * 3600LL + om * 60LL) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
  return SystemTime{duration_cast<nanoseconds>(t.time_since_epoch()) + nanoseconds{nanos}};
}

}  // namespace velk
