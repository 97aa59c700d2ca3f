// JSON bindings for plain records declared with Boost.Describe.
//
// A record is a plain struct with BOOST_DESCRIBE_STRUCT. Its JSON form is an
// object with the described members in declared order (members of described
// bases first), each under its own name as the key. Per-member rules go in a
// specialisation of velk::json::RecordRules, at namespace scope:
//
//   struct Column {
//     std::string name;
//     std::optional<std::string> defaultValue;
//     std::string comment;
//     std::string namespace_;
//   };
//   BOOST_DESCRIBE_STRUCT(Column, (), (name, defaultValue, comment, namespace_))
//
//   template <> struct velk::json::RecordRules<Column> {
//     static constexpr MemberRule rules[] = {
//         {"defaultValue", Omit::whenNone},
//         {"comment", Omit::whenEmpty},
//         {"namespace_", Omit::never, "namespace"},  // a keyword cannot be a member name
//     };
//   };
//
// Keys: a member's key is its name, or the key its rule gives. Where the
// members keep the names of a record written with capitals (`Name`, key
// "name"), one rule lowers the first letter of the key: for the whole record
//
//   template <> struct velk::json::RecordRules<PlanTable> {
//     static constexpr bool lowerFirstLetter = true;  // for members without a key
//     static constexpr MemberRule rules[] = {{"Target", Omit::whenNone}, {"SQL", Omit::never, "sql"}};
//   };
//
// or for one member, `{"StructureColumns", Omit::whenEmpty, lowerFirstLetter}`.
//
// Omission:
//   Omit::never      always written: an absent optional, list or record as null,
//                    an empty list as [], an empty map as {}, "" as "".
//   Omit::whenEmpty  left out for "", false, zero, an absent optional, an
//                    absent or empty list or map, a null json::Value.
//   Omit::whenNone   optional members only: left out when they hold no value.
//
// Member types: std::string, bool, integers, double, std::optional<T>,
// std::vector<T>, std::map<std::string, T> (keys written in byte order),
// described records and json::Value (written as it is, numbers exact).
//
// Reading: member names match without regard to case (simple Unicode
// folding, so "\u017F" matches "s"); a later duplicate wins, and a record
// given twice is read into the same record; unknown members are ignored
// unless refuseUnknown is set. null leaves a scalar or record member as it
// was, clears a list or map and resets an optional. Integers must be plain
// integer texts in range.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/error.h"
#include "base/json.h"
#include "base/messages.h"

namespace velk::json {

enum class Omit : std::uint8_t { never, whenEmpty, whenNone };

struct LowerFirstLetter {};
inline constexpr LowerFirstLetter lowerFirstLetter{};

struct MemberRule {
  constexpr MemberRule(std::string_view member, Omit omit = Omit::never, std::string_view key = {})
      : member(member), omit(omit), key(key) {}
  constexpr MemberRule(std::string_view member, Omit omit, LowerFirstLetter)
      : member(member), omit(omit), lowerFirst(true) {}

  std::string_view member;
  Omit omit = Omit::never;
  // The JSON key; the member name when empty.
  std::string_view key = {};
  // The key is the member name with its first letter in lower case.
  bool lowerFirst = false;
};

// Specialise with `static constexpr MemberRule rules[] = {...};` and, for a
// record whose keys all lower the first letter, `static constexpr bool
// lowerFirstLetter = true;`.
template <class T>
struct RecordRules {};

namespace detail {
struct DecodeState;
}

// A type with a JSON form of its own specialises this with
//   static void write(std::string& out, const T&);
//   static bool read(Value&& v, T& out, detail::DecodeState& st);  // null included
//   static bool empty(const T&);
template <class T>
struct JSONForm {};

struct DecodeOptions {
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
  bool refuseUnknown = false;
  std::size_t maxDepth = 10000;
};

template <class T>
void appendJSON(std::string& out, const T& value);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool isRecord = boost::describe::has_describe_members<T>::value;

template <class T>
concept HasJSONForm = requires(const T& t, std::string& s) {
  JSONForm<T>::write(s, t);
  { JSONForm<T>::empty(t) } -> std::same_as<bool>;
};

template <class T>
concept HasRules = requires { RecordRules<T>::rules; };

template <class T>
constexpr bool lowersFirstLetters() {
  if constexpr (requires { RecordRules<T>::lowerFirstLetter; }) return RecordRules<T>::lowerFirstLetter;
  else return false;
}

template <class T>
constexpr MemberRule ruleFor(std::string_view member) {
  MemberRule found{member};
  if constexpr (HasRules<T>) {
    for (const MemberRule& r : RecordRules<T>::rules) {
      if (r.member == member) {
        found = r;
        break;
      }
    }
  }
  if (found.key.empty() && lowersFirstLetters<T>()) found.lowerFirst = true;
  return found;
}

template <class T>
constexpr bool rulesNameMembers() {
  if constexpr (HasRules<T>) {
    for (const MemberRule& r : RecordRules<T>::rules) {
      bool found = false;
      boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
          [&](auto d) { found = found || r.member == std::string_view(decltype(d)::name); });
      if (!found) return false;
    }
  }
  return true;
}

