// Enumerations whose values travel as texts (statuses, modes). Each lists
// its texts once, in a specialisation of NamedEnum, and code compares the
// enumerators; the texts are read and written only here:
//
//   enum class WriteMode : std::uint8_t { none, upsert, insert, truncateInsert, other };
//   template <> struct velk::NamedEnum<WriteMode> {
//     static constexpr std::pair<WriteMode, std::string_view> names[] = {
//         {WriteMode::none, ""}, {WriteMode::upsert, "upsert"}, ...};
//     static constexpr WriteMode unknown = WriteMode::other;  // any other text
//   };
//
// A record member of such a value is a Decoded<E>: its JSON form is the
// text, and a text this version does not know reads as `unknown` and is
// written back as it came, so that files and answers keep it. A member of
// the enumeration itself is written as its enumerator's text and reads any
// other text as `unknown`, which is written back as the table names it.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/record.h"

namespace velk {

template <class E>
struct NamedEnum {};

template <class E>
concept Named = std::is_enum_v<E> && requires {
  NamedEnum<E>::names;
  { NamedEnum<E>::unknown } -> std::convertible_to<E>;
};

// The enumerator's text; "" for `unknown` unless the table names it.
template <Named E>
constexpr std::string_view nameOf(E value) {
  for (const auto& [v, name] : NamedEnum<E>::names)
    if (v == value) return name;
  return {};
}

// The enumerator of exactly this text (letter case counts), else `unknown`.
template <Named E>
constexpr E fromName(std::string_view text) {
  for (const auto& [v, name] : NamedEnum<E>::names)
    if (name == text) return v;
  return NamedEnum<E>::unknown;
}

// An enumerator read from a text, with the text itself when it names none.
template <Named E>
class Decoded {
 public:
  constexpr Decoded() = default;
  // Not explicit: assigned and passed like the enumerator itself.
  constexpr Decoded(E value) : value_(value) {}
  explicit Decoded(std::string_view text) : value_(fromName<E>(text)) {
    if (value_ == NamedEnum<E>::unknown && nameOf(value_) != text) text_ = text;
  }

  constexpr operator E() const { return value_; }
  constexpr E value() const { return value_; }
  // The text it was read from, or the enumerator's own.
  std::string_view text() const { return text_.empty() ? nameOf(value_) : std::string_view(text_); }

  friend constexpr bool operator==(const Decoded& a, E b) { return a.value_ == b; }
  friend bool operator==(const Decoded&, const Decoded&) = default;

 private:
  E value_{};
  std::string text_;  // only for a text that names no enumerator
};

}  // namespace velk

template <velk::Named E>
struct velk::json::JSONForm<velk::Decoded<E>> {
  static void write(std::string& out, const velk::Decoded<E>& value) { appendString(out, value.text()); }
  // As a text member: null leaves the value as it was.
  static bool read(Value&& v, velk::Decoded<E>& out, detail::DecodeState& st) {
    if (v.isNull()) return true;
    if (v.kind() != Value::Kind::string) return detail::refuse(st, velk::messages::needText);
    out = velk::Decoded<E>(v.asString());
    return true;
  }
  static bool empty(const velk::Decoded<E>& value) { return value.text().empty(); }
};

template <velk::Named E>
struct velk::json::JSONForm<E> {
  static void write(std::string& out, E value) { appendString(out, velk::nameOf(value)); }
  // As a text member: null leaves the value as it was.
  static bool read(Value&& v, E& out, detail::DecodeState& st) {
    if (v.isNull()) return true;
    if (v.kind() != Value::Kind::string) return detail::refuse(st, velk::messages::needText);
    out = velk::fromName<E>(v.asString());
    return true;
  }
  static bool empty(E value) { return velk::nameOf(value).empty(); }
};
