/*
 * Turns JSON values into text, converts numbers between C++ types and their stored text, and finds
 * and adds members. write walks a value recursively and appends each piece to one output string
 * through the append functions, which also serve callers that have no Value. Numbers stay text
 * inside a Value and are parsed on request, so a number that is merely passed on loses no digits.
 */
#include "base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/unicode.h"

namespace velk::json {

namespace {

// 0: copied as it is; 1: ASCII that needs an escape; 2: first byte of a
// multi-byte sequence (or an invalid byte).
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  // Escaping '<' keeps a string such as "</script>" from ending a script element when the JSON is
  // embedded in HTML.
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendEscapedASCII(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

}  // namespace

// Plain bytes are not copied singly but gathered in a run that is flushed before each escape. For
// a<b, "a" is copied at the '<', the escape follows, run moves to 2, and the final append copies
// "b".
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::uint8_t cls = kByteClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) {
      out.append(s.data() + run, i - run);
      appendEscapedASCII(out, c);
      run = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8SequenceAt(s, i, cp);
    // Just one byte is skipped, so the scan resumes at the next byte, which may start a valid
    // sequence.
    if (len == 0) {
      out.append(s.data() + run, i - run);
      out.append("\\ufffd");
      run = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out.append(s.data() + run, i - run);
      out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
      run = i += len;
    } else {
      // A valid sequence stays in the pending run and is copied raw later.
      i += len;
    }
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void appendInt(std::string& out, std::int64_t v) {
  // The longest 64-bit integers, signed or unsigned, take 20 characters, so to_chars cannot run
  // out of room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return false;
  }
  char buf[400];
  const double a = std::fabs(d);
  // Zero is tested apart because it lies below 1e-6. to_chars keeps its sign, which gives "-0".
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return true;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::size_t len = static_cast<std::size_t>(r.ptr - buf);
  // "1e-07" -> "1e-7": no leading zero in the exponent.
  if (len >= 4 && buf[len - 4] == 'e' && buf[len - 2] == '0') {
    // Reached for e-07 to e-09 alone: positive exponents start at 21 here, and in a three-digit
    // exponent the 'e' stands one place further left.
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
  return true;
}

// Each nesting level takes one more call, so very deep values use stack in proportion. The text is
// appended; what `out` already holds stays.
void write(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: appendNull(out); return;
    case Value::Kind::boolean: appendBool(out, v.asBool()); return;
    case Value::Kind::number: appendRawNumber(out, v.asNumberText()); return;
    case Value::Kind::string: appendString(out, v.asString()); return;
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, m.name);
        out.push_back(':');
        write(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string encode(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

Value::Value(double d) {
  std::string text;
  // When appendDouble refuses the number, v_ keeps its first alternative, which is null, and the
  // text is dropped.
  if (appendDouble(text, d)) v_ = Number{std::move(text)};
}

std::string Value::signedText(std::int64_t i) {
  std::string s;
  appendInt(s, i);
  return s;
}

std::string Value::unsignedText(std::uint64_t i) {
  std::string s;
  appendUint(s, i);
  return s;
}

std::optional<std::int64_t> Value::toInt64() const {
  if (!isNumber()) return std::nullopt;
  const std::string& t = asNumberText();
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "1.0" and "1e2" stop at the '.' and the 'e' and give nullopt
  // although their values are whole.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> Value::toUint64() const {
  if (!isNumber()) return std::nullopt;
  const std::string& t = asNumberText();
  // Even "-0" is refused here, while toInt64 reads it as 0.
  if (!t.empty() && t[0] == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> Value::toDouble() const {
  if (!isNumber()) return std::nullopt;
  const std::string& t = asNumberText();
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // A number too large for a double, such as 1e400, gives nullopt, not infinity.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

const Value* Value::find(std::string_view name) const {
  if (!isObject()) return nullptr;
  const Object& ms = members();
  // Searching from the back makes the last duplicate win: in {"a":1,"A":2} the name "a" finds 2.
  // Each lookup is a linear scan.
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (equalFoldSimple(it->name, name)) return &it->value;
  }
  return nullptr;
}

// The cast is valid because this object is not const. The pointer may dangle once add makes the
// member vector grow.
Value* Value::find(std::string_view name) { return const_cast<Value*>(static_cast<const Value*>(this)->find(name)); }

// `v` is a copy of its own, so an element of this same array can be pushed even if the vector
// reallocates. Another kind of value makes std::get throw.
void Value::push(Value v) { items().push_back(std::move(v)); }

// Names are not compared with those present, so duplicates are kept in order.
void Value::add(std::string name, Value v) { members().push_back(Member{std::move(name), std::move(v)}); }

bool isNumberText(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone: in "012" the scan stops after "0" and the final length test
  // fails.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    // A point needs a digit after it, so "1." is refused; likewise "1e" and "1e+" below.
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

}  // namespace velk::json
