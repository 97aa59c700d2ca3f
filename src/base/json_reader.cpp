// The JSON reader: Boost.JSON's tokenizer with a handler that builds Values
// on an explicit stack, so deep input never recurses on the C++ stack.
#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON's compiled parts, for the whole program; nothing else includes it.
#include <boost/json/src.hpp>

#include <string>
#include <vector>

#include "base/codec.h"
#include "base/json.h"
#include "base/json_stream.h"
#include "base/messages.h"
#include "base/unicode.h"

namespace velk::json {

namespace {
namespace bj = boost::json;
}  // namespace

// Invalid UTF-8 becomes U+FFFD, one per byte, as the writer treats it.
void replaceInvalidUTF8(std::string& s) {
  if (validUTF8(s)) return;
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8SequenceAt(s, i, cp);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  s = std::move(out);
}

namespace {

// The code unit of the escape "\uXXXX" at text[i], or -1.
int escapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexDigitValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

// Could the text hold a surrogate escape ("\uD800" to "\uDFFF")? A cheap
// look that may say yes wrongly (an escaped backslash before "ud8").
bool maySurrogateEscape(std::string_view text) {
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
    if (i + 3 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        hexDigitValue(text[i + 3]) >= 8) {
      return true;
    }
  }
  return false;
}

// Browsers send lone surrogates as escapes (JSON.stringify of a cut-off
// emoji). The tokenizer refuses them, so each one that is not half of a
// pair becomes "\ufffd" first: the same length, so byte positions in error
// messages stay right.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out(text);
  bool inString = false;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (!inString) {
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const int unit = escapedUnit(out, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // any other escape; a broken one is left to the tokenizer
      continue;
    }
    if (unit < 0xDC00) {
      const int next = escapedUnit(out, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    out.replace(i, 6, "\\ufffd");
    i += 6;
  }
  return out;
}

namespace {

struct Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  TreeBuilder tree;
  std::string text;  // string, key or number being read
  bool invalidUTF8 = false;

  void emit(Value v) { tree.value(std::move(v)); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) {
    tree.beginArray();
    return true;
  }
  bool close() {
    tree.end();
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) { return close(); }
  bool on_object_begin(bj::error_code&) {
    tree.beginObject();
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) { return close(); }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    replaceInvalidUTF8(text);
    emit(Value(std::move(text)));
    text.clear();
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    replaceInvalidUTF8(text);
    tree.key(std::move(text));
    text.clear();
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool number(bj::string_view s) {
    text.append(s.data(), s.size());
    emit(Value::number(std::move(text)));
    text.clear();
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_bool(bool b, bj::error_code&) {
    emit(Value(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    emit(Value());
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

Error readError(std::string message) { return Error(errInvalidJSON, std::move(message)); }

}  // namespace

Result<Value> parse(std::string_view text, const ReadOptions& options) {
  if (text.size() > options.maxBytes) {
    std::string message = messages::jsonOverLimit(options.maxBytes);
    return fail(Error::wrapped(errInvalidJSON, message, Error(errJSONTooLarge, message)));
  }
  bj::parse_options po;
  po.max_depth = options.maxDepth;
  po.allow_invalid_utf8 = true;  // replaced by U+FFFD in the handler
  bj::basic_parser<Handler> parser(po);
  std::string mended;
  if (maySurrogateEscape(text)) {
    mended = replaceLoneSurrogates(text);
    text = mended;
  }
  bj::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return fail(readError(std::string(messages::jsonEmpty)));
    }
    if (ec == bj::error::too_deep) return fail(readError(std::string(messages::jsonTooDeep)));
    return fail(readError(messages::jsonInvalidNear(used + 1)));
  }
  if (used < text.size()) {
    return fail(Error::wrapped(errInvalidJSON, std::string(messages::jsonTrailing),
                               Error(errJSONTrailing, std::string(messages::jsonTrailing))));
  }
  return parser.handler().tree.take();
}

namespace {

// Writes each token as the writer writes the value parse makes of it.
struct rewritingSink {
  std::string& out;
  std::vector<bool> first;  // per open array or object: nothing written yet
  bool afterKey = false;
  std::string mended;

  void separate() {
    if (afterKey) {
      afterKey = false;
    } else if (!first.empty()) {
      if (first.back()) first.back() = false;
      else out.push_back(',');
    }
  }
  void text(std::string_view s) {
    if (validUTF8(s)) return appendString(out, s);
    mended.assign(s);
    replaceInvalidUTF8(mended);
    appendString(out, mended);
  }
  bool open(char c) {
    separate();
    out.push_back(c);
    first.push_back(true);
    return true;
  }
  bool close(char c) {
    first.pop_back();
    out.push_back(c);
    return true;
  }
  bool beginArray() { return open('['); }
  bool endArray() { return close(']'); }
  bool beginObject() { return open('{'); }
  bool endObject() { return close('}'); }
  bool key(std::string_view name) {
    separate();
    text(name);
    out.push_back(':');
    afterKey = true;
    return true;
  }
  bool string(std::string_view s) {
    separate();
    text(s);
    return true;
  }
  bool number(std::string_view s) {
    separate();
    out.append(s);
    return true;
  }
  bool boolean(bool b) {
    separate();
    appendBool(out, b);
    return true;
  }
  bool null() {
    separate();
    appendNull(out);
    return true;
  }
};

}  // namespace

Status rewrite(std::string_view text, std::string& out) {
  rewritingSink sink{out, {}};
  if (scan(text, sink)) return {};
  // The failure as parse tells it.
  auto parsed = parse(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return fail(readError(std::string(messages::jsonInvalid)));
}

void TreeBuilder::beginArray() { stack_.push_back({Value(Array{}), {}}); }
void TreeBuilder::beginObject() { stack_.push_back({Value(Object{}), {}}); }
void TreeBuilder::end() {
  Value v = std::move(stack_.back().container);
  stack_.pop_back();
  value(std::move(v));
}
void TreeBuilder::key(std::string name) { stack_.back().key = std::move(name); }
void TreeBuilder::value(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    done_ = true;
    return;
  }
  frame& top = stack_.back();
  if (top.container.isArray()) top.container.items().push_back(std::move(v));
  else top.container.members().push_back(Member{std::move(top.key), std::move(v)});
}

}  // namespace velk::json
