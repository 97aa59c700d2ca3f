// Times of day, timestamps and instants. Texts are read by hand: they are on
// the hot path of every row and their grammar is small and fixed.
#include "types/value_times.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Reads clock, timestamp and instant texts and gives each a key and an argument. timeValue picks
// the reader by field kind, while timestampInto fills a result the caller supplies. readDateTime
// takes the date and clock and leaves the rest for a zone reader; secondsOf minus the offset then
// gives UTC seconds, which civilFromSeconds turns back into a date and clock. Zoned timestamps get
// a UTC key, so one moment written with two offsets has one key, whereas a time with zone keeps
// its offset in the key.
struct timeOfDay {
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
};

// Hours of one or two digits below 24, two-digit minutes and seconds below
// 60, then an optional fraction after "." or "," whose digits past the ninth
// are dropped. Returns the characters read, 0 when it does not read.
std::size_t readTimeOfDay(std::string_view s, timeOfDay& t) {
  std::size_t i = 0;
  if (s.empty() || !asciiDigit(s[0])) return 0;
  t.hour = s[0] - '0';
  i = 1;
  // The second hour digit is optional, so "9:05:00" and "09:05:00" both give hour 9.
  if (i < s.size() && asciiDigit(s[i])) t.hour = t.hour * 10 + (s[i++] - '0');
  if (t.hour >= 24 || i >= s.size() || s[i] != ':') return 0;
  t.minute = twoDigits(s.substr(i + 1));
  if (t.minute < 0 || t.minute >= 60) return 0;
  // Steps over the colon and two digits.
  i += 3;
  if (i >= s.size() || s[i] != ':') return 0;
  t.second = twoDigits(s.substr(i + 1));
  if (t.second < 0 || t.second >= 60) return 0;
  i += 3;
  t.nanos = 0;
  // A separator with no digit after it is left unread, and the callers then refuse it as a bad
  // zone or trailing text.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && asciiDigit(s[i + 1])) {
    const std::size_t start = ++i;
    while (i < s.size() && asciiDigit(s[i])) ++i;
    t.nanos = static_cast<std::int32_t>(nanosOfDigits(s.substr(start, i - start)));
  }
  return i;
}

// A whole zone text: "Z", or a sign with hh:mm:ss, hh:mm, hhmm or hh.
bool readZone(std::string_view z, std::int32_t& offset) {
  if (z == "Z") {
    offset = 0;
    return true;
  }
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return false;
  int hours = twoDigits(z.substr(1)), minutes = 0, seconds = 0;
  // Hour 24 is allowed here, unlike in a time of day.
  if (hours < 0 || hours > 24) return false;
  std::string_view rest = z.substr(3);
  // The length of what follows the hours decides the form: ":30:15", ":30", "30" or nothing.
  if (rest.size() == 6 && rest[0] == ':' && rest[3] == ':') {
    minutes = twoDigits(rest.substr(1));
    seconds = twoDigits(rest.substr(4));
  } else if (rest.size() == 3 && rest[0] == ':') {
    minutes = twoDigits(rest.substr(1));
  } else if (rest.size() == 2) {
    minutes = twoDigits(rest);
  } else if (!rest.empty()) {
    return false;
  }
  // The tests below zero also catch digits that twoDigits could not read.
  if (minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60) return false;
  // The sign covers the whole sum: "-05:30" gives -(18000 + 1800) = -19800.
  offset = (hours * 3600 + minutes * 60 + seconds) * (z[0] == '-' ? -1 : 1);
  return true;
}

// "Z" or a sign with hh:mm only: the zone of a timestamp with zone.
bool readShortZone(std::string_view z, std::int32_t& offset) {
  if (z == "Z") {
    offset = 0;
    return true;
  }
  // Six characters with a colon at index 3 leave hh:mm as the one form readZone can accept; it
  // also checks the sign.
  if (z.size() != 6 || z[3] != ':') return false;
  return readZone(z, offset);
}

// Date, "T" (or the first blank, which stands for it), time of day; the rest
// of the text is left in `rest`.
bool readDateTime(std::string_view s, CivilDate& d, timeOfDay& t, std::string_view& rest) {
  if (!readDate(s, d) || s.size() < 11 || (s[10] != 'T' && s[10] != ' ')) return false;
  const std::size_t used = readTimeOfDay(s.substr(11), t);
  if (used == 0) return false;
  rest = s.substr(11 + used);
  return true;
}

