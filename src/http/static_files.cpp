/*
 * Answers HTTP requests with files, either from a table built once in memory or from a file opened
 * on disk. Both paths work in the same order: find the file, evaluate the preconditions, narrow
 * the answer by Range, then send headers and body. The table's entity tags are computed at
 * construction, so serve only reads shared state; the disk path has no tags and relies on
 * modification times. Headers must be complete before writeHeader, which is why the error and 304
 * branches strip what no longer applies first.
 */
#include "http/static_files.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <memory>

namespace velk::http {

namespace {

using SystemClock = std::chrono::system_clock;

// Keeps the first 16 bytes of the SHA-256 digest as 32 hex digits, so the tag with its quotes has
// 34 characters. It depends on the content alone: equal bytes give equal tags, also after a
// restart.
std::string strongTag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (unsigned int i = 0; i < 16 && i < len; ++i) {
    tag.push_back(hex[digest[i] >> 4]);
    tag.push_back(hex[digest[i] & 15]);
  }
  tag.push_back('"');
  return tag;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entity tag from the front of a list: the tag (with W/ when weak) and the rest.
// An empty tag means the list is malformed.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimOWS(s);
  std::size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  // The subtraction cannot wrap, since start is 2 only when the prefix "W/" was found. At least
  // two characters are needed for the opening and closing quotes.
  if (s.size() - start < 2 || s[start] != '"') return {{}, {}};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For W/"a", "b" this returns W/"a" and leaves , "b" for matchList, which skips the comma.
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (c != 0x21 && (c < 0x23 || c == 0x7f)) return {{}, {}};
  }
  return {{}, {}};
}

// A weak tag begins with W, so the test for a leading quote rejects it even when both sides are
// identical.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }
bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// The value none means the header gave no condition, which lets serve fall back to the matching
// date header; no means that a condition was given and failed.
enum class Cond { none, yes, no };

// Walks a comma-separated list of tags ("*" matches anything).
template <class Match>
Cond matchList(std::string_view header, Match match) {
  if (header.empty()) return Cond::none;
  std::string_view rest = header;
  for (;;) {
    rest = trimOWS(rest);
    if (rest.empty()) break;
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    if (rest.front() == '*') return Cond::yes;
    auto [tag, after] = scanETag(rest);
    // A malformed tag ends the walk. Tags before it have already been tried, so the answer is no
    // rather than none, and the date header stays ignored.
    if (tag.empty()) break;
    if (match(tag)) return Cond::yes;
    rest = after;
  }
  return Cond::no;
}

// Accepts digits alone, without sign or spaces. A number too large for 64 bits makes from_chars
// fail, so it is refused rather than wrapped.
bool parseDigits(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
};

enum class RangeResult { ok, invalid, noOverlap };

