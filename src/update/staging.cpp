/*
 * Brings an update file onto the disk and lets it stay only when its size and SHA-256 match the
 * manifest entry. Local readers go through copyArtifact, which pulls chunks, while Download
 * receives chunks by callback; both feed the same artifactCopy, whose finish gives the verdict.
 * stagingFile owns the new folder and file and removes them unless commit is reached, so commit
 * has to come after that verdict. The small error and descriptor helpers here also serve the rest
 * of the updater.
 */
#include "update/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files.h"
#include "update/client.h"
#include "update/messages.h"

namespace velk::update {

// The number is kept as text beside the readable message: for error 2 the message ends in the
// system's wording and the last argument is "2".
Error osError(std::string_view what, int err) {
  return Error(errOS, std::string(what) + ": " + std::strerror(err), std::to_string(err));
}

// Both messages are kept on separate lines, but only the first error is wrapped as the cause.
Error joinErrors(const Error& a, const Error& b) { return Error::wrapped(a.message() + "\n" + b.message(), a); }

// write may take only part of the bytes, so the view is shortened by what was taken until nothing
// is left. Empty input succeeds without a call.
Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError(messages::writeArtifactFailed, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closes the descriptor even when the flush failed, so the caller must not close it again whatever
// the result. If both steps fail, both reasons are reported.
Status syncAndClose(int fd) {
  std::optional<Error> synced;
  if (::fsync(fd) != 0) synced = osError(messages::writeArtifactFailed, errno);
  std::optional<Error> closed;
  if (::close(fd) != 0) closed = osError(messages::closeArtifactFailed, errno);
  if (synced && closed) return fail(joinErrors(*synced, *closed));
  if (synced) return fail(*synced);
  if (closed) return fail(*closed);
  return {};
}

// A result of 0 means the end of the input, provided the buffer is not empty.
Result<std::size_t> fdReader::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError(messages::readArtifactFailed, errno));
    return static_cast<std::size_t>(n);
  }
}

Status artifactCopy::add(std::string_view chunk) {
  // One byte more than the entry's size is let through, which is enough to prove that the input is
  // too long without storing the rest. With size 10 the limit is 11: of two chunks of 8 bytes the
  // second is cut to 3, and finish then sees 11 against 10.
  const std::uint64_t limit = static_cast<std::uint64_t>(entry_.size) + 1;
  if (copied_ >= limit) return {};
  chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - copied_)));
  // A negative descriptor means checking only: the bytes are counted and hashed but not written.
  if (fd_ >= 0) {
    if (Status st = writeAll(fd_, chunk); !st) return st;
  }
  digest_.update(chunk);
  copied_ += chunk.size();
  return {};
}

// The size is compared first, so a short or overlong input is reported as such and not as a wrong
// digest. The manifest's digest is lowered because it may be written in upper case, while the
// computed one is lower case.
Status artifactCopy::finish() {
  if (copied_ != static_cast<std::uint64_t>(entry_.size)) return fail(std::string(messages::artifactSizeMismatch));
  std::string wanted = entry_.sha256;
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (digest_.finishHex() != wanted) return fail(std::string(messages::artifactDigestMismatch));
  return {};
}

Status copyArtifact(int destination, ByteReader& source, const Artifact& entry) {
  // Checking the range first also keeps the size + 1 in artifactCopy meaningful, since a negative
  // size would turn into a huge unsigned number.
  if (entry.size < 1 || entry.size > maxArtifactSize) return fail(std::string(messages::artifactSizeInvalid));
  artifactCopy copy(entry, destination);
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  while (!copy.full()) {
    auto n = source.read(std::span<char>(buf.get(), 64 * 1024));
    if (!n) return fail(n.error());
    // Input that ends early only leaves the loop; finish then reports the size mismatch.
    if (*n == 0) break;
    if (Status st = copy.add(std::string_view(buf.get(), *n)); !st) return st;
  }
  return copy.finish();
}

// lstat refuses links and other non-regular files, and a wrong size is found without reading.
// O_NOFOLLOW covers a link put in place between the two calls, and the copy without a destination
// counts the bytes again.
Status verifyArtifact(const std::string& path, const Artifact& entry) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return fail(osError(messages::readArtifactFailed, errno));
  if (!S_ISREG(info.st_mode) || info.st_size != entry.size)
    return fail(std::string(messages::artifactTypeOrSizeMismatch));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(osError(messages::readArtifactFailed, errno));
  fdReader reader(fd);
  Status st = copyArtifact(-1, reader, entry);
  ::close(fd);
  return st;
}

Status Available::VerifyArtifact(const std::string& path) const { return verifyArtifact(path, verified_); }

namespace {

// One staging in progress: its folder and file, removed unless committed.
class stagingFile {
 public:
  ~stagingFile() { abandon(); }