// The result is in local time, and callers subtract the offset to reach UTC: 02:00:00 at +02:00 is
// 7200 - 7200 = 0, midnight of the same day.
std::int64_t secondsOf(const CivilDate& d, const timeOfDay& t) {
  return daysFromCivil(d.year, d.month, d.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

struct civilTime {
  CivilDate date;
  int hour, minute, second;
};

civilTime civilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division rounds toward zero, so earlier times need a step back: -1 gives day 0 and remainder
  // -1, corrected to day -1 and 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  civilTime c{};
  c.date = civilFromDays(days);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

// The call must be qualified, since a plain name would find this two-argument overload and stop
// there.
void appendDate(std::string& out, const CivilDate& d) { velk::appendDate(out, d.year, d.month, d.day); }

// A negative size sets no limit on the fraction.
bool fractionFits(std::int32_t nanos, const fieldType& field) {
  return field.size < 0 || fractionDigits(nanos) <= field.size;
}

convertedValue timeOfDayValue(std::string_view text, const fieldType& field) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  int hours = 0, hourDigits = 0;
  // At most three hour digits are taken; a fourth then fails the colon test below.
  while (i < text.size() && asciiDigit(text[i]) && hourDigits < 3) {
    hours = hours * 10 + (text[i++] - '0');
    ++hourDigits;
  }
  // The six characters are ":mm:ss", so the reads after this test stay in bounds.
  if (hourDigits == 0 || i + 6 > text.size() || text[i] != ':' || text[i + 3] != ':') return refused();
  const int minutes = twoDigits(text.substr(i + 1));
  const int seconds = twoDigits(text.substr(i + 4));
  if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return refused();
  i += 6;
  std::string_view fraction;
  if (i < text.size()) {
    if (text[i] != '.') return refused();
    fraction = text.substr(i + 1);
    if (fraction.empty() || fraction.size() > 9) return refused();
    for (char c : fraction)
      if (!asciiDigit(c)) return refused();
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros are already gone, so ".500" fits a size of 1.
  if (field.size >= 0 && static_cast<std::int64_t>(fraction.size()) > field.size) return refused();
  // Wide types are signed and run to 838:59:59 exactly: "838:59:58.5" passes and "838:59:59.5"
  // does not. Other types stop below 24 hours and take no sign.
  const bool wide = field.engine == Engine::oceanBase || field.parts.name == "SYS.TIME";
  if (!wide) {
    if (hours > 23 || negative) return refused();
  } else if (hours > 838 || (hours == 838 && minutes == 59 && seconds == 59 && !fraction.empty())) {
    return refused();
  }
  convertedValue result;
  result.key.reserve(16 + fraction.size());
  result.key.append("t:");
  // A negative zero is stored as zero; its key must match the value read back.
  if (negative && ((hours | minutes | seconds) != 0 || !fraction.empty())) result.key.push_back('-');
  appendClock(result.key, hours, minutes, seconds);
  if (!fraction.empty()) result.key.append(".").append(fraction);
  // The argument keeps the text as given, while the key is normalised: "01:00:00.50" has the key
  // "t:01:00:00.5".
  result.argument = std::string(text);
  result.ok = true;
  return result;
}

convertedValue timeWithZoneValue(std::string_view text, const fieldType& field) {
  // Drops a placeholder date of eleven characters, leaving the clock and zone.
  if (text.starts_with("0000-01-01T")) text.remove_prefix(11);
  std::string argument(text);
  // Removes the first blank, as in "12:00:00 +02", because the zone must follow the clock
  // directly.
  if (auto blank = argument.find(' '); blank != std::string::npos) argument.erase(blank, 1);
  std::string_view s = argument;
  timeOfDay t;
  const std::size_t used = readTimeOfDay(s, t);
  std::int32_t offset = 0;
  if (used == 0 || !readZone(s.substr(used), offset)) return refused();
  if (!fractionFits(t.nanos, field)) return refused();
  convertedValue result;
  result.key.reserve(32);
  result.key.append("tz:");
  appendClock(result.key, t.hour, t.minute, t.second);
  appendFraction(result.key, t.nanos);
  // "Z", "+00:00" and "-00:00" all end up with the same key.
  if (offset == 0) {
    result.key.push_back('Z');
  } else {
    // The sign is written apart, so the divisions work on a positive number: -19800 becomes "-"
    // with 5 hours, 30 minutes and 0 seconds.
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    result.key.push_back(offset < 0 ? '-' : '+');
    appendClock(result.key, magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  }
  // `s` views this string, so the move has to wait until all reading is done.
  result.argument = std::move(argument);
  result.ok = true;
  return result;
}

}  // namespace

void timestampInto(std::string_view text, const fieldType& field, convertedValue& result) {
  // Cleared first, so that every early return is a refusal; the key may already be partly written
  // by then and counts only when ok is set.
  result.ok = false;
  const bool zoned = field.kind == ValueKind::timestampZone;
  std::string canonical;
  // This type may come without a zone or with a longer zone form, so it is first rewritten in UTC
  // with "Z", which the short zone reader below accepts.
  if (field.engine == Engine::kingbaseES && field.parts.name == "SYS.TIMESTAMP") {
    auto at = parsePGInstant(text, true);
    if (!at) return;
    appendCanonicalInstant(canonical, *at);
    text = canonical;
  }
  CivilDate d;
  timeOfDay t;
  std::string_view rest;
  if (!readDateTime(text, d, t, rest) || d.year < 1) return;
  std::int32_t offset = 0;
  // A type without zone must end right after the clock.
  if (zoned ? !readShortZone(rest, offset) : !rest.empty()) return;
  if (!fractionFits(t.nanos, field)) return;

  // A text already in the key's form (two-digit hours, a fraction of at
  // most nine digits without trailing zeros, in UTC for a zoned value) is
  // the key with "T" between date and time.
  const bool canonicalClock =
      asciiDigit(text[12]) && (text.size() == 19 + rest.size() || (text[19] == '.' && text.size() <= 29 + rest.size() &&
                                                                   text[text.size() - rest.size() - 1] != '0'));
  // OceanBase is kept out of the shortcut for zoned values because its argument must be rewritten
  // without the zone.
  if (canonicalClock && (!zoned || (rest == "Z" && field.engine != Engine::oceanBase && canonical.empty()))) {
    result.key.assign("ts:").append(text);
    // Index 13 is the three characters of "ts:" plus the ten of the date.
    result.key[13] = 'T';
    std::string& argument = textArgument(result.argument);
    argument.assign(text);
    argument[10] = zoned ? 'T' : ' ';
    result.ok = true;
    return;
  }
  result.key.assign("ts:");
  if (!zoned) {
    appendDate(result.key, d);
    result.key.push_back('T');
    appendClock(result.key, t.hour, t.minute, t.second);
    appendFraction(result.key, t.nanos);
    std::string& argument = textArgument(result.argument);
    argument.assign(text);
    // A value without zone is passed on with a blank between date and time, though its key has
    // "T".
    argument[10] = ' ';
    result.ok = true;
    return;
  }
  const instant at{secondsOf(d, t) - offset, t.nanos, offset};
  appendCanonicalInstant(result.key, at);
  if (field.engine == Engine::oceanBase) {
    const civilTime c = civilFromSeconds(at.seconds);
    // Moving to UTC can push a date near either end of the range outside years 1 to 9999.
    if (c.date.year < 1 || c.date.year > 9999) return;
    std::string& argument = textArgument(result.argument);
    appendDate(argument, c.date);
    argument.push_back(' ');
    appendClock(argument, c.hour, c.minute, c.second);
    // The argument is cut to whole microseconds: 123456789 becomes 123456000.
    appendFraction(argument, at.nanos / 1000 * 1000);
  } else if (!canonical.empty()) {
    result.argument = std::move(canonical);
  } else {
    std::string& argument = textArgument(result.argument);
    // The text keeps its own offset here; the key alone is moved to UTC.
    argument.assign(text);
    argument[10] = 'T';
  }
  result.ok = true;
}

}  // namespace valuecodec

using namespace valuecodec;

std::optional<instant> parsePGInstant(std::string_view text, bool allowNoZone) {
  CivilDate d;
  timeOfDay t;
  std::string_view rest;
  if (!readDateTime(text, d, t, rest)) return std::nullopt;
  std::int32_t offset = 0;
  if (!readZone(rest, offset)) {
    // A missing zone passes when the caller allows it and counts as UTC, but an unreadable one is
    // refused either way.
    if (!allowNoZone || !rest.empty()) return std::nullopt;
    offset = 0;
  }
  return instant{secondsOf(d, t) - offset, t.nanos, offset};
}

// The seconds are already UTC, so the stored offset is not applied again:
// 2024-01-01T01:30:00+02:00 is written as 2023-12-31T23:30:00Z.
void appendCanonicalInstant(std::string& out, const instant& at) {
  const civilTime c = civilFromSeconds(at.seconds);
  appendDate(out, c.date);
  out.push_back('T');
  appendClock(out, c.hour, c.minute, c.second);
  appendFraction(out, at.nanos);
  out.push_back('Z');
}

convertedValue timeValue(std::string_view text, const fieldType& field) {
  switch (field.kind) {
    case ValueKind::time: return timeOfDayValue(text, field);
    case ValueKind::timeZone: return timeWithZoneValue(text, field);
    case ValueKind::timestamp:
    case ValueKind::timestampZone: {
      convertedValue result;
      // Refusal shows in result.ok, which timestampInto sets on success.
      timestampInto(text, field, result);
      return result;
    }
    default: return refused();
  }
}

}  // namespace velk::types
