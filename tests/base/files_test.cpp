/*
 * Checks how files and folders are made, replaced and read, each fixture test in a temporary
 * folder of its own. JSON files are written to a temporary neighbour that is then renamed over the
 * target, so the tests look at the folder's entries as well as at the contents. Failures are
 * provoked with a folder in the target's place, a missing parent or a lowered file size limit.
 * That limit holds for the whole process and has to be restored before the test goes on.
 */
#include "base/files.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velk {
namespace {

class Files : public ::testing::Test {
 protected:
  // Gives the names in the order of readdir, which is not sorted, so it suits comparisons with at
  // most one expected name. A folder that cannot be opened gives an empty list.
  std::vector<std::string> entries(const std::string& folder) const {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
  }
  // Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the
  // zeroed struct gives 0 and the test is marked as failed.
  static mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  velk::testing::TempDir dir_{"velk-files"};
};

TEST_F(Files, WriteJSONFileReplacesAtomicallyWithOwnerOnlyMode) {
  const std::string path = dir_ / "workspace.json";
  ASSERT_TRUE(writeJSONFile(path, R"({"a":1})").has_value());
  // The writer ends the text with a newline that the caller did not pass.
  EXPECT_EQ(readFile(path).value(), "{\"a\":1}\n");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(writeJSONFile(path, "[]").has_value());
  EXPECT_EQ(readFile(path).value(), "[]\n");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"workspace.json"});
}

