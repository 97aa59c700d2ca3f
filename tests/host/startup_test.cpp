/*
 * Tests the way to a running service, first its single steps and then whole runs inside the test
 * process. The steps (address check, choice of folder, lock, token file) are called directly on
 * temporary folders. Run blocks its caller until the context is cancelled, so tests that let it
 * serve use a second thread, which watches for workspace.json and then cancels. Tests of start get
 * a running object back and shut it down themselves. Some tests change environment variables,
 * which belong to the whole process, and set them back in their last lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "host/data_directory.h"
#include "host/run.h"
#include "host/workspace_lock.h"
#include "support/temp_dir.h"

namespace velk::host {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step reads it. Existing content is replaced.
void writeText(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Without access control the host must be a loopback address written as a number; the name
// localhost does not count. Access control lifts this for the server edition.
TEST(ListenGate, OnlyLiteralLoopbackWithoutAccessControl) {
  struct Case {
    const char* listen;
    bool accessControlled;
    const char* edition;
    const char* error;  // null: accepted
  };
  const char* local = "在非回环地址启动时必须设置账号配置或访问口令。";
  const char* win7 = "Win7 本机版只支持监听 127.0.0.1。";
  const Case cases[] = {
      {"127.0.0.1:4280", false, "server", nullptr},
      {"127.0.0.2:4280", false, "server", nullptr},
      {"[::1]:4280", false, "server", nullptr},
      {"127.0.0.1:0", false, "server", nullptr},
      {"localhost:4280", false, "server", local},
      {"0.0.0.0:4280", false, "server", local},
      {"192.0.2.10:4280", false, "server", local},
      {"[::]:4280", false, "server", local},
      {":4280", false, "server", local},
      {"127.0.0.1", false, "server", local},
      {"::1:4280", false, "server", local},
      {"", false, "server", local},
      {"0.0.0.0:4280", true, "server", nullptr},
      {"localhost:4280", true, "server", nullptr},
      {"127.0.0.1:4281", false, "win7-browser", nullptr},
      {"127.0.0.2:4281", false, "win7-browser", win7},
      {"[::1]:4281", false, "win7-browser", win7},
  };
  for (const Case& c : cases) {
    Status st = checkListenAddress(c.listen, c.accessControlled, c.edition);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.listen << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.listen;
      EXPECT_EQ(st.error().message(), c.error) << c.listen;
    }
  }
}

TEST(DataDirectory, PrefersAnExistingVelk2Entry) {
  TempDir config;
  auto fresh = ResolveDataDirectory(config.path(), "server");
  ASSERT_TRUE(fresh);
  // With no Velk2 entry the answer is Velk plus the edition.
  EXPECT_EQ(*fresh, config / "Velk/server");
  EXPECT_FALSE(fs::exists(config / "Velk")) << "resolving creates nothing";

  fs::create_directories(config / "Velk2");
  writeText(config / "Velk2/server", "");  // even a file counts as existing
  auto preferred = ResolveDataDirectory(config.path(), "server");
  ASSERT_TRUE(preferred);
  EXPECT_EQ(*preferred, config / "Velk2/server");
}

TEST(DataDirectory, AnErrorOtherThanAbsenceStopsTheResolution) {
  TempDir config;
  writeText(config / "Velk2", "not a folder");  // checking Velk2/server fails with ENOTDIR
  // The fallback to Velk/server is for a plainly absent entry. fs::exists gives false for ENOTDIR
  // as well as for a missing file, so it could not tell these two cases apart.
  auto resolved = ResolveDataDirectory(config.path(), "server");
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message().find(config / "Velk2/server"), std::string::npos) << resolved.error().message();
}

TEST(DataDirectory, UserConfigurationFolderFollowsXdgThenHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied because setenv may invalidate what getenv returned. The pointers are later only tested
  // for null, which tells an unset variable from an empty one.
  std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";

  ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
  // The "?" turns a failed result into a plain mismatch instead of an access to a missing value.
  EXPECT_EQ(userConfigDirectory().value_or("?"), "/srv/conf");
  ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  // A relative XDG_CONFIG_HOME is refused, not resolved against the working folder.
  EXPECT_FALSE(userConfigDirectory());
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/ops", 1);
  EXPECT_EQ(userConfigDirectory().value_or("?"), "/home/ops/.config");
  ::unsetenv("HOME");
  EXPECT_FALSE(userConfigDirectory());

  // Both variables are unset at this point, so one that was unset before needs no step.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

// The lock has to count per open file. POSIX record locks set through fcntl belong to the process
// and would let the second call succeed.
TEST(WorkspaceLock, ASecondHolderIsRefusedEvenInTheSameProcess) {
  TempDir dir;
  auto first = lockWorkspace(dir.path());
  ASSERT_TRUE(first) << first.error().message();
  struct stat st{};
  ASSERT_EQ(::stat((dir / "workspace.lock").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto second = lockWorkspace(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Velk 工作区正在由另一个进程使用。");

  first->close();
  auto third = lockWorkspace(dir.path());
  EXPECT_TRUE(third) << "closing the file releases the lock";
}

TEST(AccessTokenFile, TrimsWhiteSpaceAndCountsBytes) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* token;  // null: refused as too short
  };
  // The limit is 12 bytes of UTF-8 after trimming, although the message speaks of characters. An
  // ideographic space takes 3 bytes, so the third content has 17 bytes but only 11 once trimmed.
  // Four Chinese characters of 3 bytes each reach exactly 12.
  const Case cases[] = {
      {"abcdefghijk\n", nullptr},                   // 11 bytes after trimming
      {" \n abcdefghijkl \r\n\t", "abcdefghijkl"},  // 12 bytes
      {"\u3000abcdefghijk\u3000", nullptr},         // ideographic spaces are white space too
      {"口令口令", "口令口令"},                     // 12 bytes in four characters
      {"abc def ghijk", "abc def ghijk"},           // inner blanks stay
  };
  for (const Case& c : cases) {
    writeText(dir / "token", c.content);
    auto token = readAccessTokenFile(dir / "token");
    if (c.token == nullptr) {
      // Stops the test if a token came back, since the next line needs an error to read.
      ASSERT_FALSE(token) << c.content;
      EXPECT_EQ(token.error().message(), "服务器访问口令至少需要 12 个字符。");
    } else {
      ASSERT_TRUE(token) << c.content;
      EXPECT_EQ(*token, c.token);
    }
  }
  // A file that does not exist is an error, not an empty token.
  EXPECT_FALSE(readAccessTokenFile(dir / "missing"));
}

TEST(RunLife, RefusesBadOptionsAndConflictingAccessSettings) {
  TempDir dir;
  writeText(dir / "token", "abcdefghijklmnop");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // a.json does not exist, yet the expected error is the conflict: using both options is refused
  // before the missing file is reported.
  const Case cases[] = {
      {{"-bogus"}, "未定义的选项：-bogus"},
      {{"-accounts-file", dir / "a.json", "-access-token-file", dir / "token"}, "共享口令和独立账号配置只能使用一种。"},
      {{"-listen", "localhost:0", "-data-dir", dir / "data"}, "在非回环地址启动时必须设置账号配置或访问口令。"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    // This context is not cancelled by anyone, so Run has to come back by itself with the refusal.
    Status st = host::Run("server", false, c.args, Console{&out, &err}, Context());
    ASSERT_FALSE(st) << c.args[0];
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_FALSE(fs::exists(dir / "data")) << "a refused start touches no folder";
}

TEST(RunLife, HelpEndsWithoutError) {
  std::ostringstream out, err;
  std::vector<std::string> args{"-h"};
  // Asking for help counts as success. The text goes to the error stream, which leaves standard
  // output empty for callers that read the start line there.
  EXPECT_TRUE(host::Run("server", false, args, Console{&out, &err}, Context()));
  EXPECT_NE(err.str().find("-listen"), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

TEST(RunLife, PrintsTheStartLineAndStopsWhenAsked) {
  TempDir dir;
  std::ostringstream out, err;
  Context stop = Context().withCancel();
  std::vector<std::string> args{"-listen", "127.0.0.1:0", "-data-dir", dir / "nested/data"};
  // Run holds the test's own thread, so the stop must come from another. The loop gives up after
  // 200 waits of 10 ms and cancels anyway, so a start that hangs without the file is still asked
  // to stop.
  std::thread stopper([&] {
    for (int i = 0; i < 200 && !fs::exists(dir / "nested/data/workspace.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.cancel();
  });
  auto began = SteadyClock::now();
  Status st = host::Run("server", false, args, Console{&out, &err}, stop);
  // Joined before any ASSERT can leave the function: destroying a thread that is still joinable
  // ends the program.
  stopper.join();
  ASSERT_TRUE(st) << st.error().message();
  // If workspace.json never appeared, the helper's waits alone would take 2 s, so this limit fails
  // then too.
  EXPECT_LT(SteadyClock::now() - began, std::chrono::seconds(2));
  EXPECT_TRUE(out.str().starts_with("Velk 1.0.5 http://127.0.0.1:")) << out.str();
  // The request was for port 0; a line ending in ":0" would mean that the requested port was
  // echoed instead of the bound one.
  EXPECT_EQ(out.str().find(":0\n"), std::string::npos) << "the actual port is printed";
  EXPECT_EQ(err.str(), "");
  struct stat st2{};
  ASSERT_EQ(::stat((dir / "nested").c_str(), &st2), 0);
  EXPECT_EQ(st2.st_mode & 0777, 0700) << "missing parents are created owner-only";
  // Taking the lock anew works only if Run has let go of it.
  EXPECT_TRUE(lockWorkspace(dir / "nested/data")) << "the lock is released after the shutdown";
}

TEST(RunLife, BrowserModeOpensTheURLUnlessNoBrowserIsGiven) {
  // A stand-in for the system's URL opener records how it was called.
  TempDir bin;
  // The script is found through PATH and writes its arguments one per line. It fills opened.tmp
  // and then renames it, so a test that sees "opened" finds it complete.
  writeText(bin / "rundll32.exe",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened.tmp\"\n"
            "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
  ::chmod((bin / "rundll32.exe").c_str(), 0755);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);

  struct Case {
    bool browserMode;
    bool noBrowser;
    bool opens;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    TempDir dir;
    // Removes the record of the previous case, which would otherwise look like a call in this one.
    // Removing a missing file is no error.
    fs::remove(bin / "opened");
    std::vector<std::string> args{"-listen", "127.0.0.1:0", "-data-dir", dir / "data"};
    if (c.noBrowser) args.push_back("-no-browser");
    std::ostringstream out, err;
    Context stop = Context().withCancel();
    std::thread stopper([&] {
      // Started when the workspace file is there; the opener gets a moment.
      for (int i = 0; i < 300 && !fs::exists(dir / "data/workspace.json"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Where a call is expected, the wait ends as soon as the record appears, at most about 3 s.
      // Where none is expected, only waiting can show it, so about 300 ms are spent in full.
      for (int i = 0; i < (c.opens ? 300 : 30) && !fs::exists(bin / "opened"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop.cancel();
    });
    Status st = host::Run("server", c.browserMode, args, Console{&out, &err}, stop);
    stopper.join();
    ASSERT_TRUE(st) << st.error().message();
    const std::string line = out.str();
    ASSERT_TRUE(line.starts_with("Velk 1.0.5 http://127.0.0.1:")) << line;
    const std::string url = line.substr(line.find("http://"), line.size() - line.find("http://") - 1);
    std::ifstream opened(bin / "opened");
    std::stringstream called;
    called << opened.rdbuf();
    if (c.opens) {
      // The opener gets two arguments, and the URL must be the very one in the start line.
      EXPECT_EQ(called.str(), "url.dll,FileProtocolHandler\n" + url + "\n");
    } else {
      EXPECT_FALSE(fs::exists(bin / "opened")) << "browser mode " << c.browserMode << ", no-browser " << c.noBrowser;
    }
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(Start, WithoutADataDirUsesTheEditionFolderOfTheUserConfiguration) {
  TempDir config;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string savedText = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

  StartSettings settings;
  settings.edition = "server";
  settings.listen = "127.0.0.1:0";
  {
    // The block ends the life of this service before the second start; settings is passed as it is
    // so that it can be used again.
    auto running = start(settings);
    ASSERT_TRUE(running) << running.error().message();
    EXPECT_TRUE(fs::exists(config / "Velk/server/workspace.json"));
    EXPECT_TRUE(running->Shutdown(SteadyClock::now() + shutdownGrace));
  }
  // An existing Velk2 entry wins even when it is a file, and then fails.
  fs::create_directories(config / "Velk2");
  writeText(config / "Velk2/server", "");
  auto refused = start(settings);
  EXPECT_FALSE(refused);

  if (saved) ::setenv("XDG_CONFIG_HOME", savedText.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Start, RemovesTemporaryFilesACrashLeftInTheDataFolderOnly) {
  // Start may delete only files whose whole name fits, directly in the data folder, and only while
  // it holds the lock.
  TempDir dir;
  // What a kill during a save leaves, and names of near forms that are not its.
  const std::vector<std::string> leftovers = {".velk-123.tmp", ".velk-18446744073709551615.tmp"};
  // Each name breaks the pattern in one way: letters, no digits, digits with a letter, no leading
  // dot, something after .tmp, a capital, or a number too large.
  const std::vector<std::string> kept = {
      ".velk-abc.tmp",  ".velk-.tmp",         ".velk-12a.tmp", "velk-123.tmp",
      ".velk-123.tmp~", ".velk-123.tmp.json", ".Velk-123.tmp", ".velk-18446744073709551616.tmp"};
  for (const auto& name : leftovers) writeText(dir / name, "{\"half\":");
  for (const auto& name : kept) writeText(dir / name, "x");
  fs::create_directories(dir / ".velk-7.tmp");  // a folder is no left-over file
  fs::create_directories(dir / "plans");
  writeText(dir / "plans/.velk-9.tmp", "x");  // the maintenance's, by age
  // The link's own name fits the pattern and its target is a regular file, so a check that follows
  // links would take it for a left-over.
  fs::create_symlink(dir / "plans/.velk-9.tmp", dir / ".velk-8.tmp");

  StartSettings settings;
  settings.edition = "server";
  settings.listen = "127.0.0.1:0";
  settings.dataDir = dir.path();
  {
    // While another holder has the lock, nothing is touched.
    auto other = lockWorkspace(dir.path());
    ASSERT_TRUE(other);
    // The refused start must leave the files alone, as they could belong to a save the holder is
    // making. The lock goes at the end of this block, which lets the next start succeed.
    EXPECT_FALSE(start(settings));
    for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  auto running = start(settings);
  ASSERT_TRUE(running) << running.error().message();
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".velk-7.tmp"));
  // is_symlink looks at the link itself; the next check shows that its target was not removed
  // through it.
  EXPECT_TRUE(fs::is_symlink(dir / ".velk-8.tmp"));
  EXPECT_TRUE(fs::exists(dir / "plans/.velk-9.tmp"));
  EXPECT_TRUE(running->Shutdown(SteadyClock::now() + shutdownGrace));
}

TEST(DatePrefix, IsLocalDateAndTimeWithSlashesAndColons) {
  std::string p = datePrefix(std::chrono::system_clock::now());
  // Asserted first so that the indexes below are in range. In "2026/12/21 20:34:19 " the slashes
  // are at 4 and 7, the colons at 13 and 16, and the space at 19 lets a message follow directly.
  ASSERT_EQ(p.size(), 20u) << p;
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(p[i], '/') << p;
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(p[i], ':') << p;
  EXPECT_EQ(p[10], ' ');
  EXPECT_EQ(p[19], ' ');
}

}  // namespace
}  // namespace velk::host
