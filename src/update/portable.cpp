/*
 * Replaces the running program with the help of a second process. StartPortableUpdate fills a new
 * apply directory beside the program with a copy of the program, the candidate, a plan and the
 * signed manifest, starts the copy and returns once the file "accepted" appears. The copy enters
 * through HandlePortableUpdate; applyPortable verifies manifest and candidate again, waits for the
 * old process to end, swaps the files and starts the new version. MarkReady in that version leaves
 * the receipt that decides whether the swap stays or the old file returns. The caller therefore
 * has to exit soon after a successful start.
 */
#include "update/portable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/codec.h"
#include "base/files.h"
#include "base/unicode.h"
#include "update/messages.h"
#include "update/platform.h"
#include "update/staging.h"

namespace velk::update {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view applyPrefix = ".velk-apply-";

// Trailing slashes are dropped because filename() of a path ending in one is empty: "/a/b/../c/"
// becomes "/a/c/" and then "/a/c". The root "/" is kept.
std::string cleanPath(std::string_view p) {
  std::string out = fs::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}
std::string folderOf(const std::string& p) { return fs::path(p).parent_path().string(); }
std::string nameOf(const std::string& p) { return fs::path(p).filename().string(); }
// lstat does not follow links, so a link counts as present even when its target is missing.
bool exists(const std::string& p) {
  struct stat info{};
  return ::lstat(p.c_str(), &info) == 0;
}

// Created or overwritten, 0600, flushed.
Status writeReplacing(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(osError(messages::writeFileFailed(nameOf(path)), errno));
  if (Status st = writeAll(fd, bytes); !st) {
    ::close(fd);
    return st;
  }
  return syncAndClose(fd);
}

// The environment of a started installation: without any inherited receipt
// variable, with the given receipt when there is one.
std::vector<std::string> installEnvironment(const std::string& receipt) {
  std::vector<std::string> env;
  for (std::string& entry : currentEnvironment()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // An inherited variable would name the receipt of an earlier update, and the program would try
    // to confirm that one. The name is compared without regard to ASCII case, before the entry is
    // moved away.
    if (!equalFoldASCII(name, readyVariable)) env.push_back(std::move(entry));
  }
  if (!receipt.empty()) env.push_back(std::string(readyVariable) + "=" + receipt);
  return env;
}

Result<pid_t> startInstalled(const std::string& program, std::span<const std::string> args,
                             const std::string& receipt) {
  return startProcess(program, args, installEnvironment(receipt));
}

// Starts the program without a receipt variable, so its MarkReady does nothing, and leaves the
// reaping to the background.
Status restartInstalled(const std::string& program, std::span<const std::string> args) {
  auto pid = startInstalled(program, args, {});
  if (!pid) return fail(pid.error());
  releaseProcess(*pid);
  return {};
}

// Polls every 100 ms for the receipt, for up to 45 s. A thread reaps the child and sets the flag;
// the flag is shared because the thread outlives this function when the receipt arrives first.
// False is returned only after the child has ended, by itself or killed, so the caller can put the
// old file back without the new version still running.
bool waitForReady(pid_t pid, const std::string& receipt) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([pid, ended] {
    waitProcess(pid);
    ended->store(true);
  }).detach();
  for (auto until = std::chrono::steady_clock::now() + 45s;;) {
    std::this_thread::sleep_for(100ms);
    struct stat info{};
    // The receipt is looked at before the end of the process, so a program that confirmed its
    // start and then quit quickly still counts as ready. Only a regular file is accepted.
    if (::lstat(receipt.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
    if (ended->load()) return false;
    if (std::chrono::steady_clock::now() >= until) {
      killProcess(pid);
      while (!ended->load()) std::this_thread::sleep_for(10ms);
      return false;
    }
  }
}

// The error of a step after which the old program is started again.
Error withRestart(const Error& err, const std::string& target, std::span<const std::string> args) {
  Status restarted = restartInstalled(target, args);
  if (restarted) return err;
  return joinErrors(err, restarted.error());
}

// Closes the lock when the helper's work ends.
struct heldLock {
  int fd = -1;
  ~heldLock() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> fileSHA(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError(messages::readFileFailed(nameOf(path)), errno));
  Sha256 digest;
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 64 * 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(osError(messages::readFileFailed(nameOf(path)), err));
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.finishHex();
}

// With an entry, copyArtifact enforces size and digest while copying; without one, the bytes are
// copied up to the end of the file. O_EXCL makes an existing destination an error, so nothing is
// overwritten, and the mode is 0700 or 0600 before the umask applies.
Status copyLocal(const std::string& source, const std::string& destination, const Artifact* entry, bool executable) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(osError(messages::readFileFailed(nameOf(source)), errno));
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0700 : 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(osError(messages::createFileFailed(nameOf(destination)), err));
  }
  fdReader reader(in);
  Status copied;
  if (entry != nullptr) {
    copied = copyArtifact(out, reader, *entry);
  } else {
    std::unique_ptr<char[]> buf(new char[64 * 1024]);
    for (;;) {
      auto n = reader.read(std::span<char>(buf.get(), 64 * 1024));
      if (!n) {
        copied = fail(n.error());
        break;
      }
      if (*n == 0) break;
      if (copied = writeAll(out, std::string_view(buf.get(), *n)); !copied) break;
    }
  }
  ::close(in);
  if (!copied) {
    ::close(out);
    return copied;
  }
  return syncAndClose(out);
}

