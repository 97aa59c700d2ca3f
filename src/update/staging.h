// The size and digest checks of release files, shared by staging and the
// portable replacement.
#pragma once

#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/error.h"
#include "update/manifest.h"

namespace velk::update {

// Copies bytes into a file (or nowhere, fd -1) and a SHA-256 at once,
// keeping at most size + 1 bytes so that a source that is too long shows.
class artifactCopy {
 public:
  artifactCopy(const Artifact& entry, int fd) : entry_(entry), fd_(fd) {}
  Status add(std::string_view chunk);
  // True once size + 1 bytes went through: reading further tells nothing.
  bool full() const { return copied_ > static_cast<std::uint64_t>(entry_.size); }
  // The size and digest checks.
  Status finish();

 private:
  const Artifact& entry_;
  int fd_;
  std::uint64_t copied_ = 0;
  Sha256 digest_;
};

// A file read through a descriptor.
class fdReader : public ByteReader {
 public:
  explicit fdReader(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::span<char> buf) override;

 private:
  int fd_;
};

// The checks of a copy from `source` into `destination` (-1: discarded).
Status copyArtifact(int destination, ByteReader& source, const Artifact& entry);
Status verifyArtifact(const std::string& path, const Artifact& entry);

// Writes all bytes; the error names the operating system's reason.
Status writeAll(int fd, std::string_view bytes);
Error osError(std::string_view what, int err);
// Flushes and closes; both failures joined into one error.
Status syncAndClose(int fd);
// Two failures as one error, each text on its own line.
Error joinErrors(const Error& a, const Error& b);

}  // namespace velk::update
