/*
 * Converts database cells into page payloads in two stages: readCell parses the server's text into
 * a CellValue, and the put functions choose a null, boolean, number or string form for it. putCell
 * joins both stages and copies a text straight through when it already equals its wire form. A
 * column's CellKind steers the parsing and its WireType the layout of times and bytes. Some
 * OceanBase and openGauss values have put functions of their own, which take a CellValue. Decoded
 * bytes live in the caller's scratch buffer, so a value has to be written before that buffer is
 * reused.
 */
#include "database/row_wire.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "base/civil_time.h"
#include "base/codec.h"
#include "base/json.h"
#include "base/unicode.h"
#include "database/messages.h"

namespace velk::database {

namespace {

// 9007199254740991, the largest n for which n and n + 1 are both exact in a double.
constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

bool startsWithFold(std::string_view a, std::string_view prefix) {
  return a.size() >= prefix.size() && equalFoldASCII(a.substr(0, prefix.size()), prefix);
}

std::string_view withoutUnsigned(std::string_view typeName) {
  if (startsWithFold(typeName, "UNSIGNED ")) typeName.remove_prefix(9);
  return typeName;
}

void appendDate(std::string& out, const TimeValue& t) { velk::appendDate(out, t.year, t.month, t.day); }

void appendClock(std::string& out, const TimeValue& t) {
  velk::appendClock(out, t.hour, t.minute, t.second);
  appendFraction(out, t.nanos);
}

// Whole minutes are taken first and the sign is read from them: -19800 seconds give -330 minutes,
// written as "-05:30". Taking the absolute value before splitting keeps the minus sign out of both
// two-digit fields.
void appendZone(std::string& out, const TimeValue& t) {
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
    return;
  }
  int minutes = t.offsetSeconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  appendPadded(out, minutes / 60, 2);
  out.push_back(':');
  appendTwoDigits(out, minutes % 60);
}

using PageKind = domain::RowValue::Kind;

// Appending to the cell's page, then committing.
struct Payload {
  PageCell to;
  // The payload offset at which this value begins, taken before anything is appended. commit hands
  // the page this offset, so nothing but this value may be appended in between.
  std::size_t start;
  explicit Payload(PageCell cell) : to(cell), start(cell.page->payloadStart()) {}
  std::string& out() const { return to.page->payloads(); }
  void commit(PageKind kind) const { to.page->commitPayload(to.row, to.column, kind, start); }
};

// JSON has no number for NaN or the infinities, so they travel as strings. They are sorted out
// before a Payload is started, and finite values alone reach appendDouble.
void putFloat(PageCell to, double v) {
  if (std::isnan(v)) return to.page->setString(to.row, to.column, "NaN");
  if (std::isinf(v)) return to.page->setString(to.row, to.column, v > 0 ? "+Inf" : "-Inf");
  Payload p(to);
  json::appendDouble(p.out(), v);
  p.commit(PageKind::number);
}

template <class T>
void putInteger(PageCell to, T v) {
  // Beyond 2^53 a JSON number would not read back exactly: such integers
  // travel as their decimal text.
  const bool safe =
      v <= static_cast<T>(kMaxSafeInteger) && (!std::is_signed_v<T> || v >= -static_cast<T>(kMaxSafeInteger));
  // The buffer of 24 characters holds every 64-bit integer, as the longest, -9223372036854775808,
  // has 20. The digits are the same in both cases and the committed kind alone differs:
  // 9007199254740991 is a number, 9007199254740992 a string.
  Payload p(to);
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  p.out().append(buf, end);
  p.commit(safe ? PageKind::number : PageKind::string);
}

void putTime(PageCell to, WireType type, const TimeValue& t) {
  Payload p(to);
  appendTimeText(p.out(), type, t);
  p.commit(PageKind::string);
}

void putBase64(PageCell to, std::string_view prefix, std::string_view bytes) {
  Payload p(to);
  p.out().append(prefix);
  appendBase64(p.out(), bytes);
  p.commit(PageKind::string);
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// ---- reading server texts ----

// ".f" with 1 to 9 digits at `pos`, if there; advances `pos`.
bool fractionAt(std::string_view s, std::size_t& pos, std::uint32_t& nanos) {
  nanos = 0;
  if (pos >= s.size() || s[pos] != '.') return true;
  std::size_t start = ++pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  const std::size_t n = pos - start;
  if (n == 0 || n > 9) return false;
  nanos = nanosOfDigits(s.substr(start, n));
  return true;
}

bool validDate(const TimeValue& t) { return velk::validDate(t.year, t.month, t.day); }

// "yyyy-mm-dd" at the start; PostgreSQL writes years past 9999 with more digits.
bool pgDateAt(std::string_view s, std::size_t& pos, TimeValue& t) {
  // The year's length is found by scanning to the first non-digit, and the later positions are
  // relative to it: for "2024-01-31" y is 4 and pos ends at 10. The limit of nine digits keeps the
  // year within a 32-bit int.
  std::size_t y = 0;
  while (y < s.size() && s[y] >= '0' && s[y] <= '9') ++y;
  if (y < 4 || y > 9 || !digitsAt(s, 0, y, t.year)) return false;
  if (y + 6 > s.size() || s[y] != '-' || s[y + 3] != '-') return false;
  if (!digitsAt(s, y + 1, 2, t.month) || !digitsAt(s, y + 4, 2, t.day)) return false;
  pos = y + 6;
  return validDate(t);
}

// "hh:mm:ss[.f]" at `pos`. 24:00:00 is a time of day of its own.
bool pgClockAt(std::string_view s, std::size_t& pos, TimeValue& t) {
  // The length is checked before the colons are indexed, since pos may already be near the end of
  // the text.
  if (pos + 8 > s.size() || s[pos + 2] != ':' || s[pos + 5] != ':') return false;
  if (!digitsAt(s, pos, 2, t.hour) || !digitsAt(s, pos + 3, 2, t.minute) || !digitsAt(s, pos + 6, 2, t.second)) {
    return false;
  }
  pos += 8;
  if (!fractionAt(s, pos, t.nanos)) return false;
  if (t.minute > 59 || t.second > 59) return false;
  // Hour 24 is accepted for the exact end of day alone: "24:00:00" passes and "24:00:01" does not.
  if (t.hour == 24) return t.minute == 0 && t.second == 0 && t.nanos == 0;
  return t.hour < 24;
}

// "+hh", "+hh:mm"; an offset with seconds has no layout form.
bool pgZoneAt(std::string_view s, std::size_t& pos, TimeValue& t) {
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!digitsAt(s, pos + 1, 2, hours)) return false;
  pos += 3;
  if (pos < s.size() && s[pos] == ':') {
    if (!digitsAt(s, pos + 1, 2, minutes) || minutes > 59) return false;
    pos += 3;
  }
  // The sign applies to hours and minutes together: "-03:30" becomes -(3 * 3600 + 30 * 60) =
  // -12600. Seconds after the minutes, as in "+08:05:43", stay unread, and pgTime then rejects the
  // text because of what is left over.
  t.offsetSeconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

// Reads the parts the kind asks for in the order date, space, clock, zone, with pos handed from
// one step to the next. An empty result means that the layout does not fit, as for "infinity", and
// readCell then keeps the cell as text.
std::optional<TimeValue> pgTime(CellKind kind, std::string_view s) {
  TimeValue t;
  std::size_t pos = 0;
  const bool date = kind == CellKind::pgDate || kind == CellKind::pgTimestamp || kind == CellKind::pgTimestampZone;
  const bool clock = kind != CellKind::pgDate;
  const bool zone = kind == CellKind::pgTimeZone || kind == CellKind::pgTimestampZone;
  if (date && !pgDateAt(s, pos, t)) return std::nullopt;
  if (date && clock) {
    if (pos >= s.size() || s[pos] != ' ') return std::nullopt;
    ++pos;
  }
  if (clock && !pgClockAt(s, pos, t)) return std::nullopt;
  if (zone && !pgZoneAt(s, pos, t)) return std::nullopt;
  // Anything left (" BC") has no layout form.
  if (pos != s.size()) return std::nullopt;
  return t;
}

// Hexadecimal ("\x00ff") or escape ("\000\377", "\\") output of bytea.
std::optional<std::string_view> pgBytea(std::string_view s, std::string& scratch) {
  // Both output forms decode into scratch and return a view of it, so the result holds until the
  // buffer is next changed.
  scratch.clear();
  if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
    if (!hexDecodeInto(s.substr(2), scratch)) return std::nullopt;
    return std::string_view(scratch);
  }
  // The decoded form is never longer than the escaped one, so a single reservation is enough.
  scratch.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      scratch.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      scratch.push_back('\\');
      ++i;
      continue;
    }
    // A backslash that does not start a pair needs three octal digits after it. With fewer
    // characters left the text is refused, which also keeps the loop below inside the text.
    if (i + 3 >= s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
      if (s[k] < '0' || s[k] > '7') return std::nullopt;
      v = v * 8 + (s[k] - '0');
    }
    // Three octal digits can reach 511, but a byte ends at 255: "\101" gives 65, while "\400"
    // would be 256 and is refused.
    if (v > 255) return std::nullopt;
    scratch.push_back(static_cast<char>(v));
    i += 3;
  }
  return std::string_view(scratch);
}

