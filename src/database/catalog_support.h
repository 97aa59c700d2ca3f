// Small helpers the catalog readers share.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace velk::database {

// A boolean cell: "1" from the MySQL side, "t" from the PostgreSQL side.
inline bool catalogTrue(std::string_view cell) { return cell == "1" || cell == "t" || cell == "true"; }

// An unsigned decimal cell; nullopt for anything else.
inline std::optional<std::uint64_t> catalogUint(std::string_view cell) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (ec != std::errc() || end != cell.data() + cell.size() || cell.empty()) return std::nullopt;
  return v;
}

// The type name before its first "(", upper-cased: ENUM, SET, VARCHAR ...
inline std::string typeHead(std::string_view type) { return toUpperASCII(type.substr(0, type.find('('))); }

}  // namespace velk::database
