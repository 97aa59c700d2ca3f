// The portable replacement as it really runs: another edition's program is
// started, takes an offline release and installs it through the update
// helper, which either keeps the new version or rolls back to the old one.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/files.h"
#include "base/record.h"
#include "base/unicode.h"
#include "support/temp_dir.h"
#include "update/platform.h"
#include "update/portable.h"
#include "update_support.h"

// posix_spawn takes the environment as an argument; passing this one lets the children inherit
// ours.
extern char** environ;

namespace velk::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestArtifact;
using testing::TestManifest;
using testing::TestSigner;

// A status of 0 means that no HTTP answer arrived, which answering() takes as "not up yet".
struct Reply {
  long status = 0;
  std::string body;
};

// libcurl may deliver a body in several pieces, so each is appended. Returning a count other than
// the one received would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The form is built through a callback because a mime structure belongs to the curl handle, which
// exists only in here.
Reply request(const std::string& url, const std::string& method, curl_mime* (*form)(CURL*, void*) = nullptr,
              void* formData = nullptr) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Sets just the method word. Without a form, a "POST" therefore goes out with no body, as the
  // install request does.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_mime* mime = form != nullptr ? form(c, formData) : nullptr;
  if (mime != nullptr) curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // The form has to outlive the transfer, so it is freed only now. Freeing a null one does
  // nothing.
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  return r;
}

struct Upload {
  std::string manifest;
  std::string file;
  std::string filename;
};

// The lengths are given explicitly, so program files with zero bytes go through whole. The file
// name is what makes the second part a file upload.
curl_mime* uploadForm(CURL* c, void* data) {
  auto* u = static_cast<Upload*>(data);
  curl_mime* mime = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "manifest");
  curl_mime_data(part, u->manifest.data(), u->manifest.size());
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "artifact");
  curl_mime_filename(part, u->filename.c_str());
  curl_mime_data(part, u->file.data(), u->file.size());
  return mime;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The socket is