// The whole text must be consumed, so "12a" and "12 " fail, as does a number outside the range of
// T. For an unsigned T a leading minus sign fails too.
template <class T>
std::optional<T> readNumber(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// from_chars takes no "+" and, for floats, reads "inf", "infinity" and "nan"
// in any case, which is how PostgreSQL writes them.
template <class F>
std::optional<F> readFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return readNumber<F>(s);
}

}  // namespace

// Matching ignores ASCII case but needs the full name, so a name with a length such as
// "VARBINARY(16)" is plain. TIMESTAMPTZ has no entry either: it becomes plain, and its times get
// the layout with "T" and a zone.
WireType wireTypeOf(std::string_view typeName) {
  std::string_view t = withoutUnsigned(typeName);
  if (equalFoldASCII(t, "DATE")) return WireType::date;
  if (equalFoldASCII(t, "TIME")) return WireType::time;
  if (equalFoldASCII(t, "TIMETZ") || equalFoldASCII(t, "TIME WITH TIME ZONE")) return WireType::timeZone;
  if (equalFoldASCII(t, "DATETIME") || equalFoldASCII(t, "TIMESTAMP") ||
      equalFoldASCII(t, "TIMESTAMP WITHOUT TIME ZONE")) {
    return WireType::dateTime;
  }
  if (equalFoldASCII(t, "BIT")) return WireType::bit;
  for (std::string_view b :
       {"RAW", "BLOB", "BYTEA", "BINARY", "LONG RAW", "LONGBLOB", "TINYBLOB", "VARBINARY", "MEDIUMBLOB"}) {
    if (equalFoldASCII(t, b)) return WireType::binary;
  }
  return WireType::plain;
}

