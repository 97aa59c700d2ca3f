// Lookup in a generated asset table; shared by the embedded table and tests.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "assets/embedded.h"

namespace velk::assets {

// The generator sorts tables by path, so a binary search finds an entry.
inline const Asset* findIn(std::span<const Asset> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace velk::assets
