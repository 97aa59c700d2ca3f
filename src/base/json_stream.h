// Token-by-token reading of one JSON text, for readers that want no tree:
// Boost.JSON's tokenizer with a handler that hands each token to a sink.
// It takes the texts `parse` takes (lone surrogate escapes become U+FFFD,
// the same depth limit) and never recurses on the C++ stack.
//
// A sink has these members; each returns false to stop the reading:
//   bool beginArray();  bool endArray();
//   bool beginObject(); bool endObject();
//   bool key(std::string_view name);      // decoded, before its value
//   bool string(std::string_view text);   // decoded
//   bool number(std::string_view text);   // the exact text
//   bool boolean(bool value);  bool null();
// Decoded texts are the bytes as read: invalid UTF-8 in the input stays
// invalid (parse replaces it; replaceInvalidUTF8 does the same).
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::json {

// Whether the text could hold a surrogate escape; the mending below.
bool maySurrogateEscape(std::string_view text);
std::string replaceLoneSurrogates(std::string_view text);
// Every byte that starts no valid UTF-8 sequence becomes U+FFFD.
void replaceInvalidUTF8(std::string& s);

namespace streamdetail {

namespace bj = boost::json;

template <class Sink>
struct Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit Handler(Sink& s) : sink(s) {}

  Sink& sink;
  std::string parts;  // a token the tokenizer hands over in pieces

  // The whole token: the last piece alone when there were no others.
  std::string_view whole(bj::string_view s) {
    if (parts.empty()) return {s.data(), s.size()};
    parts.append(s.data(), s.size());
    return parts;
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return sink.beginArray(); }
  bool on_array_end(std::size_t, bj::error_code&) { return sink.endArray(); }
  bool on_object_begin(bj::error_code&) { return sink.beginObject(); }
  bool on_object_end(std::size_t, bj::error_code&) { return sink.endObject(); }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    parts.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    const bool ok = sink.string(whole(s));
    parts.clear();
    return ok;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    parts.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    const bool ok = sink.key(whole(s));
    parts.clear();
    return ok;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    parts.append(s.data(), s.size());
    return true;
  }
  bool number(bj::string_view s) {
    const bool ok = sink.number(whole(s));
    parts.clear();
    return ok;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_bool(bool b, bj::error_code&) { return sink.boolean(b); }
  bool on_null(bj::error_code&) { return sink.null(); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

}  // namespace streamdetail

// A sink that keeps nothing: the reading only checks the text.
struct CheckingSink {
  bool beginArray() { return true; }
  bool endArray() { return true; }
  bool beginObject() { return true; }
  bool endObject() { return true; }
  bool key(std::string_view) { return true; }
  bool string(std::string_view) { return true; }
  bool number(std::string_view) { return true; }
  bool boolean(bool) { return true; }
  bool null() { return true; }
};

// Reads exactly one value (white space around it allowed) into the sink.
// False when the text is no such value, nests deeper than maxDepth, or the
// sink stopped the reading.
template <class Sink>
bool scan(std::string_view text, Sink& sink, std::size_t maxDepth = 10000) {
  namespace bj = boost::json;
  bj::parse_options po;
  po.max_depth = maxDepth;
  po.allow_invalid_utf8 = true;
  std::string mended;
  if (maySurrogateEscape(text)) {
    mended = replaceLoneSurrogates(text);
    text = mended;
  }
  bj::basic_parser<streamdetail::Handler<Sink>> parser(po, sink);
  bj::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size();
}

}  // namespace velk::json