void appendTimeText(std::string& out, WireType type, const TimeValue& time) {
  switch (type) {
    case WireType::date: appendDate(out, time); break;
    case WireType::time: appendClock(out, time); break;
    case WireType::timeZone:
      appendClock(out, time);
      appendZone(out, time);
      break;
    // This layout drops offsetSeconds, since the column type carries no zone.
    case WireType::dateTime:
      appendDate(out, time);
      out.push_back(' ');
      appendClock(out, time);
      break;
    // Plain, binary and bit columns share the full instant, for example
    // "2024-01-31T12:34:56.5+05:30".
    default:
      appendDate(out, time);
      out.push_back('T');
      appendClock(out, time);
      appendZone(out, time);
      break;
  }
}

// The reservation of 40 covers the longest text pgTime can lead to: 15 characters for a date with
// a nine-digit year, 1 for "T", 8 for the clock, 10 for the fraction and 6 for the zone.
std::string timeText(WireType type, const TimeValue& time) {
  std::string out;
  // A date fits the string's own buffer; the longer layouts grow once.
  if (type != WireType::date) out.reserve(40);
  appendTimeText(out, type, time);
  return out;
}

// The wire type matters for times and bytes alone; the other kinds are written by their own kind.
// Each refusal comes before anything is appended to the page.
Status putWire(PageCell to, WireType type, const CellValue& value) {
  using Kind = CellValue::Kind;
  domain::RowPage& page = *to.page;
  switch (value.kind) {
    case Kind::null: page.setNull(to.row, to.column); return {};
    case Kind::time: putTime(to, type, value.time); return {};
    case Kind::boolean: page.setBool(to.row, to.column, value.boolean); return {};
    case Kind::float64: putFloat(to, value.float64); return {};
    case Kind::float32: putFloat(to, static_cast<double>(value.float32)); return {};
    case Kind::int64: putInteger(to, value.int64); return {};
    case Kind::uint64: putInteger(to, value.uint64); return {};
    case Kind::text:
      // A text is carried as it is; bytes that are no UTF-8 would be
      // replaced on the way out, so they are refused here.
      if (!validUTF8(value.bytes)) return refuse(messages::noTextEncoding);
      page.setString(to.row, to.column, value.bytes);
      return {};
    case Kind::bytes: {
      // Binary columns are encoded whatever the bytes are, so a reader can decode each value of
      // the column the same way.
      if (type == WireType::binary) {
        putBase64(to, {}, value.bytes);
        return {};
      }
      const bool valid = validUTF8(value.bytes);
      // A bit value stays text while its bytes are valid UTF-8 without NUL and becomes base64
      // otherwise, so the form can differ from cell to cell within one column.
      if (type == WireType::bit && (!valid || hasNul(value.bytes))) {
        putBase64(to, {}, value.bytes);
        return {};
      }
      if (!valid) return refuse(messages::noTextEncoding);
      page.setString(to.row, to.column, value.bytes);
      return {};
    }
    case Kind::other: break;
  }
  return refuse(messages::unsupportedValue);
}