Status Available::StartPortableUpdate(const std::string& stagedPath, std::span<const std::string> args) const {
  if (verified_.os != "windows" || !verified_.filename.ends_with(".exe"))
    return fail(std::string(messages::otherPlatformArtifact));
  if (Status st = VerifyArtifact(stagedPath); !st) return st;
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  // This digest goes into the plan. The helper compares the program with it after the old process
  // has ended and refuses to replace a file that has changed since.
  auto previous = fileSHA(*exe);
  if (!previous) return fail(previous.error());

  std::string dir;
  // The directory lies beside the program so that the later renames stay on one file system. A
  // name already taken is retried with a new random number, and any other mkdir error ends the
  // loop at once.
  for (int attempt = 0;; ++attempt) {
    std::uint64_t n = 0;
    const std::string random = randomBytes(sizeof n);
    std::memcpy(&n, random.data(), sizeof n);
    dir = folderOf(*exe) + "/" + std::string(applyPrefix) + std::to_string(n);
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt > 100) {
      return fail(osError(messages::createFolderFailed, errno).wrap(messages::programFolderUnwritable));
    }
  }
  const std::string helper = dir + "/velk-helper.exe";
  if (Status st = copyLocal(*exe, helper, nullptr, true); !st) return st;
  // The candidate is checked again while it is copied, so the copy is covered even if the staged
  // file changed after VerifyArtifact. It is made executable here because the later rename keeps
  // its mode.
  if (Status st = copyLocal(stagedPath, dir + "/candidate.exe", &verified_, true); !st) return st;
  // The values follow the member order of portablePlan; target, parent process, kind, channel,
  // version, digest.
  portablePlan plan{*exe, static_cast<std::int64_t>(::getpid()), verified_.kind, channel_, currentVersion_, *previous};
  if (Status st = writeJSONFile(dir + "/plan.json", json::encodeRecord(plan)); !st) return st;
  if (Status st = writeReplacing(dir + "/manifest.json", manifest_); !st) return st;

  // HandlePortableUpdate reads these by position: flag, directory, key in hexadecimal. Whatever
  // follows is handed on to the program when it is started again.
  std::vector<std::string> helperArgs = {std::string(helperFlag), dir, hexEncode(publicKey_)};
  helperArgs.insert(helperArgs.end(), args.begin(), args.end());
  auto pid = startProcess(helper, helperArgs, currentEnvironment());
  if (!pid) return fail(pid.error());
  // The helper answers with "accepted" once its checks passed and it watches this process, or with
  // "result" when it failed earlier. The result text becomes the error, and the helper is reaped
  // first. Looking every 80 ms ends after 12 s.
  for (auto until = std::chrono::steady_clock::now() + 12s;;) {
    if (exists(dir + "/accepted")) {
      releaseProcess(*pid);
      return {};
    }
    if (auto result = readFile(dir + "/result"); result) {
      waitProcess(*pid);
      return fail(Error(*result));
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(80ms);
  }
  // A helper that has not answered must not go on to replace the program later, so it is killed
  // and reaped before the timeout is reported.
  killProcess(*pid);
  waitProcess(*pid);
  return fail(std::string(messages::helperPrepareTimeout));
}

Result<bool> HandlePortableUpdate(std::span<const std::string> args) {
  if (args.empty() || args[0] != helperFlag) return false;
  if (args.size() < 3 || !args[1].starts_with('/')) return fail(std::string(messages::helperArgumentsInvalid));
  const std::string dir = cleanPath(args[1]);
  // The directory has to carry the apply prefix and hold the running executable under the helper's
  // name before anything is written into it; until then errors are only returned.
  if (!nameOf(dir).starts_with(applyPrefix)) return fail(std::string(messages::helperArgumentsInvalid));
  auto exe = executablePath();
  if (!exe || *exe != dir + "/velk-helper.exe") return fail(std::string(messages::helperPathInvalid));

  Status outcome;
  auto key = hexDecode(args[2]);
  // The key is 32 bytes, which is 64 hexadecimal digits on the command line.
  if (!key || key->size() != 32) {
    outcome = fail(std::string(messages::helperKeyInvalid));
  } else {
    outcome = applyPortable(dir, *key, args.subspan(3));
  }
  (void)writeReplacing(dir + "/result", outcome ? std::string(installedOutcome) : outcome.error().message());
  if (!outcome) return fail(outcome.error());
  return true;
}

