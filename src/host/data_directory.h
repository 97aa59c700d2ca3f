// Where the workspace lives and how it is held by one process at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::host {

// The user configuration folder: $XDG_CONFIG_HOME when set (it must be an
// absolute path), else $HOME/.config.
Result<std::string> userConfigDirectory();

// "<config>/Velk2/<edition>" when that entry exists (of any type; a symbolic
// link is not followed), else "<config>/Velk/<edition>". A failure to check
// the first path other than its absence returns the error. Creates nothing.
Result<std::string> ResolveDataDirectory(std::string_view configDirectory, std::string_view edition);

// Removes the files an interrupted atomic write left in the data folder
// itself (".velk-<digits>.tmp", regular files only). Only while the
// workspace lock is held: no one else is writing there then. Best effort:
// a file that cannot be removed is harmless and tried again next start.
void removeLeftoverTemporaryFiles(const std::string& dataDirectory);

// The text a system call failure is reported with: "<op> <path>: <reason>".
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace velk::host