// The member name with its first letter in lower case, kept for the program's
// life so that keys stay views.
template <class D>
inline constexpr auto loweredName = [] {
  constexpr std::string_view name = D::name;
  std::array<char, name.size()> text{};
  for (std::size_t i = 0; i < name.size(); ++i) text[i] = name[i];
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}();

template <class D>
constexpr std::string_view keyOf(const MemberRule& rule) {
  if (!rule.key.empty()) return rule.key;
  if (rule.lowerFirst) return std::string_view(loweredName<D>.data(), loweredName<D>.size());
  return D::name;
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (IsVector<T>::value || IsStringMap<T>::value) return v.empty();
  else if constexpr (HasJSONForm<T>) return JSONForm<T>::empty(v);
  else if constexpr (IsOptional<T>::value) {
    using Inner = typename T::value_type;
    if constexpr (IsVector<Inner>::value || IsStringMap<Inner>::value) return !v || v->empty();
    else if constexpr (HasJSONForm<Inner>) return !v || JSONForm<Inner>::empty(*v);
    else return !v.has_value();
  } else if constexpr (std::is_same_v<T, Value>) return v.isNull();
  else return false;  // a record that is present is never empty
}

template <class T>
void appendMembers(std::string& out, const T& record, bool& first) {
  static_assert(rulesNameMembers<T>(), "RecordRules name a member the record does not describe");
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto b) {
    using Base = typename decltype(b)::type;
    appendMembers<Base>(out, static_cast<const Base&>(record), first);
  });
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    using D = decltype(d);
    constexpr MemberRule rule = ruleFor<T>(D::name);
    const auto& member = record.*D::pointer;
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (rule.omit == Omit::whenEmpty) {
      if (isEmpty(member)) return;
    } else if constexpr (rule.omit == Omit::whenNone) {
      static_assert(IsOptional<M>::value, "Omit::whenNone needs an optional member");
      if (!member.has_value()) return;
    }
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(keyOf<D>(rule));
    out.append("\":");
    appendJSON(out, member);
  });
}

// Decoding state: the options and, after a failure, where it happened.
struct DecodeState {
  const DecodeOptions& options;
  std::string path;    // filled while unwinding from a failure
  std::string reason;  // the failing rule, a clause of the final sentence
};

inline bool refuse(DecodeState& st, std::string_view reason) {
  st.reason = reason;
  return false;
}
void prependKey(std::string& path, std::string_view key);
void prependIndex(std::string& path, std::size_t index);
Error decodeError(const DecodeState& state);
bool equalFoldKey(std::string_view a, std::string_view b);
bool readInt64Text(const std::string& text, std::int64_t& out);
bool readUint64Text(const std::string& text, std::uint64_t& out);
bool readDoubleText(const std::string& text, double& out);

template <class T>
bool readInto(Value&& v, T& out, DecodeState& st);

template <class T>
bool readMember(T& record, std::string_view name, Value& v, DecodeState& st, bool& ok) {
  bool matched = false;
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto b) {
    using Base = typename decltype(b)::type;
    if (!matched) matched = readMember<Base>(static_cast<Base&>(record), name, v, st, ok);
  });
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    using D = decltype(d);
    if (matched) return;
    constexpr MemberRule rule = ruleFor<T>(D::name);
    constexpr std::string_view key = keyOf<D>(rule);
    if (!equalFoldKey(name, key)) return;
    matched = true;
    if (!readInto(std::move(v), record.*D::pointer, st)) {
      prependKey(st.path, key);
      ok = false;
    }
  });
  return matched;
}

