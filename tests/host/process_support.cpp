/*
 * Starts the built program as a child process with its output on pipes, and speaks to it through a
 * loopback TCP socket. Reads from the child and the socket first collect bytes in a buffer kept by
 * the object, so text that arrives early is there for a later call. Reads that wait, and the wait
 * for the child's exit, work towards one deadline fixed on entry, which keeps a silent program
 * from hanging a test. Once the child is reaped its pid is not used again.
 */
#include "process_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velk::host::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait forever"; 0 makes it only look.
int msLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

std::string executablePath() {
  // The tests live in <build>/tests, the executable in <build>.
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "velk").string();
}

Child::Child(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of spawned programs; the copies that dup2 makes on 1 and
  // 2 stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::string path = executablePath();
  std::vector<char*> argv{path.data()};
  // argv needs writable strings that live until the spawn; copies is not resized afterwards, so
  // the pointers hold.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // With pid_ at -1, signal, wait and the destructor do nothing to any process.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With the write ends closed on this side, the read ends report end of file once the child is
  // gone.
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    // Looked up before polling: if one read brought "a\nb\n", the second call returns "b" without
    // waiting.
    if (auto nl = outBuffer_.find('\n'); nl != std::string::npos) {
      std::string line = outBuffer_.substr(0, nl);
      outBuffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(until)) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    outBuffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  while (pid_ > 0 && !reaped_) {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      drainStderr();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    // Emptying the pipe while waiting keeps a child with much error output from blocking on a full
    // pipe and never exiting.
    drainStderr();
    if (Clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reached when the child did not start or was already reaped, so a second wait gives no status.
  return std::nullopt;
}

void Child::drainStderr() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(err_, buf, sizeof buf);
    // Standard error is non-blocking: an empty pipe gives -1 and end of file gives 0, and both end
    // the loop.
    if (n <= 0) return;
    errBuffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Child::stderrText() {
  drainStderr();
  return errBuffer_;
}

Client::Client(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test program.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Client::readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  // An empty marker would be found at position 0 at once; the extra test makes it mean "until
  // close or time-out".
  while (fd_ >= 0 && (marker.empty() || buffer_.find(marker) == std::string::npos)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(until)) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
  // The text is not consumed: a later call returns it again, with anything new behind it.
  return buffer_;
}

std::string Client::readAll(std::chrono::milliseconds timeout) { return readUntil("", timeout); }

int portOf(const std::string& startLine) {
  auto colon = startLine.rfind(':');
  if (colon == std::string::npos) return -1;
  return std::atoi(startLine.c_str() + colon + 1);
}

}  // namespace velk::host::testing