Status putOceanTimestamp(PageCell to, const CellValue& value) {
  // Read from the cell itself: a text that reads as a timestamp is ASCII,
  // so its plain wire form would be the same text.
  if (value.kind == CellValue::Kind::text || value.kind == CellValue::Kind::bytes) {
    const std::string_view s = value.bytes;
    TimeValue t;
    std::size_t pos = 19;
    // The order of the conditions matters: the length is tested before fixed positions are
    // indexed, and fractionAt moves pos from 19 before pos is compared with the length.
    // "2024-01-31 12:34:56" ends at 19, and with ".5" added it ends at 21.
    bool ok = s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':' &&
              digitsAt(s, 0, 4, t.year) && digitsAt(s, 5, 2, t.month) && digitsAt(s, 8, 2, t.day) &&
              digitsAt(s, 11, 2, t.hour) && digitsAt(s, 14, 2, t.minute) && digitsAt(s, 17, 2, t.second) &&
              fractionAt(s, pos, t.nanos) && pos == s.size();
    // Hour 24 is refused here, unlike in pgClockAt. A text with a field out of range, such as
    // month 00, falls through to putWire and is kept unchanged.
    ok = ok && validDate(t) && t.hour < 24 && t.minute < 60 && t.second < 60;
    if (ok) {
      // offsetSeconds was never set and is still 0, which makes the plain layout end in "Z".
      putTime(to, WireType::plain, t);
      return {};
    }
  }
  return putWire(to, WireType::plain, value);
}

Status putOceanBit(PageCell to, const CellValue& value) {
  using Kind = CellValue::Kind;
  // Writes the digits from the highest set bit down, without leading zeros: 5 becomes
  // "bit-value:101". Zero has no set bit, so the search for the top bit would run past bit 0, and
  // it is written on its own.
  auto binaryDigits = [&](std::uint64_t v) {
    Payload p(to);
    std::string& out = p.out();
    out.append("bit-value:");
    if (v == 0) {
      out.push_back('0');
    } else {
      int top = 63;
      while (((v >> top) & 1) == 0) --top;
      for (int i = top; i >= 0; --i) out.push_back(((v >> i) & 1) ? '1' : '0');
    }
    p.commit(PageKind::string);
  };
  switch (value.kind) {
    case Kind::null: to.page->setNull(to.row, to.column); return {};
    case Kind::int64:
      // A negative integer has no bit form and leaves the switch for the refusal below.
      if (value.int64 < 0) break;
      binaryDigits(static_cast<std::uint64_t>(value.int64));
      return {};
    case Kind::uint64: binaryDigits(value.uint64); return {};
    // The "b64:" prefix tells this form from "bit-value:", as one byte 0x05 gives "b64:BQ==".
    // Cells that convert in rows.cpp reads from a BIT column arrive as bytes and take this path.
    case Kind::bytes: putBase64(to, "b64:", value.bytes); return {};
    default: break;
  }
  return refuse(messages::unsupportedBit);
}

