/*
 * Wraps the Linux calls needed to swap a program file and start the result. A process started here
 * is a child that has to be reaped, either by waitProcess or in the background by releaseProcess,
 * and that holds after killProcess too. A process that is not a child is watched through a
 * descriptor instead, which openProcess obtains and waitProcessEnd polls. Descriptors returned
 * from here belong to the caller, who closes them.
 */
#include "update/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "update/messages.h"
#include "update/staging.h"

extern char** environ;

namespace velk::update {

Result<pid_t> startProcess(const std::string& program, std::span<const std::string> args,
                           const std::vector<std::string>& environment) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A signal that this process ignores would stay ignored across the exec, so these are set back
  // to their default action explicitly.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // Listening sockets and the workspace lock must not outlive this process
  // in its successor's parent.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);

  // argv and envp hold raw pointers into the strings of argStore and envStore. Both vectors must
  // be complete before the pointers are taken and must live until posix_spawn returns. The program
  // path doubles as argument zero.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore(environment);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so rc is reported and not errno. The path is used
  // as given, without a PATH search.
  const int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(osError(messages::startProgramFailed(program), rc));
  return pid;
}

void killProcess(pid_t pid) { ::kill(pid, SIGKILL); }

// A signal can interrupt the wait, so EINTR repeats it; any other failure, such as a child already
// reaped, ends the loop.
void waitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void releaseProcess(pid_t pid) {
  // The thread exists only to reap the child, which would otherwise stay a zombie. If this process
  // exits first, the child simply runs on.
  std::thread([pid] { waitProcess(pid); }).detach();
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// The descriptor keeps referring to this one process even if its number is reused later, and it
// works for processes that are not children, which waitpid does not accept.
Result<int> openProcess(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fail(osError(messages::openProcessFailed, errno));
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

// The deadline is fixed once and the rest recomputed on each pass, so interruptions do not
// lengthen the wait: with 60 s and a signal after 20 s, the next poll gets about 40000 ms. A
// timeout of zero returns false without polling, and a failing poll also counts as not ended.
bool waitProcessEnd(int processFD, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{processFD, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;
  }
}

Status replaceFile(const std::string& source, const std::string& destination) {
  // The rename swaps the name in one step, so a reader of the destination finds either the old
  // file or the new one. The flush below comes after the swap has taken effect and does not change
  // the result.
  if (::rename(source.c_str(), destination.c_str()) != 0) return fail(osError(messages::renameFailed, errno));
  const std::string folder = std::filesystem::path(destination).parent_path().string();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
}

Result<int> lockName(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(osError(messages::lockFailed, errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The abstract namespace: no file, gone with the last holder.
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  // The byte before the copied name stays zero, which is what marks an abstract address. The
  // length passed to bind counts only the used bytes, because trailing zeros would become part of
  // the name. A name of 76 characters gives the offset of sun_path plus 77.
  std::memcpy(addr.sun_path + 1, name.data(), n);
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return fail(errExists, std::string(messages::helperAlreadyRunning));
    return fail(osError(messages::lockFailed, err));
  }
  return fd;
}

Result<std::string> executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(osError(messages::programPathUnknown, ec.value()));
  // canonical needs the file to exist, so a program whose file has been removed since its start
  // gets an error and not a stale path.
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(osError(messages::programPathUnknown, ec.value()));
  return resolved.string();
}

}  // namespace velk::update
