/*
 * Takes and frees the workspace lock through an open descriptor that one WorkspaceLock owns at a
 * time; -1 means it owns none, and a move leaves the source at -1.
 */
#include "host/workspace_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/data_directory.h"
#include "host/messages.h"

namespace velk::host {

WorkspaceLock& WorkspaceLock::operator=(WorkspaceLock&& other) noexcept {
  if (this != &other) {
    // Overwriting fd_ without this would leak the old descriptor and keep its lock held.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void WorkspaceLock::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<WorkspaceLock> lockWorkspace(const std::string& dataDirectory) {
  std::string path = dataDirectory + "/workspace.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError("open", path, errno));
  // Owned before the lock is tried, so a refused attempt closes the descriptor on return.
  WorkspaceLock lock(fd);
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open-file-description locks
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return fail(std::string(messages::workspaceLocked));
  return lock;
}

}  // namespace velk::host