// Spatial values are accepted as raw bytes alone. A text is refused, because its characters would
// otherwise be encoded as if they were the binary value.
Status putOceanSpatial(PageCell to, const CellValue& value) {
  if (value.kind == CellValue::Kind::null) {
    to.page->setNull(to.row, to.column);
    return {};
  }
  if (value.kind == CellValue::Kind::bytes) {
    putBase64(to, {}, value.bytes);
    return {};
  }
  return refuse(messages::unsupportedSpatial);
}

Status putOpenGaussVector(PageCell to, const CellValue& value) {
  if (value.kind == CellValue::Kind::null) {
    to.page->setNull(to.row, to.column);
    return {};
  }
  // The hexadecimal text is the plain wire form of a valid text cell.
  if ((value.kind != CellValue::Kind::text && value.kind != CellValue::Kind::bytes) || !validUTF8(value.bytes)) {
    return refuse(messages::vectorNotHex);
  }
  // Read straight from the hexadecimal text: no decoded copy.
  const std::string_view hex = value.bytes;
  // Two digits make a byte and the header takes four bytes, so fewer than eight digits cannot hold
  // it. The header bytes are read further down without another length check.
  if (hex.size() % 2 != 0 || hex.size() < 8) return refuse(messages::vectorBadBinary);
  // Every digit is checked first, because byteAt shifts the digit values without looking for the
  // negative result of a bad one.
  for (char c : hex) {
    if (hexDigitValue(c) < 0) return refuse(messages::vectorBadBinary);
  }
  auto byteAt = [&](std::size_t i) -> std::uint32_t {
    return static_cast<std::uint32_t>((hexDigitValue(hex[2 * i]) << 4) | hexDigitValue(hex[2 * i + 1]));
  };
  const std::size_t size = hex.size() / 2;
  const std::size_t dim = (std::size_t{byteAt(0)} << 8) | byteAt(1);
  // The layout is a two-byte dimension, two zero bytes and four bytes per coefficient, high byte
  // first. A dimension of 2 therefore needs 4 + 4 * 2 = 12 bytes, or 24 digits. The exact size
  // match also keeps the coefficient loop within the text.
  if (dim < 1 || dim > 16000 || byteAt(2) != 0 || byteAt(3) != 0 || size != 4 + 4 * dim) {
    return refuse(messages::vectorBadDimension);
  }
  Payload p(to);
  std::string& out = p.out();
  out.push_back('[');
  for (std::size_t i = 0; i < dim; ++i) {
    const std::size_t at = 4 + 4 * i;
    // The bytes are joined by shifts and the bit pattern is then copied into the float, so the
    // host's byte order does not matter: 3f800000 reads as 1 and c0000000 as -2.
    const std::uint32_t bits = (byteAt(at) << 24) | (byteAt(at + 1) << 16) | (byteAt(at + 2) << 8) | byteAt(at + 3);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) {
      // Earlier coefficients are already in the shared payload buffer. Cutting it back to the
      // start offset removes them, so a refused vector leaves no stray bytes in front of the next
      // cell's value.
      out.resize(p.start);
      return refuse(messages::vectorNonFinite);
    }
    if (i > 0) out.push_back(',');
    json::appendDouble(out, static_cast<double>(f));
  }
  out.push_back(']');
  p.commit(PageKind::string);
  return {};
}