// closed again so that the program can listen there.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// comparison.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Processes that the helper leaves behind become ours to reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // /proc shows resolved paths. With a symbolic link left in root_, runningProgram() would never
    // find a match.
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/program");
    program_ = root_ + "/program/velk";
    // The tests overwrite the program, so each gets its own copy.
    fs::copy_file(VELK_PORTABLE_EDITION, program_);
    fs::permissions(program_, fs::perms::owner_all);
    port_ = freePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    // Whatever still runs from the program file was started by this test.
    for (pid_t pid : runningProgram()) ::kill(pid, SIGKILL);
    for (int i = 0; i < 50; ++i) {
      // Collects every child that has ended, including those adopted from the helper, without
      // blocking on the ones still running.
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (runningProgram().empty()) break;
      std::this_thread::sleep_for(20ms);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Finds processes by their program file, since the helper starts versions whose process numbers
  // the test never learns.
  std::vector<pid_t> runningProgram() {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // Processes may end during the scan or belong to someone else; their links then fail to read
      // and are skipped instead of throwing.
      std::error_code ec;
      std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
      // Linux adds " (deleted)" once the file behind a running program is gone, so a process whose
      // program was replaced is still found.
      if (!ec && (exe == program_ || exe == program_ + " (deleted)")) out.push_back(std::stoi(name));
    }
    return out;
  }

  pid_t start() {
    std::vector<std::string> args = {program_, "-listen", "127.0.0.1:" + std::to_string(port_), "-data-dir",
                                     root_ + "/data"};
    std::vector<char*> argv;
    // These pointers lead into args, which must stay unchanged until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program_.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // An EXPECT, because the fatal ASSERT forms cannot be used in a function that returns a value.
    EXPECT_TRUE(answering());
    return pid;
  }
  bool answering() {
    // The program needs time to open its port, so failed requests are simply repeated for up to 20
    // seconds.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (request(base_ + "/api/v1/updates", "GET").status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The outcome the helper wrote, once there is one.
  std::string outcome() {
    // The helper goes on working after install() has returned, so its result has to be waited for.
    // A timeout gives a text that no expected outcome equals.
    for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
      for (const auto& e : fs::directory_iterator(root_ + "/program")) {
        // The full name of the apply folder is not known here, only its prefix.
        if (e.path().filename().string().starts_with(".velk-apply-") && fs::exists(e.path() / "result")) {
          return readAll((e.path() / "result").string());
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return "(no result)";
  }

  // Starts the old version, stages `file` offline as release 1.0.6 and
  // installs it; the old version ends.
  void install(const std::string& file) {
    const pid_t old = start();
    TestManifest m;
    // The entry must match the target of the portable edition, though the test itself runs on
    // Linux. Digest and size come from the real bytes of `file`, so even a file that cannot work
    // is staged without complaint.
    m.artifacts = {TestArtifact{.kind = "win7",
                                .os = "windows",
                                .arch = "amd64",
                                .sha256 = sha256Hex(file),
                                .size = std::to_string(file.size())}};
    Upload u{signer_.envelope(m.text()), file, m.filenameOf(m.artifacts[0])};
    Reply staged = request(base_ + "/api/v1/updates/offline", "POST", uploadForm, &u);
    // A failed ASSERT leaves only this function, which is why the callers ask HasFatalFailure()
    // before they go on.
    ASSERT_EQ(staged.status, 201) << staged.body;
    EXPECT_NE(staged.body.find("\"canInstall\":true"), std::string::npos) << staged.body;
    // 11 is the length of the text searched for, so `at` points to the first of the 32 characters
    // of the id.
    const std::size_t at = staged.body.find("\"stageId\":\"") + 11;
    const std::string id = staged.body.substr(at, 32);
    Reply installed = request(base_ + "/api/v1/updates/install/" + id, "POST");
    EXPECT_EQ(installed.status, 202) << installed.body;
    EXPECT_EQ(installed.body, "{\"restarting\":true}\n");
    int status = 0;
    ::waitpid(old, &status, 0);
    // The old version has to end by itself with status 0; being killed by a signal would not
    // count.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  TempDir dir_{"velk-update-replace"};
  TestSigner signer_;
  std::string root_;
  std::string program_;
  int port_ = 0;
  std::string base_;
};

TEST_F(Replacement, TheNewVersionReplacesTheProgram) {
  // Bytes after the end of an executable are ignored when it is loaded. This "new version"
  // therefore runs like the old one but has another digest and can be told apart on disk.
  const std::string newVersion = readAll(program_) + "\nnew version\n";
  install(newVersion);
  if (HasFatalFailure()) return;
  EXPECT_EQ(outcome(), installedOutcome);
  EXPECT_EQ(readAll(program_), newVersion);
  // The new version must answer on the same port, so the helper has to pass on the original
  // arguments.
  EXPECT_TRUE(answering());
  for (const auto& e : fs::directory_iterator(root_ + "/program")) {
    if (!e.is_directory()) continue;
    // The receipt of the started version and the saved old program both stay in the apply folder
    // after success.
    EXPECT_TRUE(fs::exists(e.path() / "ready"));
    EXPECT_TRUE(fs::exists(e.path() / "previous.exe"));
    // The saved program keeps the mode that SetUp gave it.
    EXPECT_EQ(fs::status(e.path() / "previous.exe").permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST_F(Replacement, ANewVersionThatDoesNotStartIsRolledBack) {
  const std::string oldVersion = readAll(program_);
  // The script can be started but ends at once and never writes its receipt, so the failure shows
  // only in the start check.
  install("#!/bin/sh\nexit 3\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(outcome(), "新版本未通过启动检查，已恢复旧程序");
  EXPECT_EQ(readAll(program_), oldVersion);
  // The old version runs again, without the receipt variable.
  EXPECT_TRUE(answering());
}

// The helper run by hand on apply directories prepared here: the
// refusals before anything is replaced.
TEST_F(Replacement, HelperRefusalsLeaveTheProgramAsItWas) {
  const std::string before = readAll(program_);
  const std::string candidate = before + "\ncandidate\n";
  TestManifest newer;
  newer.artifacts = {TestArtifact{.kind = "win7",
                                  .os = "windows",
                                  .arch = "amd64",
                                  .sha256 = sha256Hex(candidate),
                                  .size = std::to_string(candidate.size())}};
  // Offers the very version that the plan calls current. The file name is adjusted as well, so
  // that the version is what gets refused.
  TestManifest same = newer;
  same.version = "1.0.5";
  same.artifacts[0].filename = "Velk-1.0.5-win7-browser-x64.exe";
  // A parent that ends by itself soon.
  pid_t parent = 0;
  {
    // It is not waited for until all cases are done, so its process number cannot pass to another
    // process while the plans still name it.
    std::string sleep = "/bin/sleep", secs = "0.3";
    char* argv[] = {sleep.data(), secs.data(), nullptr};
    ASSERT_EQ(posix_spawn(&parent, sleep.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // Each of the first four rows has a single fault: a key one digit short, a target in another
  // folder, a version that is not newer, a digest that is not the program's. The "locked" row has
  // none, so only the held lock can stop it.
  struct Case {
    std::string name;
    std::string key;
    std::string target;
    std::string manifest;
    std::string previousSHA;
    std::string want;
  } cases[] = {
      {"key", signer_.publicKeyHex().substr(1), program_, signer_.envelope(newer.text()), sha256Hex(before),
       "更新助手的校验公钥无效"},
      {"folder", signer_.publicKeyHex(), root_ + "/elsewhere/velk", signer_.envelope(newer.text()), sha256Hex(before),
       "更新目标与助手目录不在同卷同级范围"},
      {"version", signer_.publicKeyHex(), program_, signer_.envelope(same.text()), sha256Hex(before),
       "更新助手需要更新版本的发布文件"},
      {"changed", signer_.publicKeyHex(), program_, signer_.envelope(newer.text()), std::string(64, '0'),
       "当前程序文件已变化，更新未安装"},
      {"locked", signer_.publicKeyHex(), program_, signer_.envelope(newer.text()), sha256Hex(before),
       "该程序已有更新助手在运行"},
  };
  for (const Case& c : cases) {
    const std::string apply = root_ + "/program/.velk-apply-" + c.name;
    fs::create_directory(apply);
    // The helper is the same program under another name, run from inside the apply folder.
    fs::copy_file(program_, apply + "/velk-helper.exe");
    fs::permissions(apply + "/velk-helper.exe", fs::perms::owner_all);
    {
      // The stream is a temporary that closes at the end of the statement, so the file is complete
      // before the helper reads it.
      std::ofstream(apply + "/candidate.exe", std::ios::binary) << candidate;
    }
    {
      std::ofstream(apply + "/manifest.json", std::ios::binary) << c.manifest;
    }
    portablePlan plan{c.target, parent, "win7", "", "1.0.5", c.previousSHA};
    {
      std::ofstream(apply + "/plan.json", std::ios::binary) << json::encodeRecord(plan);
    }
    // The arguments for a started version keep it inside this test's folder.
    std::string helper = apply + "/velk-helper.exe", flag = std::string(helperFlag), key = c.key, listen = "-listen",
                address = "127.0.0.1:" + std::to_string(port_), data = "-data-dir", dataDir = root_ + "/data";
    char* argv[] = {helper.data(), flag.data(),    const_cast<char*>(apply.c_str()),
                    key.data(),    listen.data(),  address.data(),
                    data.data(),   dataDir.data(), nullptr};
    // Another helper for the same program holds its lock.
    std::optional<Result<int>> held;
    // The lock is named after the digest of the lower-cased program path, so helpers in different
    // apply folders still compete for the same one.
    if (c.name == "locked") held = lockName("Velk2Update-" + sha256Hex(toLowerASCII(program_)));
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
    EXPECT_EQ(readAll(apply + "/result"), c.want) << c.name;
    // Only the "changed" case gets this far: the helper accepts its job first and compares the
    // program's digest afterwards. The other refusals come before that.
    EXPECT_EQ(fs::exists(apply + "/accepted"), c.name == "changed") << c.name;
    EXPECT_FALSE(fs::exists(apply + "/previous.exe")) << c.name;
    // Closing the descriptor lets go of the lock.
    if (held && *held) ::close(**held);
  }
  ::waitpid(parent, nullptr, 0);
  EXPECT_EQ(readAll(program_), before);
  // The helpers ran from their own folders, so a process found here would be a version started in
  // spite of the refusal.
  EXPECT_TRUE(runningProgram().empty());
}

TEST(StartReceipt, OnlyAReceiptBesideThisProgram) {
  TempDir dir{"velk-update-receipt"};
  // The program in question is the test binary itself, so a valid receipt would have to lie in a
  // folder next to it.
  const std::string exeFolder = fs::path(*executablePath()).parent_path().string();
  // The first three rows fail on form: a relative path, "Ready" with a capital, a folder without
  // the prefix. The last has the right form but lies elsewhere, which gives the other message.
  struct Case {
    std::string value;
    std::string error;
  } cases[] = {
      {"relative/.velk-apply-1/ready", "更新启动回执路径无效"},
      {exeFolder + "/.velk-apply-1/Ready", "更新启动回执路径无效"},
      {exeFolder + "/apply-1/ready", "更新启动回执路径无效"},
      {dir.path() + "/.velk-apply-1/ready", "更新启动回执不属于当前程序"},
  };
  for (const Case& c : cases) {
    ::setenv("VELK_UPDATE_READY_FILE", c.value.c_str(), 1);
    Status st = MarkReady();
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error) << c.value;
  }
  ::setenv("VELK_UPDATE_READY_FILE", "", 1);
  // An empty variable counts as unset: an ordinary start has no receipt to write and succeeds.
  EXPECT_TRUE(MarkReady());
  ::unsetenv("VELK_UPDATE_READY_FILE");
  EXPECT_TRUE(MarkReady());
}

TEST(HelperMode, RefusesBadArguments) {
  std::vector<std::string> none = {"-listen", "x"};
  auto notHelper = HandlePortableUpdate(none);
  // Ordinary arguments give a success holding false, which tells the caller to start as usual.
  EXPECT_TRUE(notHelper && !*notHelper);
  // The first three rows fail on their arguments: no key, a relative folder, a folder without the
  // prefix. The last passes those checks and is refused for its path.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--velk-update-helper", "/tmp/.velk-apply-1"}, "更新助手参数无效"},
      {{"--velk-update-helper", "tmp/.velk-apply-1", "00"}, "更新助手参数无效"},
      {{"--velk-update-helper", "/tmp/apply-1", "00"}, "更新助手参数无效"},
      {{"--velk-update-helper", "/tmp/.velk-apply-1", "00"}, "更新助手路径无效"},
  };
  for (const Case& c : cases) {
    auto r = HandlePortableUpdate(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace velk::update
