// The web client's built files, compiled into the executable.
#pragma once

#include <span>
#include <string_view>

namespace velk::assets {

struct Asset {
  std::string_view path;  // "index.html", "assets/app-x.js": relative, no leading slash
  std::string_view bytes;
  std::string_view mimeType;
};

// Every embedded file, ordered by path (byte order).
std::span<const Asset> all();

// The file at exactly this path, or nullptr.
const Asset* find(std::string_view path);

}  // namespace velk::assets
