/*
 * Builds the error path of a failed decode and converts number texts exactly. The templates in the
 * header call the prepend functions while unwinding, innermost step first, so the path grows
 * leftwards. decodeError then turns the path and the stored reason into one sentence.
 */
#include "base/record.h"

#include <charconv>

#include "base/messages.h"
#include "base/unicode.h"

namespace velk::json::detail {

void prependKey(std::string& path, std::string_view key) {
  std::string p(key);
  // No dot before an index: "columns" before "[2].name" gives "columns[2].name".
  if (!path.empty() && path[0] != '[') p.push_back('.');
  p.append(path);
  path = std::move(p);
}

void prependIndex(std::string& path, std::size_t index) {
  std::string p = "[" + std::to_string(index) + "]";
  if (!path.empty() && path[0] != '[') p.push_back('.');
  p.append(path);
  path = std::move(p);
}

Error decodeError(const DecodeState& st) {
  if (st.path.empty()) return Error(errInvalidJSON, messages::jsonValueRefused(st.reason));
  return Error(errInvalidJSON, messages::jsonFieldRefused(st.path, st.reason));
}

bool equalFoldKey(std::string_view a, std::string_view b) { return equalFoldSimple(a, b); }

bool readInt64Text(const std::string& text, std::int64_t& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end check refuses a text that only starts as an integer: "1.5" stops at the dot, with out
  // already set to 1.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool readUint64Text(const std::string& text, std::uint64_t& out) {
  if (!text.empty() && text[0] == '-') {
    // "-0" is zero; any other negative is out of range.
    if (text == "-0") return out = 0, true;
    return false;
  }
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool readDoubleText(const std::string& text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace velk::json::detail
