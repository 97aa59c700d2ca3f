// Pieces shared by the value converters' source files; not for callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/civil_time.h"
#include "base/codec.h"
#include "types/value.h"

namespace velk::types::valuecodec {

inline convertedValue refused() { return {}; }

// A wire value as the converters read it, from a JSON tree or a row page.
struct cellView {
  enum class Kind : std::uint8_t { null, boolean, number, string, container };
  Kind kind = Kind::null;
  bool truth = false;
  std::string_view text;  // number and string

  bool scalar() const { return kind == Kind::number || kind == Kind::string; }
};
cellView cellOf(const json::Value& value);
cellView cellOf(const domain::RowValue& value);

// valueFor over a cell, into `out`.
void convertCell(const cellView& cell, const fieldType& field, convertedValue& out);

// The argument as a text, emptied, keeping the storage it had.
inline std::string& textArgument(BindArgument& argument) {
  if (std::string* s = std::get_if<std::string>(&argument)) {
    s->clear();
    return *s;
  }
  return argument.emplace<std::string>();
}

inline convertedValue accepted(std::string key, BindArgument argument) {
  return convertedValue{std::move(key), std::move(argument), true};
}

inline std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string key;
  key.reserve(prefix.size() + text.size());
  key.append(prefix).append(text);
  return key;
}

// Valid UTF-8 without NUL: the condition on every text a text kind takes.
bool cleanText(std::string_view text);

}  // namespace velk::types::valuecodec
