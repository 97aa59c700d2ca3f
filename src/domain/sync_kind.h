// What a sync carries, table structure or rows, as an enumeration with its
// texts: a plan's kind, a task request's and a package's.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/named_enum.h"

namespace velk::domain {

// `none` is a kind not given (a package of either kind keeps ""); any other
// text reads as `other` and is refused where a kind is required.
enum class SyncKind : std::uint8_t { none, structure, data, other };

}  // namespace velk::domain

template <>
struct velk::NamedEnum<velk::domain::SyncKind> {
  using E = velk::domain::SyncKind;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""}, {E::structure, "structure"}, {E::data, "data"}};
  static constexpr E unknown = E::other;
};
