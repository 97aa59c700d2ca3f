#include "database/row_wire.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/civil_time.h"
#include "base/codec.h"
#include "base/unicode.h"

namespace velk::database {

namespace {

constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

bool startsWithFold(std::string_view a, std::string_view prefix) {
  return a.size() >= prefix.size() && equalFoldASCII(a.substr(0, prefix.size()), prefix);
}

std::string_view withoutUnsigned(std::string_view typeName) {
  if (startsWithFold(typeName, "UNSIGNED ")) typeName.remove_prefix(9);
  return typeName;
}

template <class T>
std::string decimalText(T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

void appendDate(std::string& out, const TimeValue& t) { velk::appendDate(out, t.year, t.month, t.day); }

void appendClock(std::string& out, const TimeValue& t) {
  velk::appendClock(out, t.hour, t.minute, t.second);
  appendFraction(out, t.nanos);
}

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

json::Value floatWire(double v) {
  if (std::isnan(v)) return json::Value("NaN");
  if (std::isinf(v)) return json::Value(v > 0 ? "+Inf" : "-Inf");
  return json::Value(v);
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
  if (pos + 8 > s.size() || s[pos + 2] != ':' || s[pos + 5] != ':') return false;
  if (!digitsAt(s, pos, 2, t.hour) || !digitsAt(s, pos + 3, 2, t.minute) || !digitsAt(s, pos + 6, 2, t.second)) {
    return false;
  }
  pos += 8;
  if (!fractionAt(s, pos, t.nanos)) return false;
  if (t.minute > 59 || t.second > 59) return false;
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
  t.offsetSeconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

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
  scratch.clear();
  if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
    if (!hexDecodeInto(s.substr(2), scratch)) return std::nullopt;
    return std::string_view(scratch);
  }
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
    if (i + 3 >= s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
      if (s[k] < '0' || s[k] > '7') return std::nullopt;
      v = v * 8 + (s[k] - '0');
    }
    if (v > 255) return std::nullopt;
    scratch.push_back(static_cast<char>(v));
    i += 3;
  }
  return std::string_view(scratch);
}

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

WireType wireTypeOf(std::string_view typeName) {
  std::string_view t = withoutUnsigned(typeName);
  if (equalFoldASCII(t, "DATE")) return WireType::date;
  if (equalFoldASCII(t, "TIME")) return WireType::time;
  if (equalFoldASCII(t, "TIMETZ") || equalFoldASCII(t, "TIME WITH TIME ZONE")) return WireType::timeZone;
  if (equalFoldASCII(t, "DATETIME") || equalFoldASCII(t, "TIMESTAMP") || equalFoldASCII(t, "TIMESTAMP WITHOUT TIME ZONE")) {
    return WireType::dateTime;
  }
  if (equalFoldASCII(t, "BIT")) return WireType::bit;
  for (std::string_view b : {"RAW", "BLOB", "BYTEA", "BINARY", "LONG RAW", "LONGBLOB", "TINYBLOB", "VARBINARY",
                             "MEDIUMBLOB"}) {
    if (equalFoldASCII(t, b)) return WireType::binary;
  }
  return WireType::plain;
}

std::string timeText(WireType type, const TimeValue& time) {
  std::string out;
  // A date fits the string's own buffer; the longer layouts grow once.
  if (type != WireType::date) out.reserve(40);
  switch (type) {
    case WireType::date:
      appendDate(out, time);
      break;
    case WireType::time:
      appendClock(out, time);
      break;
    case WireType::timeZone:
      appendClock(out, time);
      appendZone(out, time);
      break;
    case WireType::dateTime:
      appendDate(out, time);
      out.push_back(' ');
      appendClock(out, time);
      break;
    default:
      appendDate(out, time);
      out.push_back('T');
      appendClock(out, time);
      appendZone(out, time);
      break;
  }
  return out;
}

std::string shortestDouble(double v) {
  std::string out;
  json::appendDouble(out, v);
  return out;
}

Result<json::Value> wireValue(WireType type, const CellValue& value) {
  using Kind = CellValue::Kind;
  switch (value.kind) {
    case Kind::null:
      return json::Value();
    case Kind::time:
      return json::Value(timeText(type, value.time));
    case Kind::boolean:
      return json::Value(value.boolean);
    case Kind::float64:
      return floatWire(value.float64);
    case Kind::float32:
      return floatWire(static_cast<double>(value.float32));
    case Kind::int64:
      if (value.int64 >= -kMaxSafeInteger && value.int64 <= kMaxSafeInteger) return json::Value(value.int64);
      return json::Value(decimalText(value.int64));
    case Kind::uint64:
      if (value.uint64 <= static_cast<std::uint64_t>(kMaxSafeInteger)) return json::Value(value.uint64);
      return json::Value(decimalText(value.uint64));
    case Kind::text:
      // A text is carried as it is; bytes that are no UTF-8 would be
      // replaced on the way out, so they are refused here.
      if (!validUTF8(value.bytes)) return refuse(kNoTextEncoding);
      return json::Value(value.bytes);
    case Kind::bytes: {
      if (type == WireType::binary) return json::Value(base64Encode(value.bytes));
      const bool valid = validUTF8(value.bytes);
      if (type == WireType::bit && (!valid || hasNul(value.bytes))) return json::Value(base64Encode(value.bytes));
      if (!valid) return refuse(kNoTextEncoding);
      return json::Value(value.bytes);
    }
    case Kind::other:
      break;
  }
  return refuse(kUnsupportedValue);
}

Result<json::Value> oceanTimestamp(const CellValue& value) {
  // Read from the cell itself: a text that reads as a timestamp is ASCII,
  // so its plain wire form would be the same text.
  if (value.kind == CellValue::Kind::text || value.kind == CellValue::Kind::bytes) {
    const std::string_view s = value.bytes;
    TimeValue t;
    std::size_t pos = 19;
    bool ok = s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':' &&
              digitsAt(s, 0, 4, t.year) && digitsAt(s, 5, 2, t.month) && digitsAt(s, 8, 2, t.day) &&
              digitsAt(s, 11, 2, t.hour) && digitsAt(s, 14, 2, t.minute) && digitsAt(s, 17, 2, t.second) &&
              fractionAt(s, pos, t.nanos) && pos == s.size();
    ok = ok && validDate(t) && t.hour < 24 && t.minute < 60 && t.second < 60;
    if (ok) return json::Value(timeText(WireType::plain, t));
  }
  return wireValue(WireType::plain, value);
}

Result<json::Value> oceanBit(const CellValue& value) {
  using Kind = CellValue::Kind;
  auto binaryDigits = [](std::uint64_t v) {
    std::string out = "bit-value:";
    if (v == 0) return out + "0";
    int top = 63;
    while (((v >> top) & 1) == 0) --top;
    for (int i = top; i >= 0; --i) out.push_back(((v >> i) & 1) ? '1' : '0');
    return out;
  };
  switch (value.kind) {
    case Kind::null:
      return json::Value();
    case Kind::int64:
      if (value.int64 < 0) break;
      return json::Value(binaryDigits(static_cast<std::uint64_t>(value.int64)));
    case Kind::uint64:
      return json::Value(binaryDigits(value.uint64));
    case Kind::bytes:
      return json::Value("b64:" + base64Encode(value.bytes));
    default:
      break;
  }
  return refuse(kUnsupportedBit);
}

Result<json::Value> oceanSpatial(const CellValue& value) {
  if (value.kind == CellValue::Kind::null) return json::Value();
  if (value.kind == CellValue::Kind::bytes) return json::Value(base64Encode(value.bytes));
  return refuse(kUnsupportedSpatial);
}

Result<json::Value> openGaussVectorWire(const CellValue& value) {
  if (value.kind == CellValue::Kind::null) return json::Value();
  auto text = wireValue(WireType::plain, value);
  if (!text || !text->isString()) return refuse(kVectorNotHex);
  auto bytes = hexDecode(text->asString());
  if (!bytes || bytes->size() < 4) return refuse(kVectorBadBinary);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  const std::size_t dim = (std::size_t{b[0]} << 8) | b[1];
  if (dim < 1 || dim > 16000 || b[2] != 0 || b[3] != 0 || bytes->size() != 4 + 4 * dim) {
    return refuse(kVectorBadDimension);
  }
  std::string out;
  out.reserve(2 + dim * 12);
  out.push_back('[');
  for (std::size_t i = 0; i < dim; ++i) {
    const unsigned char* p = b + 4 + 4 * i;
    std::uint32_t bits = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) return refuse(kVectorNonFinite);
    if (i > 0) out.push_back(',');
    json::appendDouble(out, static_cast<double>(f));
  }
  out.push_back(']');
  return json::Value(std::move(out));
}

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
      return CellValue::ofText(cell);
    case CellKind::pgBytea:
      if (auto b = pgBytea(cell, scratch)) return CellValue::ofBytes(*b);
      break;
    case CellKind::pgBlob: {
      std::string_view hex = cell;
      if (hex.size() >= 2 && hex[0] == '\\' && hex[1] == 'x') hex.remove_prefix(2);
      if (hexDecodeInto(hex, scratch)) return CellValue::ofBytes(scratch);
      break;
    }
    case CellKind::text:
      return CellValue::ofText(cell);
    case CellKind::bytes:
      return CellValue::ofBytes(cell);
  }
  return refuse(kUnsupportedValue);
}

}  // namespace velk::database
