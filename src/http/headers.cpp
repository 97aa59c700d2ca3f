/*
 * Keeps header fields in a flat vector and finds them by linear scan, folding ASCII case on each
 * comparison. Lookups return views into the stored strings, while changes copy the text they are
 * given. The same folding and the token check are free functions, which the cookie and multipart
 * parsers use too.
 */
#include "http/headers.h"

namespace velk::http {

namespace {
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An absent field and a field with an empty value look the same here; has() tells them apart.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (equalFold(n, name)) return v;
  }
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (equalFold(n, name)) out.emplace_back(v);
  }
  return out;
}

bool Headers::has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (equalFold(field.first, name)) return true;
  }
  return false;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Runs before the copies are made, so name and value must not be views into this object's own
  // fields. The new field goes to the end of the list, not to the old position.
  remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
      case '(':
      case ')':
      case '<':
      case '>':
      case '@':
      case ',':
      case ';':
      case ':':
      case '\\':
      case '"':
      case '/':
      case '[':
      case ']':
      case '?':
      case '=':
      case '{':
      case '}': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace velk::http