// The "UNSIGNED " prefix changes the kind of integers alone; an unsigned FLOAT or DOUBLE is read
// like a signed one. DECIMAL is not listed on purpose of the fall-through below: its text is
// carried digit for digit and never passes through a double.
CellKind oceanCellKind(std::string_view typeName) {
  const bool isUnsigned = startsWithFold(typeName, "UNSIGNED ");
  std::string_view t = withoutUnsigned(typeName);
  for (std::string_view i : {"TINYINT", "SMALLINT", "MEDIUMINT", "INT", "BIGINT", "YEAR"}) {
    if (equalFoldASCII(t, i)) return isUnsigned ? CellKind::unsignedInt : CellKind::signedInt;
  }
  if (equalFoldASCII(t, "FLOAT")) return CellKind::float32;
  if (equalFoldASCII(t, "DOUBLE")) return CellKind::float64;
  // Times, decimals and texts come as the server's text, binary values as
  // their bytes; both are bytes until the type name decides.
  return CellKind::bytes;
}

// The names are compared exactly, including case, unlike in oceanCellKind. A type outside the
// table, such as NUMERIC, comes out as bytes, and putCell then carries its text unchanged if it is
// valid UTF-8.
CellKind pgCellKind(std::string_view typeName) {
  struct Entry {
    std::string_view name;
    CellKind kind;
  };
  static constexpr Entry kinds[] = {
      {"BOOL", CellKind::boolean},
      {"INT2", CellKind::signedInt},
      {"INT4", CellKind::signedInt},
      {"INT8", CellKind::signedInt},
      // float4 text (extra_float_digits 3) is read at 64 bits like float8;
      // only OceanBase delivers 32-bit values that are widened.
      {"FLOAT4", CellKind::float64},
      {"FLOAT8", CellKind::float64},
      {"DATE", CellKind::pgDate},
      {"TIME", CellKind::pgTime},
      {"TIMETZ", CellKind::pgTimeZone},
      {"TIMESTAMP", CellKind::pgTimestamp},
      {"TIMESTAMPTZ", CellKind::pgTimestampZone},
      {"BYTEA", CellKind::pgBytea},
      {"BLOB", CellKind::pgBlob},
      {"TEXT", CellKind::text},
      {"VARCHAR", CellKind::text},
      {"BPCHAR", CellKind::text},
      {"NAME", CellKind::text},
  };
  for (const Entry& e : kinds) {
    if (typeName == e.name) return e.kind;
  }
  return CellKind::bytes;
}

// A case that cannot read its text breaks out to the shared refusal at the end. The returned value
// may view cell or scratch, so both must stay unchanged until it has been written.
Result<CellValue> readCell(CellKind kind, std::string_view cell, std::string& scratch) {
  switch (kind) {
    case CellKind::boolean:
      if (cell == "t") return CellValue::ofBool(true);
      if (cell == "f") return CellValue::ofBool(false);
      break;
    case CellKind::signedInt:
      if (auto v = readNumber<std::int64_t>(cell)) return CellValue::ofInt(*v);
      break;
    case CellKind::unsignedInt:
      if (auto v = readNumber<std::uint64_t>(cell)) return CellValue::ofUint(*v);
      break;
    case CellKind::float32:
      if (auto v = readFloat<float>(cell)) return CellValue::ofFloat(*v);
      break;
    case CellKind::float64:
      if (auto v = readFloat<double>(cell)) return CellValue::ofDouble(*v);
      break;
    case CellKind::pgDate:
    case CellKind::pgTime:
    case CellKind::pgTimeZone:
    case CellKind::pgTimestamp:
    case CellKind::pgTimestampZone:
      if (auto t = pgTime(kind, cell)) return CellValue::ofTime(*t);
      // A time that does not fit the layout is still a valid server value, so it becomes a text
      // here instead of an error.
      return CellValue::ofText(cell);
    case CellKind::pgBytea:
      if (auto b = pgBytea(cell, scratch)) return CellValue::ofBytes(*b);
      break;
    case CellKind::pgBlob: {
      std::string_view hex = cell;
      // The "\x" prefix is optional for blobs, and what follows must be hexadecimal; the escape
      // form that pgBytea accepts is refused.
      if (hex.size() >= 2 && hex[0] == '\\' && hex[1] == 'x') hex.remove_prefix(2);
      if (hexDecodeInto(hex, scratch)) return CellValue::ofBytes(scratch);
      break;
    }
    case CellKind::text: return CellValue::ofText(cell);
    case CellKind::bytes: return CellValue::ofBytes(cell);
  }
  return refuse(messages::unsupportedValue);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer as a server writes it when nothing is padded:
// "-"? then "0" or digits without a leading zero. Up to 15 digits it is
// within 2^53 and is its own wire text.
bool canonicalSafeInteger(std::string_view s, bool allowMinus) {
  std::size_t i = 0;
  if (allowMinus && !s.empty() && s[0] == '-') i = 1;
  const std::size_t digits = s.size() - i;
  // Fifteen digits reach 999999999999999, well below 2^53. Longer integers take the slow path,
  // where putInteger compares the value itself, so 16 digits may still become a number.
  if (digits == 0 || digits > 15) return false;
  // A leading zero passes for the text "0" alone. "-0" and "007" are left to the slow path, which
  // writes them as 0 and 7.
  if (s[i] == '0') return digits == 1 && i == 0;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return false;
  }
  return true;
}

