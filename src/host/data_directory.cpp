#include "host/data_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velk::host {

Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return Error(text);
}

Result<std::string> userConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return fail("$XDG_CONFIG_HOME 中的路径不是绝对路径。");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("未设置 $XDG_CONFIG_HOME 或 $HOME。");
  return std::string(home) + "/.config";
}

Result<std::string> ResolveDataDirectory(std::string_view configDirectory, std::string_view edition) {
  std::string base(configDirectory);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string preferred = base + "/Velk2/" + std::string(edition);
  struct stat st;
  if (::lstat(preferred.c_str(), &st) == 0) return preferred;
  if (errno != ENOENT) return fail(systemError("lstat", preferred, errno));
  return base + "/Velk/" + std::string(edition);
}

}  // namespace velk::host
