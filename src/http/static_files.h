// Serving a fixed table of in-memory files (the embedded web client) with
// entity tags, conditional requests and byte ranges.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace velk::http {

// One file. The views must outlive the StaticFiles built over them
// (compiled-in data does).
struct StaticFile {
  std::string_view path;  // "index.html", "assets/app.js" (a leading "/" is ignored)
  std::string_view bytes;
  std::string_view mimeType;  // empty: chosen from the extension
};

class StaticFiles {
 public:
  // Hashes every file once for its strong entity tag. `modified`, when
  // given, is sent as Last-Modified and used for If-Modified-Since.
  explicit StaticFiles(std::span<const StaticFile> files,
                       std::optional<std::chrono::system_clock::time_point> modified = std::nullopt);

  // Answers one request: the file of the cleaned request path ("/a/../b" is
  // "/b"), 404 for a missing file and for folder paths (never listed), 304
  // and 412 for conditional requests, 206 for one satisfiable byte range,
  // 200 with the whole file for several ranges, 416 for unsatisfiable ones.
  void serve(Request& request, ResponseWriter& writer) const;

 private:
  struct Entry {
    std::string_view bytes;
    std::string contentType;
    std::string etag;
  };
  std::unordered_map<std::string, Entry> files_;
  std::optional<std::chrono::system_clock::time_point> modified_;
  std::string lastModified_;
};

// Answers a GET or HEAD with a file on disk, streamed: Last-Modified and the
// date preconditions, one byte range (206), the whole file for several,
// 416 for unsatisfiable ones. Headers set before (Content-Type,
// Content-Disposition) stay.
void ServeFile(Request& request, ResponseWriter& writer, const std::string& path);

// The content type for a file name's extension; "application/octet-stream" when unknown.
std::string_view contentTypeFor(std::string_view fileName);
// "/" + path, cleaned: a rooted path without ".", ".." or doubled slashes.
std::string cleanPath(std::string_view path);
// IMF-fixdate, as HTTP dates are written: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHTTPDate(std::chrono::system_clock::time_point t);
// Reads IMF-fixdate, RFC 850 and asctime dates; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

}  // namespace velk::http