// A float text that is its own JSON form: plain notation without an
// exponent, no leading zeros, no trailing zeros after the point, not
// negative zero, at most 15 significant digits (so no shorter text reads as
// the same double), and within 1e-6 <= |x| < 1e21 where JSON writes floats
// plainly.
bool canonicalPlainFloat(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '-') i = 1;
  const std::size_t intStart = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  const std::size_t intDigits = i - intStart;
  if (intDigits == 0 || intDigits > 21) return false;
  const bool zeroInt = s[intStart] == '0';
  if (zeroInt && intDigits > 1) return false;
  std::size_t significant = zeroInt ? 0 : intDigits;
  // A whole number passes with up to 15 digits, and "-0" is turned away here. "-0.5" does not end
  // at this point and can still pass.
  if (i == s.size()) return !(zeroInt && intStart == 1) && significant <= 15;
  if (s[i] != '.') return false;
  const std::size_t fracStart = ++i;
  while (i < s.size() && isDigit(s[i])) ++i;
  // A fraction must have digits, run to the end of the text and not close with a zero: "1.",
  // "1.5e3" and "1.50" all fail.
  if (i != s.size() || i == fracStart || s[i - 1] == '0') return false;
  std::size_t frac = i - fracStart;
  if (zeroInt) {
    std::size_t zeros = 0;
    while (s[fracStart + zeros] == '0') ++zeros;
    // Zeros straight after the point are not significant, but more than five put the value below
    // 1e-6. "0.00000123" has five and passes with three significant digits; "0.0000001" has six
    // and fails. The counting loop stops because the last digit was found not to be zero.
    if (zeros > 5) return false;
    frac -= zeros;
  }
  return significant + frac <= 15;
}

}  // namespace

// The cases that return here write what readCell and putWire would have written, without building
// a CellValue. A text that is not canonical breaks out to those two functions, so a failed
// shortcut is not an error.
Status putCell(PageCell to, CellKind kind, WireType type, std::string_view cell, std::string& scratch) {
  switch (kind) {
    case CellKind::signedInt:
    case CellKind::unsignedInt:
      if (canonicalSafeInteger(cell, kind == CellKind::signedInt)) {
        to.page->setNumber(to.row, to.column, cell);
        return {};
      }
      break;
    case CellKind::float64:
      if (canonicalPlainFloat(cell)) {
        to.page->setNumber(to.row, to.column, cell);
        return {};
      }
      break;
    case CellKind::text:
      if (!validUTF8(cell)) return refuse(messages::noTextEncoding);
      to.page->setString(to.row, to.column, cell);
      return {};
    case CellKind::bytes:
      // Bit strings choose between text and base64 by their bytes.
      if (type == WireType::bit) break;
      if (type == WireType::binary) {
        putBase64(to, {}, cell);
        return {};
      }
      if (!validUTF8(cell)) return refuse(messages::noTextEncoding);
      to.page->setString(to.row, to.column, cell);
      return {};
    // float32 has no shortcut: its text is read at 32 bits and then widened, so "0.1" is written
    // with more digits than the server sent.
    default: break;
  }
  auto value = readCell(kind, cell, scratch);
  if (!value) return std::unexpected(value.error());
  return putWire(to, type, *value);
}

}  // namespace velk::database
