// Files of the data directory: atomic JSON files, new files, folders.
// Folders are made 0700, files 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk {

// The file or folder does not exist (ENOENT).
inline constexpr ErrorTag errNotFound{"not found"};
// createNewFile: the path exists already.
inline constexpr ErrorTag errExists{"already exists"};
// readFile: the file is larger than allowed.
inline constexpr ErrorTag errTooLarge{"too large"};
// Any other failure of the operating system; the errno is the detail.
inline constexpr ErrorTag errOS{"operating system"};

// Writes `json` followed by one line feed to `path` atomically: a new
// ".velk-<random>.tmp" in the same folder (O_EXCL, 0600), write, fsync,
// close, rename over `path`, fsync of the folder (best effort: once renamed
// the save has happened). On failure the temporary file is removed and
// `path` is untouched. The error's detail is the errno. With a `root`
// folder the message names a file inside it relative to it, so that a
// failure shown to users does not tell where the server keeps its data.
Status writeJSONFile(const std::string& path, std::string_view json, std::string_view root = {});
// The same for a text given in consecutive parts.
Status writeJSONFile(const std::string& path, std::span<const std::string_view> parts, std::string_view root = {});

// A file left behind by an interrupted writeJSONFile: ".velk-<digits>.tmp",
// the digits fitting an unsigned 64-bit number.
bool temporaryJSONFile(std::string_view name);

// Creates the folder and its missing parents with mode 0700; an existing
// folder is fine.
Status ensureDir(const std::string& path);

// Creates a new file (never over an existing one: errExists) with mode 0600
// holding `bytes`, flushed to disk. A partly written file is removed.
Status createNewFile(const std::string& path, std::string_view bytes);

// The whole file; errNotFound when missing, errTooLarge past maxBytes.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Which file a path names and how it was last changed: another file put in
// its place, or a write to it, gives another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

Result<FileIdentity> fileIdentity(const std::string& path);
// readFile, and the identity of the file that was read.
Result<std::string> readFile(const std::string& path, FileIdentity& identity);

}  // namespace velk