// Up to "accepted", a failure leaves the old program running and untouched. After the old process
// has ended, failures in the backup, the second check or the swap start the old program again
// through withRestart.
Status applyPortable(const std::string& dir, const std::string& key, std::span<const std::string> args) {
  auto planText = readFile(dir + "/plan.json");
  if (!planText) return fail(planText.error());
  portablePlan plan;
  if (Status st = decodeJSON(*planText, plan); !st) return st;
  const std::string target = cleanPath(plan.target);
  // For the directory /opt/app/.velk-apply-7 the target must lie directly in /opt/app, which keeps
  // both renames within one folder's file system.
  if (!plan.target.starts_with('/') || folderOf(target) != folderOf(dir) || plan.parentPID < 1) {
    return fail(std::string(messages::helperTargetApart));
  }
  auto manifest = readFile(dir + "/manifest.json");
  if (!manifest) return fail(manifest.error());
  Config config;
  config.Channel = plan.channel;
  config.PublicKey = key;
  config.Kind = plan.kind;
  config.CurrentVersion = plan.previousVersion;
  auto offer = config.VerifyManifest(*manifest);
  if (!offer) return fail(offer.error());
  if (!*offer) return fail(std::string(messages::helperNeedsNewerRelease));
  const Artifact& entry = (*offer)->verifiedArtifact();
  const std::string candidate = dir + "/candidate.exe";
  if (Status st = verifyArtifact(candidate, entry); !st) return st;

  heldLock lock;
  // The name is derived from the target path, so helpers for the same program exclude each other
  // while those for different programs do not. The digest also gives it a fixed length of 76
  // characters, which fits a socket address.
  auto held = lockName("Velk2Update-" + sha256Hex(toLowerASCII(target)));
  if (!held) return fail(held.error());
  lock.fd = *held;
  // The descriptor is opened before "accepted" is written, because the old process may exit as
  // soon as it sees that file, and its number could then no longer be opened.
  auto parent = openProcess(static_cast<pid_t>(plan.parentPID));
  if (!parent) return fail(parent.error().wrap(messages::watchParentFailed));
  heldLock parentFD{*parent};

  if (Status st = writeReplacing(dir + "/accepted", {}); !st) return st;
  // The old program is still running in this case, so it is not started a second time.
  if (!waitProcessEnd(*parent, 60s)) return fail(std::string(messages::programStillRunning));
  auto current = fileSHA(target);
  if (!current || *current != plan.previousSHA256) return fail(std::string(messages::programChanged));

  const std::string previous = dir + "/previous.exe";
  if (Status st = copyLocal(target, previous, nullptr, true); !st) return fail(withRestart(st.error(), target, args));
  // The backup is read back and compared before the target is touched, since it is the only way
  // back once the candidate has been renamed over the program.
  auto backup = fileSHA(previous);
  if (!backup || *backup != plan.previousSHA256) {
    return fail(withRestart(Error(std::string(messages::backupCheckFailed)), target, args));
  }
  // Up to 60 s of waiting lie between the first check and this one, so the candidate is verified
  // again right before the swap.
  if (Status st = verifyArtifact(candidate, entry); !st) return fail(withRestart(st.error(), target, args));
  if (Status st = replaceFile(candidate, target); !st) {
    return fail(withRestart(st.error().wrap(messages::replaceProgramFailed), target, args));
  }

  const std::string receipt = dir + "/ready";
  auto started = startInstalled(target, args, receipt);
  // A start that failed and a start without a receipt are treated alike: both fall through to the
  // restoring rename below.
  if (started && waitForReady(*started, receipt)) return {};

  if (Status back = replaceFile(previous, target); !back) {
    return fail(back.error().wrap(messages::restoreFailed(previous)));
  }
  if (Status restarted = restartInstalled(target, args); !restarted) {
    return fail(restarted.error().wrap(messages::oldVersionRestartFailed));
  }
  return fail(std::string(messages::newVersionRestored));
}

Status MarkReady() {
  const char* value = std::getenv(std::string(readyVariable).c_str());
  if (value == nullptr || *value == '\0') return {};
  const std::string path(value);
  const std::string clean = cleanPath(path);
  // An accepted value looks like /opt/app/.velk-apply-7/ready. The program's own folder must then
  // be /opt/app, two levels up, so a receipt meant for another installation is refused.
  if (!path.starts_with('/') || nameOf(clean) != "ready" || !nameOf(folderOf(clean)).starts_with(applyPrefix)) {
    return fail(std::string(messages::readyFilePathInvalid));
  }
  auto exe = executablePath();
  if (!exe || folderOf(*exe) != folderOf(folderOf(clean))) return fail(std::string(messages::readyFileForeign));
  // The file stays empty, as its existence is the whole signal. O_EXCL makes a second call with
  // the same variable fail.
  int fd = ::open(clean.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(osError(messages::readyFileFailed, errno));
  if (::close(fd) != 0) return fail(osError(messages::readyFileFailed, errno));
  return {};
}

}  // namespace velk::update
