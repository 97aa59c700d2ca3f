// The write modes of a data sync and the statuses of a receipt and of its
// tables, as enumerations with their texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/named_enum.h"

namespace velk::domain {

// How a data sync writes a table. `none` is a mode not given, which the
// planner reads as upsert but files and answers keep as "".
enum class WriteMode : std::uint8_t { none, upsert, insert, truncateInsert, other };

enum class ReceiptStatus : std::uint8_t { none, success, partial, failed, cancelled, other };

enum class TableStatus : std::uint8_t { none, applied, failed, skipped, other };

}  // namespace velk::domain

template <>
struct velk::NamedEnum<velk::domain::WriteMode> {
  using E = velk::domain::WriteMode;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""}, {E::upsert, "upsert"}, {E::insert, "insert"}, {E::truncateInsert, "truncate-insert"}};
  static constexpr E unknown = E::other;
};

template <>
struct velk::NamedEnum<velk::domain::ReceiptStatus> {
  using E = velk::domain::ReceiptStatus;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""},         {E::success, "success"},     {E::partial, "partial"},
      {E::failed, "failed"}, {E::cancelled, "cancelled"},
  };
  static constexpr E unknown = E::other;
};

template <>
struct velk::NamedEnum<velk::domain::TableStatus> {
  using E = velk::domain::TableStatus;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""}, {E::applied, "applied"}, {E::failed, "failed"}, {E::skipped, "skipped"}};
  static constexpr E unknown = E::other;
};