// Left-over temporary files are recognised by their name, so the name is fixed:
// ".velk-" + decimal digits + ".tmp", in the folder of the target.
TEST_F(Files, WriteJSONFileGoesThroughANamedTemporaryFile) {
  // Without IN_NONBLOCK the read below would hang if the write caused no event.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Only creations and renames are watched. Events for opening, writing or closing the file would
  // upset the count of three below.
  ASSERT_GE(::inotify_add_watch(fd, dir_.path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  ASSERT_TRUE(writeJSONFile(dir_ / "workspace.json", "{}").has_value());
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  // Records have no fixed size: each is a header followed by len bytes of name, padded with NULs.
  // The step must add both parts to land on the next header.
  for (ssize_t at = 0; at < n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
    seen.emplace_back(ev->mask & (IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), ev->len > 0 ? ev->name : "");
    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
  }
  // One creation, then the two halves of one rename, which come in this order. Nothing may touch
  // the target's name before the rename.
  ASSERT_EQ(seen.size(), 3u);
  const std::string temp = seen[0].second;
  EXPECT_EQ(seen[0].first, static_cast<std::uint32_t>(IN_CREATE));
  ASSERT_TRUE(temp.starts_with(".velk-") && temp.ends_with(".tmp")) << temp;
  // Cuts off the 6 characters of ".velk-" and the 4 of ".tmp": a name of 13 characters such as
  // ".velk-123.tmp" leaves 3, "123".
  const std::string digits = temp.substr(6, temp.size() - 10);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << temp;
  EXPECT_TRUE(temporaryJSONFile(temp)) << "the start-up and the maintenance recognise it";
  EXPECT_EQ(seen[1], std::make_pair(static_cast<std::uint32_t>(IN_MOVED_FROM), temp));
  EXPECT_EQ(seen[2], std::make_pair(static_cast<std::uint32_t>(IN_MOVED_TO), std::string("workspace.json")));
}

TEST(TemporaryJSONFile, NamesOfInterruptedAtomicWrites) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // The middle part must be digits only and fit an unsigned 64-bit number, so signs are refused,
  // even though many number parsers take them.
  const Case cases[] = {
      {".velk-123.tmp", true},
      {".velk-0.tmp", true},
      {".velk-18446744073709551615.tmp", true},
      {".velk-18446744073709551616.tmp", false},  // past 64 bits
      {".velk-.tmp", false},
      {".velk-abc.tmp", false},
      {".velk-12a.tmp", false},
      {".velk--1.tmp", false},
      {".velk-+1.tmp", false},
      {"velk-123.tmp", false},
      {".velk-123.tmp.json", false},
      {".Velk-123.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(temporaryJSONFile(c.name), c.temporary) << c.name;
}

TEST_F(Files, WriteJSONFileFailureLeavesNoTemporaryFile) {
  // The target is a folder: the rename fails after the temporary file was written.
  const std::string target = dir_ / "plans";
  // A file cannot be renamed over a folder, not even over an empty one like this.
  ASSERT_TRUE(ensureDir(target).has_value());
  auto st = writeJSONFile(target, "{}");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "替换文件 " + target + " 失败：这是一个文件夹。");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"plans"});
  EXPECT_TRUE(entries(target).empty());

  // A missing folder: nothing can be created.
  auto missing = writeJSONFile(dir_ / "none/workspace.json", "{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isError(missing.error(), errNotFound));
}

TEST_F(Files, FailedWriteKeepsTheOldFileWhole) {
  const std::string path = dir_ / "workspace.json";
  ASSERT_TRUE(writeJSONFile(path, "1").has_value());
  // A file size limit makes the write itself fail, also for root.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // the write returns an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. An unprivileged process may raise that again as far as the
  // hard limit, so the old value can be put back.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = writeJSONFile(path, std::string(1000, '1'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  // Checked only after the limit and the handler are restored: a failed ASSERT leaves the test at
  // once, and later tests would run under the 16-byte limit.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(readFile(path).value(), "1\n");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"workspace.json"});
}

// Messages reach users of every role: a file of the data folder is named
// relative to it, never by where the server keeps its data.
TEST_F(Files, FailuresNameAFileInsideTheRootRelativeToIt) {
  const std::string data = dir_ / "data";
  const std::string target = data + "/plans/a.json";
  ASSERT_TRUE(ensureDir(target).has_value());  // a folder in place of the file: the rename fails
  struct Case {
    std::string root;
    std::string named;
  };
  // A slash at the end of the root makes no difference, and a root deeper in the tree shortens the
  // name further. With an empty root, or one that does not contain the file, the full path is
  // named.
  const Case cases[] = {
      {data, "plans/a.json"},   {data + "/", "plans/a.json"}, {data + "/plans", "a.json"}, {"", target},
      {dir_ / "dat", target},  // a prefix of the name, not a folder of the path
      {dir_ / "other", target},
  };
  for (const Case& c : cases) {
    auto st = writeJSONFile(target, "{}", c.root);
    ASSERT_FALSE(st.has_value()) << c.root;
    EXPECT_EQ(st.error().message(), "替换文件 " + c.named + " 失败：这是一个文件夹。") << c.root;
  }

  // A write that runs out of room names its temporary file the same way.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The failure comes before the rename, so the message names the temporary file in plans and not
  // b.json.
  auto st = writeJSONFile(data + "/plans/b.json", std::string(1000, '1'), data);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(st.has_value());
  const std::string message = st.error().message();
  EXPECT_TRUE(message.starts_with("写入文件 plans/.velk-") && message.ends_with(".tmp 失败：文件过大。")) << message;
}

TEST_F(Files, EnsureDirMakesOwnerOnlyFoldersWithParents) {
  const std::string deep = dir_ / "a/b/c";
  ASSERT_TRUE(ensureDir(deep).has_value());
  // Parents made on the way get the same owner-only mode as the last folder.
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  // A folder that already exists counts as success, with or without a slash at the end.
  EXPECT_TRUE(ensureDir(deep).has_value());
  EXPECT_TRUE(ensureDir(deep + "/").has_value());
  ASSERT_TRUE(createNewFile(dir_ / "file", "x").has_value());
  // A plain file in the way is an error, both as the last part of the path and as a parent.
  EXPECT_FALSE(ensureDir(dir_ / "file").has_value());
  EXPECT_FALSE(ensureDir(dir_ / "file/sub").has_value());
}

TEST_F(Files, CreateNewFileNeverOverwrites) {
  const std::string path = dir_ / "upload.zip";
  ASSERT_TRUE(createNewFile(path, std::string("a\0b", 3)).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  auto again = createNewFile(path, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(isError(again.error(), errExists));
  // The refused second call must leave the first bytes as they were, including the NUL in the
  // middle.
  EXPECT_EQ(readFile(path).value(), std::string("a\0b", 3));
}

TEST_F(Files, ReadFileLimits) {
  const std::string path = dir_ / "f";
  ASSERT_TRUE(createNewFile(path, std::string(100000, 'x')).has_value());
  // The limit is inclusive: 100000 bytes pass a limit of 100000. One byte less is an error, not a
  // shortened result.
  EXPECT_EQ(readFile(path, 100000).value().size(), 100000u);
  auto over = readFile(path, 99999);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(isError(over.error(), errTooLarge));
  auto missing = readFile(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isError(missing.error(), errNotFound));
  EXPECT_FALSE(readFile(dir_.path()).has_value());  // a folder is not a file
}

}  // namespace
}  // namespace velk
