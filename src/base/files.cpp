/*
 * Reads and writes whole files through POSIX calls and turns the failures it reports into tagged
 * errors with a readable reason. A save fills and flushes a temporary file beside the target and
 * then renames it over the target, so another process opening the path finds the old or the new
 * content, not a mixture. Both readFile overloads share one read loop, which can also report the
 * identity of the file it opened. Nothing is remembered between calls.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/codec.h"
#include "base/messages.h"

namespace velk {

namespace {

// strerror may reuse its buffer, so the default text must be consumed before the next call;
// osError builds its message from it at once.
std::string_view reasonText(int err) {
  switch (err) {
    case ENOENT: return messages::noSuchPath;
    case EEXIST: return messages::alreadyExists;
    case EACCES:
    case EPERM: return messages::noPermission;
    case ENOTDIR: return messages::pathPartNotFolder;
    case EISDIR: return messages::isFolder;
    case ENOTEMPTY: return messages::folderNotEmpty;
    case ENOSPC: return messages::diskFull;
    case EDQUOT: return messages::diskQuotaExceeded;
    case EFBIG: return messages::fileTooLarge;
    case EROFS: return messages::readOnlyFileSystem;
    case EIO: return messages::diskIOError;
    default: return std::strerror(err);
  }
}

// "<action> <path> 失败：<reason>。", tagged for the conditions callers
// test; the errno is the detail.
Error osError(std::string_view action, const std::string& path, int err) {
  std::string message = messages::fileOperationFailed(action, path, reasonText(err));
  if (err == ENOENT) return Error(errNotFound, std::move(message), std::to_string(err));
  if (err == EEXIST) return Error(errExists, std::move(message), std::to_string(err));
  return Error(errOS, std::move(message), std::to_string(err));
}

// The path as a message names it: relative to `root` when inside it.
std::string shownPath(const std::string& path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || !path.starts_with(root)) return path;
  // The loop above leaves a bare "/" alone. It already ends in the separator, so the boundary
  // check below would not fit it.
  if (root == "/") return path.substr(1);
  // A shared text prefix is not enough: with root "/data", "/data/a.json" becomes "a.json", but
  // "/database/a.json" has 'b' where the slash must be and is shown whole.
  if (path.size() <= root.size() + 1 || path[root.size()] != '/') return path;
  return path.substr(root.size() + 1);
}

// "a.json" gives ".", "/a.json" gives "/" and "/d/a.json" gives "/d". The temporary file goes
// there because rename cannot cross file systems.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes all bytes, retrying short writes and interruptions; 0 or an errno.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than offered; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes the rename durable; best effort (some file systems cannot sync a folder).
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string randomDecimal() {
  const std::string bytes = randomBytes(8);
  std::uint64_t v = 0;
  // Without the cast a negative char would be sign-extended and overwrite the higher bytes with
  // ones. Eight bytes fill the 64 bits exactly, so temporaryJSONFile accepts the number.
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return std::to_string(v);
}

}  // namespace

Status writeJSONFile(const std::string& path, std::string_view json, std::string_view root) {
  const std::string_view parts[] = {json};
  return writeJSONFile(path, parts, root);
}

Status writeJSONFile(const std::string& path, std::span<const std::string_view> parts, std::string_view root) {
  const std::string folder = folderOf(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + "/.velk-" + randomDecimal() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A new name helps against a collision alone; other errors end the loop at once. After 100
    // collisions fd is still negative and EEXIST is reported.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return fail(osError(messages::creatingTempFile, shownPath(temp, root), err));
  }

  // Holds the first failure. Later writes and the flush are then skipped, but the close below
  // still runs.
  int err = 0;
  for (std::string_view part : parts) {
    if (err == 0) err = writeAll(fd, part);
  }
  if (err == 0) err = writeAll(fd, "\n");
  // The flush comes before the rename, or a crash could leave the final name on content that never
  // reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // close stands first in the condition so that the descriptor is released even after an earlier
  // error, whose errno is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(osError(messages::writingFile, shownPath(temp, root), err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which may set errno itself.
    err = errno;
    ::unlink(temp.c_str());
    return fail(osError(messages::replacingFile, shownPath(path, root), err));
  }
  // The new content is in place: a failed folder sync must not report the
  // save as failed, or the caller would restore a state the file no longer holds.
  syncFolder(folder);
  return {};
}

bool temporaryJSONFile(std::string_view name) {
  constexpr std::string_view prefix = ".velk-";
  constexpr std::string_view suffix = ".tmp";
  // Equality is refused too, so at least one digit is needed: ".velk-.tmp" has exactly 6 + 4
  // characters and does not match.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports overflow, so 18446744073709551616, one past the 64-bit maximum, is refused.
  return ec == std::errc() && end == digits.data() + digits.size();
}

Status ensureDir(const std::string& path) {
  if (path.empty()) return fail(osError(messages::creatingFolder, path, ENOENT));
  // Parents first, one level at a time.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = pos == std::string::npos ? path : path.substr(0, pos);
    // Doubled and trailing slashes yield parts ending in '/', which are skipped: "a//b/" creates
    // "a" and "a//b". The path "/" creates nothing and succeeds.
    if (!part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), 0700) != 0) {
        const int err = errno;
        struct stat st{};
        // mkdir gives EEXIST for a plain file as well, so the type is checked. stat follows links,
        // so a link to a folder is accepted.
        if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          // A name taken by something other than a folder is reported as ENOTDIR and so does not
          // carry errExists.
          return fail(osError(messages::creatingFolder, part, err == EEXIST ? ENOTDIR : err));
        }
      }
    }
    // The round with npos has handled the full path. Going on would wrap npos + 1 to 0 and start
    // the search again.
    if (pos == std::string::npos) break;
  }
  return {};
}

Status createNewFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes the existence check and the creation one step, so two callers cannot both create
  // the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osError(messages::creatingFile, path, errno));
  int err = writeAll(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return fail(osError(messages::writingFile, path, err));
  }
  return {};
}

namespace {

// Uses the change time, which the kernel sets itself, whereas programs can set the modification
// time freely. 5 s and 20 ns become 5000000020.
FileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

Result<std::string> readWhole(const std::string& path, std::size_t maxBytes, FileIdentity* identity) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError(messages::readingFile, path, errno));
  std::string out;
  struct stat st{};
  // Asks the open descriptor, not the path, so the identity belongs to the file being read even if
  // the path is replaced meanwhile. It is taken before reading, so that a write during the read
  // can still show as a change later.
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size is just a hint for the buffer; the loop below reads until end of file, whatever
    // size was reported.
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes) + 1);
  }
  // Unknown identity: it matches no recorded one.
  if (identity != nullptr) *identity = stated ? identityOf(st) : FileIdentity{};
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(osError(messages::readingFile, path, err));
    }
    if (n == 0) break;
    // out never exceeds maxBytes, so the subtraction cannot wrap, while a sum could when the limit
    // is the largest size_t. A file of exactly maxBytes passes.
    if (static_cast<std::size_t>(n) > maxBytes - out.size()) {
      ::close(fd);
      return fail(errTooLarge, messages::fileOverLimit(path, maxBytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  return readWhole(path, maxBytes, nullptr);
}

Result<std::string> readFile(const std::string& path, FileIdentity& identity) {
  return readWhole(path, std::numeric_limits<std::size_t>::max(), &identity);
}

Result<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st{};
  // stat follows links as open does, so the result is comparable with the identity readFile gives.
  if (::stat(path.c_str(), &st) != 0) return fail(osError(messages::readingFile, path, errno));
  return identityOf(st);
}

}  // namespace velk
