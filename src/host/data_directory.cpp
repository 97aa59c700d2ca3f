/*
 * Finds the user's configuration directory, picks the data directory of an edition beneath it, and
 * clears leftover temporary JSON files from a data directory. The lookups report failure through
 * their results, while the cleanup is best effort and reports nothing.
 */
#include "host/data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "host/messages.h"

namespace velk::host {

// Takes the error number as an argument, so later calls that change errno cannot alter the
// message.
Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return Error(text);
}

Result<std::string> userConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset and falls through to HOME.
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return fail(std::string(messages::xdgNotAbsolute));
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail(std::string(messages::homeNotSet));
  return std::string(home) + "/.config";
}

Result<std::string> ResolveDataDirectory(std::string_view configDirectory, std::string_view edition) {
  std::string base(configDirectory);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string preferred = base + "/Velk2/" + std::string(edition);
  struct stat st;
  // Anything at this path is accepted, even a dangling link, since lstat does not follow it. Only
  // ENOENT leads to the fallback, which is returned without checking that it exists.
  if (::lstat(preferred.c_str(), &st) == 0) return preferred;
  if (errno != ENOENT) return fail(systemError("lstat", preferred, errno));
  return base + "/Velk/" + std::string(edition);
}

void removeLeftoverTemporaryFiles(const std::string& dataDirectory) {
  const int fd = ::open(dataDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd, so closedir closes it, and only after the loop below has used
  // it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  // Collected first: removing while reading may skip entries.
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir)) {
    if (temporaryJSONFile(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  for (const std::string& name : leftovers) {
    struct stat info{};
    // Only regular files are removed; a symbolic link with a matching name is left alone.
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    (void)::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace velk::host
