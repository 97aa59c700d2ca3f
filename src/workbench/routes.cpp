/*
 * Splits paths at slashes and compares them with route patterns segment by segment, collecting the
 * named segments on the way.
 */
#include "workbench/routes.h"

namespace velk::workbench {

std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

bool matchPattern(std::string_view pattern, std::span<const std::string_view> segments,
                  std::vector<std::string>& parameters) {
  const std::vector<std::string_view> parts = pathSegments(pattern);
  const std::size_t before = parameters.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part == "**" && i + 1 == parts.size()) return true;
    if (i == segments.size()) break;
    if (part.starts_with('{') && part.ends_with('}')) {
      parameters.emplace_back(segments[i]);
    } else if (part != segments[i]) {
      break;
    }
    if (i + 1 == parts.size() && segments.size() == parts.size()) return true;
  }
  // Drops what a failed pattern collected, since findRoute passes the same vector to the next
  // route.
  parameters.resize(before);
  return false;
}

}  // namespace velk::workbench