template <class T>
bool readInto(Value&& v, T& out, DecodeState& st) {
  using K = Value::Kind;
  if constexpr (std::is_same_v<T, Value>) {
    out = std::move(v);
    return true;
  } else if constexpr (HasJSONForm<T>) {
    return JSONForm<T>::read(std::move(v), out, st);
  } else if constexpr (IsOptional<T>::value) {
    if (v.isNull()) {
      out.reset();
      return true;
    }
    // A present value is read into, not replaced, as a plain record member is.
    if (!out.has_value()) out.emplace();
    return readInto(std::move(v), *out, st);
  } else {
    if (v.isNull()) {
      // As a Go decoder does: null clears lists and maps, leaves the rest.
      if constexpr (IsVector<T>::value || IsStringMap<T>::value) out.clear();
      return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.kind() != K::string) return refuse(st, messages::needText);
      out = std::move(v.asString());
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.kind() != K::boolean) return refuse(st, messages::needBoolean);
      out = v.asBool();
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (v.kind() != K::number) return refuse(st, messages::needInteger);
      if constexpr (std::is_signed_v<T>) {
        std::int64_t i = 0;
        if (!readInt64Text(v.asNumberText(), i)) return refuse(st, messages::needIntegerInRange);
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return refuse(st, messages::needIntegerInRange);
        out = static_cast<T>(i);
      } else {
        std::uint64_t u = 0;
        if (!readUint64Text(v.asNumberText(), u)) return refuse(st, messages::needIntegerInRange);
        if (u > std::numeric_limits<T>::max()) return refuse(st, messages::needIntegerInRange);
        out = static_cast<T>(u);
      }
      return true;
    } else if constexpr (std::is_floating_point_v<T>) {
      if (v.kind() != K::number) return refuse(st, messages::needNumber);
      double d = 0;
      if (!readDoubleText(v.asNumberText(), d)) return refuse(st, messages::needNumberInRange);
      out = static_cast<T>(d);
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (v.kind() != K::array) return refuse(st, messages::needList);
      Array& items = v.items();
      out.clear();
      out.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!readInto(std::move(items[i]), out.emplace_back(), st)) {
          prependIndex(st.path, i);
          return false;
        }
      }
      return true;
    } else if constexpr (IsStringMap<T>::value) {
      if (v.kind() != K::object) return refuse(st, messages::needObject);
      for (Member& m : v.members()) {
        typename T::mapped_type item{};
        if (!readInto(std::move(m.value), item, st)) {
          prependKey(st.path, m.name);
          return false;
        }
        out.insert_or_assign(std::move(m.name), std::move(item));
      }
      return true;
    } else if constexpr (isRecord<T>) {
      if (v.kind() != K::object) return refuse(st, messages::needObject);
      for (Member& m : v.members()) {
        bool ok = true;
        bool matched = readMember<T>(out, m.name, m.value, st, ok);
        if (!ok) return false;
        if (!matched && st.options.refuseUnknown) {
          st.path.clear();
          prependKey(st.path, m.name);
          st.reason = messages::unrecognized;
          return false;
        }
      }
      return true;
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON binding");
    }
  }
}

}  // namespace detail

// Writes the JSON form of a supported value (record, list, map, scalar).
template <class T>
void appendJSON(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    write(out, value);
  } else if constexpr (detail::HasJSONForm<T>) {
    JSONForm<T>::write(out, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    appendString(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    appendBool(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    appendInt(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    appendUint(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    appendDouble(out, static_cast<double>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.has_value()) appendJSON(out, *value);
    else appendNull(out);
  } else if constexpr (detail::IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      appendJSON(out, item);
    }
    out.push_back(']');
  } else if constexpr (detail::IsStringMap<T>::value) {
    // std::map orders std::string keys bytewise (char_traits compares as unsigned).
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      appendJSON(out, item);
    }
    out.push_back('}');
  } else if constexpr (detail::isRecord<T>) {
    out.push_back('{');
    bool first = true;
    detail::appendMembers<T>(out, value, first);
    out.push_back('}');
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON binding");
  }
}

template <class T>
std::string encodeRecord(const T& value) {
  std::string out;
  appendJSON(out, value);
  return out;
}

template <class T>
Result<T> fromValue(Value&& value, const DecodeOptions& options = {}) {
  T out{};
  detail::DecodeState st{options, {}, {}};
  if (!detail::readInto(std::move(value), out, st)) return fail(detail::decodeError(st));
  return out;
}

template <class T>
Result<T> fromValue(const Value& value, const DecodeOptions& options = {}) {
  return fromValue<T>(Value(value), options);
}

template <class T>
Result<T> decodeRecord(std::string_view text, const DecodeOptions& options = {}) {
  auto value = parse(text, ReadOptions{options.maxBytes, options.maxDepth});
  if (!value) return fail(std::move(value.error()));
  return fromValue<T>(std::move(*value), options);
}

// The record as an untyped value (its encoding read back).
template <class T>
Value toValue(const T& value) {
  auto v = parse(encodeRecord(value));
  return v ? std::move(*v) : Value();
}

}  // namespace velk::json