// Turns a Range header into start and length pairs that lie within the file. For a size of 1000,
// "bytes=0-99" gives {0, 100}, "bytes=900-" gives {900, 100} and "bytes=-200" gives {800, 200}.
// One malformed part makes the whole header invalid, while a part beyond the end is merely left
// out.
RangeResult parseRanges(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
  if (!header.starts_with("bytes=")) return RangeResult::invalid;
  std::string_view rest = header.substr(6);
  bool noOverlap = false;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view part = trimOWS(rest.substr(0, comma));
    if (!part.empty()) {
      std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return RangeResult::invalid;
      std::string_view first = trimOWS(part.substr(0, dash));
      std::string_view last = trimOWS(part.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        if (!parseDigits(last, b)) return RangeResult::invalid;
        // A suffix longer than the file selects the whole file; for an empty file this makes b
        // zero.
        if (b > size) b = size;
        // A zero-length suffix selects nothing.
        if (b == 0) {
          noOverlap = true;
        } else {
          out.push_back({size - b, b});
        }
      } else {
        if (!parseDigits(first, a)) return RangeResult::invalid;
        // This test also covers an empty file, so size - 1 below cannot wrap.
        if (a >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          out.push_back({a, size - a});
        } else {
          if (!parseDigits(last, b) || a > b) return RangeResult::invalid;
          // The end is inclusive and may lie past the file: "500-2000" of 1000 bytes becomes 500
          // to 999, a length of 500.
          if (b >= size) b = size - 1;
          out.push_back({a, b - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // One usable range is enough for ok. A header with no parts at all, such as "bytes=", counts as
  // invalid.
  if (out.empty()) return noOverlap ? RangeResult::noOverlap : RangeResult::invalid;
  return RangeResult::ok;
}

// Replaces headers that describe the file, since the body is now a short text with another length
// and type. Content-Range is left alone because the 416 answers set it just before calling.
void plainError(ResponseWriter& w, int status, std::string_view text) {
  w.header().remove("Content-Length");
  w.header().remove("ETag");
  w.header().remove("Last-Modified");
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  (void)w.write(text);
}

}  // namespace

std::string_view contentTypeFor(std::string_view fileName) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  std::size_t slash = fileName.rfind('/');
  std::size_t dot = fileName.rfind('.');
  // The last dot must come after the last slash, so "v1.2/readme" has no extension and gets the
  // default type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = fileName.substr(dot);
    for (const auto& [e, type] : types) {
      if (equalFold(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

// Resolves the path as text, without touching the file system. "/a/./b//../c" collects a and b,
// drops b at "..", then adds c, giving "/a/c". A ".." with nothing left to drop is ignored, so the
// result cannot climb above the root. A trailing slash is lost.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out = "/";
  return out;
}

// Day and month names come from strftime, so LC_TIME must be the C locale for them to be the
// English ones HTTP uses.
std::string formatHTTPDate(SystemClock::time_point t) {
  std::time_t secs = SystemClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<SystemClock::time_point> parseHTTPDate(std::string_view text) {
  static constexpr const char* layouts[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  // strptime needs a terminating NUL, which a string_view does not promise.
  std::string s(text);
  for (const char* layout : layouts) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), layout, &tm);
    // Text left over after a layout counts as a mismatch, so the next layout is tried.
    if (end == nullptr || *end != '\0') continue;
    std::time_t secs = timegm(&tm);
    // timegm reports failure as -1, so the second just before the epoch is refused too.
    if (secs == static_cast<std::time_t>(-1)) continue;
    return SystemClock::from_time_t(secs);
  }
  return std::nullopt;
}

StaticFiles::StaticFiles(std::span<const StaticFile> files, std::optional<SystemClock::time_point> modified)
    : modified_(modified) {
  if (modified_) {
    // HTTP dates carry whole seconds. A kept fraction would make the file look newer than the date
    // a client echoes back, and If-Modified-Since would not match.
    modified_ = std::chrono::floor<std::chrono::seconds>(*modified_);
    lastModified_ = formatHTTPDate(*modified_);
  }
  files_.reserve(files.size());
  for (const StaticFile& f : files) {
    std::string_view path = f.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string type = f.mimeType.empty() ? std::string(contentTypeFor(path)) : std::string(f.mimeType);
    // When two files have the same path after stripping slashes, the later one wins. The entry
    // owns its type and tag but still views the caller's bytes.
    files_.insert_or_assign(std::string(path), Entry{f.bytes, std::move(type), strongTag(f.bytes)});
  }
}

void StaticFiles::serve(Request& request, ResponseWriter& w) const {
  const std::string& raw = request.path();
  std::string path = cleanPath(raw);
  // cleanPath drops a trailing slash, so the raw path is checked to keep "/app.js/" from finding
  // "app.js". Keys have no leading slash, hence substr(1).
  auto it = (raw.ends_with('/') || path == "/") ? files_.end() : files_.find(path.substr(1));
  if (it == files_.end()) {
    plainError(w, 404, "404 page not found\n");
    return;
  }
  const Entry& file = it->second;
  const std::string& method = request.method();
  bool getOrHead = method == "GET" || method == "HEAD";
  Headers& h = w.header();
  // Set before the preconditions so that a 304 carries the tag too; plainError removes it again.
  h.set("ETag", file.etag);
  if (modified_) h.set("Last-Modified", lastModified_);

  // A missing or unreadable date, or a table without a modification time, gives nullopt, and the
  // condition is then ignored.
  auto dateCheck = [&](std::string_view header) -> std::optional<bool> {
    // true: not modified since the header's date.
    if (header.empty() || !modified_) return std::nullopt;
    auto t = parseHTTPDate(header);
    if (!t) return std::nullopt;
    return *modified_ <= *t;
  };

  // Preconditions in the order RFC 9110 section 13.2.2 gives.
  Cond ifMatch =
      matchList(request.header("If-Match"), [&](std::string_view tag) { return strongMatch(tag, file.etag); });
  if (ifMatch == Cond::none) {
    if (auto unmodified = dateCheck(request.header("If-Unmodified-Since")))
      ifMatch = *unmodified ? Cond::yes : Cond::no;
  }
  if (ifMatch == Cond::no) {
    plainError(w, 412, "412 precondition failed\n");
    return;
  }
  Cond noneMatch =
      matchList(request.header("If-None-Match"), [&](std::string_view tag) { return weakMatch(tag, file.etag); });
  bool notModified = false;
  // A match means the client already has this content: GET and HEAD get 304, while other methods
  // get 412.
  if (noneMatch == Cond::yes) {
    if (!getOrHead) {
      plainError(w, 412, "412 precondition failed\n");
      return;
    }
    notModified = true;
  } else if (noneMatch == Cond::none && getOrHead) {
    notModified = dateCheck(request.header("If-Modified-Since")).value_or(false);
  }
  if (notModified) {
    h.remove("Content-Type");
    h.remove("Content-Length");
    h.remove("Content-Encoding");
    h.remove("Last-Modified");
    w.writeHeader(304);
    return;
  }

  // A type set earlier by the caller takes precedence over the table's.
  if (!h.has("Content-Type")) h.set("Content-Type", file.contentType);
  h.set("Accept-Ranges", "bytes");
  const std::uint64_t size = file.bytes.size();
  std::string_view range = getOrHead ? request.header("Range") : std::string_view{};
  if (!range.empty()) {
    std::string_view ifRange = trimOWS(request.header("If-Range"));
    // If-Range asks for the part only when the client's copy is current; otherwise the range is
    // dropped and the whole file is sent. A weak tag never qualifies, and a date must be equal,
    // not merely later.
    if (!ifRange.empty()) {
      bool current;
      if (ifRange.front() == '"' || ifRange.starts_with("W/")) {
        current = strongMatch(ifRange, file.etag);
      } else {
        auto t = parseHTTPDate(ifRange);
        current = modified_ && t && *t == *modified_;
      }
      if (!current) range = {};
    }
  }
  if (!range.empty()) {
    std::vector<ByteRange> ranges;
    RangeResult parsed = parseRanges(range, size, ranges);
    if (parsed != RangeResult::ok) {
      h.set("Content-Range", "bytes */" + std::to_string(size));
      w.header().remove("Accept-Ranges");
      plainError(w, 416, parsed == RangeResult::noOverlap ? "invalid range: failed to overlap\n" : "invalid range\n");
      return;
    }
    // Several ranges are answered with the whole file, which every client accepts.
    if (ranges.size() == 1) {
      const ByteRange& r = ranges.front();
      // The header names the last byte inclusively: start 100 and length 50 of 1000 is "bytes
      // 100-149/1000".
      h.set("Content-Range", "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
                                 std::to_string(size));
      h.set("Content-Length", std::to_string(r.length));
      w.writeHeader(206);
      (void)w.write(file.bytes.substr(r.start, r.length));
      return;
    }
  }
  h.set("Content-Length", std::to_string(size));
  w.writeHeader(200);
  (void)w.write(file.bytes);
}

// The path is opened as given, without cleanPath, so the caller decides which file it names. From
// here on each early return has to close the descriptor itself.
void ServeFile(Request& request, ResponseWriter& w, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info{};
  // fstat examines the descriptor already open, so the type, size and time belong to the file that
  // will be read. Folders, devices and failed opens all answer 404.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    plainError(w, 404, "404 page not found\n");
    return;
  }
  const auto modified = SystemClock::from_time_t(info.st_mtime);
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  Headers& h = w.header();
  h.set("Last-Modified", formatHTTPDate(modified));
  auto since = [&](std::string_view header) -> std::optional<bool> {
    if (header.empty()) return std::nullopt;
    auto t = parseHTTPDate(header);
    if (!t) return std::nullopt;
    return modified <= *t;
  };
  const bool getOrHead = request.method() == "GET" || request.method() == "HEAD";
  // Comparing with an engaged false leaves out nullopt, so an absent or unreadable date does not
  // cause a 412.
  if (since(request.header("If-Unmodified-Since")) == std::optional<bool>(false)) {
    ::close(fd);
    plainError(w, 412, "412 precondition failed\n");
    return;
  }
  // If-None-Match turns the date check off even though there is no tag to compare here, so such a
  // request gets the content.
  if (getOrHead && request.header("If-None-Match").empty() &&
      since(request.header("If-Modified-Since")).value_or(false)) {
    ::close(fd);
    h.remove("Content-Type");
    h.remove("Content-Length");
    h.remove("Last-Modified");
    w.writeHeader(304);
    return;
  }
  h.set("Accept-Ranges", "bytes");
  std::uint64_t start = 0;
  std::uint64_t length = size;
  std::string_view range = getOrHead ? request.header("Range") : std::string_view{};
  if (!range.empty()) {
    std::string_view ifRange = trimOWS(request.header("If-Range"));
    if (!ifRange.empty()) {
      auto t = parseHTTPDate(ifRange);
      // An entity tag does not parse as a date, so If-Range with a tag leads to the whole file.
      if (!t || *t != modified) range = {};
    }
  }
  int status = 200;
  if (!range.empty()) {
    std::vector<ByteRange> ranges;
    RangeResult parsed = parseRanges(range, size, ranges);
    if (parsed != RangeResult::ok) {
      ::close(fd);
      h.set("Content-Range", "bytes */" + std::to_string(size));
      h.remove("Accept-Ranges");
      plainError(w, 416, parsed == RangeResult::noOverlap ? "invalid range: failed to overlap\n" : "invalid range\n");
      return;
    }
    if (ranges.size() == 1) {
      start = ranges.front().start;
      length = ranges.front().length;
      status = 206;
      h.set("Content-Range",
            "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size));
    }
  }
  h.set("Content-Length", std::to_string(length));
  w.writeHeader(status);
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, length - done));
    // pread takes an explicit offset, so a range needs no seek. A length of 150000 is read as
    // 65536, 65536 and 18928 bytes when no read is short.
    ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(start + done));
    // The status and length have been sent by now, so a read error or a file that shrank can only
    // end the body early.
    if (n <= 0) break;
    if (!w.write(std::string_view(buf.get(), static_cast<std::size_t>(n)))) break;
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
}

}  // namespace velk::http