  // Creates a private folder with a random name and a new file inside it. When the file cannot be
  // created, the folder is removed here and dir_ cleared, so nothing is left for abandon to do.
  Status open(const Artifact& entry, const std::string& folder) {
    if (entry.size <= 0) return fail(std::string(messages::artifactUnverified));
    if (folder.empty() || folder.front() != '/') return fail(std::string(messages::stagingNotAbsolute));
    if (Status st = ensureDir(folder); !st) return st;
    for (int attempt = 0;; ++attempt) {
      std::uint64_t n = 0;
      const std::string random = randomBytes(sizeof n);
      std::memcpy(&n, random.data(), sizeof n);
      std::string dir = folder + "/.velk-update-" + std::to_string(n);
      if (::mkdir(dir.c_str(), 0700) == 0) {
        dir_ = std::move(dir);
        break;
      }
      if (errno != EEXIST || attempt > 100) return fail(osError(messages::stagingFolderFailed, errno));
    }
    path_ = dir_ + "/" + entry.filename;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      const int err = errno;
      ::rmdir(dir_.c_str());
      dir_.clear();
      return fail(osError(messages::createArtifactFailed, err));
    }
    return {};
  }

  int fd() const { return fd_; }

  // Flushes and closes; the path of the file that now stays.
  Result<std::string> commit() {
    const int fd = fd_;
    // syncAndClose closes the descriptor on success and on failure, so the member is given up
    // first; otherwise abandon would close it a second time.
    fd_ = -1;
    if (Status st = syncAndClose(fd); !st) {
      abandon();
      return fail(st.error());
    }
    std::string path = path_;
    // An empty dir_ tells the destructor that the file is no longer its to remove. The path was
    // copied before the members are cleared.
    dir_.clear();
    path_.clear();
    return path;
  }

  // May run repeatedly, after a commit too, because the members are reset each time. The file goes
  // before its folder, since rmdir removes only empty folders.
  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!dir_.empty()) {
      ::unlink(path_.c_str());
      ::rmdir(dir_.c_str());
    }
    dir_.clear();
    path_.clear();
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

// Any early return destroys the stagingFile, which removes the partial file and its folder.
Result<std::string> Available::stage(ByteReader& reader, const std::string& folder) const {
  stagingFile file;
  if (Status st = file.open(verified_, folder); !st) return fail(st.error());
  if (Status st = copyArtifact(file.fd(), reader, verified_); !st) return fail(st.error());
  return file.commit();
}

Result<std::string> Available::StageOfflineReader(ByteReader& reader, const std::string& folder) const {
  return stage(reader, folder);
}

Result<std::string> Available::Download(const Context& parent, const std::string& folder) const {
  if (download_.empty()) return fail(std::string(messages::manifestWithoutDownload));
  Context ctx = parent.withTimeout(std::chrono::minutes(20));
  stagingFile file;
  std::optional<artifactCopy> copy;
  std::optional<int> status;
  fetchHandler handler;
  // Nothing is created on disk until a response with status 200 and an acceptable length has
  // arrived. A negative length means that it was not stated, in which case the byte count in
  // finish decides.
  handler.onResponse = [&](int code, std::int64_t length) -> Status {
    status = code;
    // errFetchEnough only stops the transfer; the real status is reported after fetch returns.
    if (code != 200) return fail(errFetchEnough, "status");
    if (length >= 0 && length != verified_.size) return fail(std::string(messages::downloadSizeMismatch));
    if (Status st = file.open(verified_, folder); !st) return st;
    if (verified_.size < 1 || verified_.size > maxArtifactSize) return fail(std::string(messages::artifactSizeInvalid));
    copy.emplace(verified_, file.fd());
    return {};
  };
  handler.onBody = [&](std::string_view chunk) -> Status {
    if (Status st = copy->add(chunk); !st) return st;
    // Past size + 1 bytes the answer is too long already.
    if (copy->full()) return fail(errFetchEnough, "enough");
    return {};
  };
  // Asking for the identity encoding keeps the transferred bytes the same as the artifact's, which
  // the length comparison and the digest depend on.
  Status st = fetch(ctx, download_, {"Accept-Encoding: identity"}, client_, handler);
  // A deliberate stop passes here, and the checks below turn it into the fitting error: first the
  // status, then size and digest. Past the status check, copy is known to be set, because a
  // failure while handling a 200 response has already been returned.
  if (!st && !isError(st.error(), errFetchEnough)) return fail(st.error());
  if (status.value_or(0) != 200) return fail(messages::artifactHTTPStatus(status.value_or(0)));
  if (Status checked = copy->finish(); !checked) return fail(checked.error());
  return file.commit();
}

}  // namespace velk::update
