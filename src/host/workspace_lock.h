// The exclusive lock on <data directory>/workspace.lock that keeps a second
// process (or a second open in this one) off the same workspace.
#pragma once

#include <string>

#include "base/error.h"

namespace velk::host {

class WorkspaceLock {
 public:
  WorkspaceLock() = default;
  WorkspaceLock(WorkspaceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WorkspaceLock& operator=(WorkspaceLock&& other) noexcept;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  ~WorkspaceLock() { close(); }

  bool held() const { return fd_ >= 0; }
  // Closing the file releases the lock.
  void close();

 private:
  friend Result<WorkspaceLock> lockWorkspace(const std::string& dataDirectory);
  explicit WorkspaceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens (creating it 0600) and locks the first byte of workspace.lock
// without waiting. The lock belongs to the open file, not the process, so a
// second call in the same process is refused as well.
Result<WorkspaceLock> lockWorkspace(const std::string& dataDirectory);

}  // namespace velk::host
