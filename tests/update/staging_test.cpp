// Fetching over HTTPS from a loopback server with a certificate authority
// made here: the manifest check with its redirect policy, and the staging
// of release files with their size and digest checks and clean-up.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "update/build.h"
#include "update/manifest.h"
#include "update_support.h"

namespace velk::update {
namespace {

namespace fs = std::filesystem;
using testing::CannedAnswer;
using testing::ReleaseServer;
using testing::TempDir;
using testing::TestManifest;
using testing::TestSigner;

const std::string manifestPath = "/velk2/channels/stable.json";

// Tests call publish() before offer() or checkError(), since both fetch what it serves. The order
// of the members matters: server_ is given the path of dir_ and folder_ lies inside it, so dir_
// must be built first. Destruction runs the other way, and server_ is gone before its folder is
// removed.
class Fetching : public ::testing::Test {
 protected:
  void SetUp() override {
    setBuildForTesting(BuildSettings{"", "", "update.velk.test", "linux", "amd64"});
    config_.PublicKey = signer_.publicKey();
    config_.Kind = "server";
    // Lower than the 1.0.6 that TestManifest carries by default, so the published manifest counts
    // as an update.
    config_.CurrentVersion = "1.0.5";
    config_.ManifestURL = server_.base() + manifestPath;
    config_.Client = ClientSettings{server_.caFile()};
  }
  // The build settings live outside the fixture object, so a test that left them set would change
  // the tests that run after it.
  void TearDown() override { setBuildForTesting(std::nullopt); }

  // A manifest offering `file`, served at the channel path.
  void publish(const std::string& file, std::string sha = {}) {
    TestManifest m;
    m.artifacts[0].size = std::to_string(file.size());
    // Unless the caller passes a digest, it is worked out from the same bytes as the size, so the
    // signed manifest describes `file` exactly.
    m.artifacts[0].sha256 = sha.empty() ? sha256Hex(file) : sha;
    server_.answer(manifestPath, CannedAnswer{200, {"Content-Type: application/json"}, signer_.envelope(m.text())});
    // pathOf() gives no leading slash, while the server's paths have one:
    // /velk2/releases/1.0.6/Velk-1.0.6-linux-server-x64.tar.gz. Only the manifest is served here;
    // a test that downloads must set the answer for this path itself.
    releasePath_ = "/" + m.pathOf(m.artifacts[0]);
  }
  Available offer() {
    // The result has two layers: an error, or a success whose optional is empty when there is
    // nothing to offer. EXPECT is used because ASSERT only works in functions that return void.
    auto r = config_.Check(Context());
    EXPECT_TRUE(r && r->has_value()) << (r ? "no offer" : r.error().message());
    return **r;
  }
  std::string checkError() {
    auto r = config_.Check(Context());
    // Any success gives "(accepted)", even one without an offer.
    return r ? "(accepted)" : r.error().message();
  }
  // Everything under the staging folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Iterating over a missing folder would throw, and a missing folder has nothing left in it.
    // Folders count as entries too, so an empty staging subfolder is still reported.
    if (!fs::exists(folder_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) out.push_back(e.path().string());
    return out;
  }

  TempDir dir_{"velk-update-fetch"};
  ReleaseServer server_{true, dir_.path()};
  TestSigner signer_;
  Config config_;
  std::string releasePath_;
  std::string folder_ = dir_ / "data/update";
};

TEST_F(Fetching, ChecksTheManifestOverHTTPS) {
  publish("release bytes");
  Available a = offer();
  EXPECT_EQ(a.downloadURL(), server_.base() + releasePath_);
  auto seen = server_.requests();
  // Checking costs one request: the release file is not touched until Download.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Accept: application/json"), std::string::npos);
  EXPECT_NE(seen[0].find("Cache-Control: no-cache"), std::string::npos);

  server_.answer(manifestPath, CannedAnswer{503, {}, "busy"});
  EXPECT_EQ(checkError(), "更新清单 HTTP 503");
  // The body is 300,000 blanks, which is no JSON either, so the message shows that the size limit
  // is what refuses it.
  server_.answer(manifestPath, CannedAnswer{200, {}, std::string(300000, ' ')});
  EXPECT_EQ(checkError(), "更新清单过大");

  // Without the test authority the server is not trusted.
  config_.Client.reset();
  EXPECT_NE(checkError(), "(accepted)");
}

TEST_F(Fetching, RedirectsOnlyToHTTPSOnTheSameHostAtMostFourTimes) {
  publish("release bytes");
  const std::string moved = "更新服务重定向到未获信任的地址";
  // Serves `hops` redirects in a row, the last of which leads to the real manifest. For 4 that is
  // /hop0, /hop1, /hop2, /hop3, then the manifest, so the fetch follows exactly four; chain(5)
  // adds the one too many.
  auto chain = [&](int hops) {
    for (int i = 0; i < hops; ++i) {
      const std::string next = i + 1 == hops ? manifestPath : "/hop" + std::to_string(i + 1);
      server_.answer("/hop" + std::to_string(i), CannedAnswer{302, {"Location: " + next}, ""});
    }
    config_.ManifestURL = server_.base() + "/hop0";
  };
  chain(4);
  EXPECT_EQ(checkError(), "(accepted)");
  chain(5);
  EXPECT_EQ(checkError(), moved);

  // Same host and port, so only the change of scheme can be the reason for the refusal.
  server_.answer("/to-http", CannedAnswer{301, {"Location: http://" + server_.hostPort() + manifestPath}, ""});
  config_.ManifestURL = server_.base() + "/to-http";
  EXPECT_EQ(checkError(), moved);
  server_.answer(
      "/to-other",
      CannedAnswer{307, {"Location: https://localhost:" + server_.hostPort().substr(10) + manifestPath}, ""});
  config_.ManifestURL = server_.base() + "/to-other";
  EXPECT_EQ(checkError(), moved);
  // Scheme, host and port all match here; the user name in the address is enough to refuse it.
  server_.answer("/to-user", CannedAnswer{308, {"Location: https://u@" + server_.hostPort() + manifestPath}, ""});
  config_.ManifestURL = server_.base() + "/to-user";
  EXPECT_EQ(checkError(), moved);
}

TEST(PlainFetching, APlainHTTPChainFollowsNoRedirect) {
  TempDir dir{"velk-update-plain"};
  ReleaseServer server{false, dir.path()};
  // The fixture's server speaks TLS, so this test builds its own and names that server's host and
  // port in the build settings. It must also clear them itself at the end.
  setBuildForTesting(BuildSettings{"", "", server.hostPort(), "linux", "amd64"});
  TestSigner signer;
  // The target is on the same host under the same scheme, which an HTTPS chain would be allowed to
  // follow.
  server.answer(manifestPath, CannedAnswer{302, {"Location: " + manifestPath + "x"}, ""});
  Config c;
  c.PublicKey = signer.publicKey();
  c.Kind = "server";
  c.CurrentVersion = "1.0.5";
  c.ManifestURL = server.base() + manifestPath;
  auto r = c.Check(Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "更新服务重定向到未获信任的地址");
  server.answer(manifestPath, CannedAnswer{200, {}, signer.envelope(TestManifest{}.text())});
  r = c.Check(Context());
  ASSERT_TRUE(r && r->has_value()) << (r ? "none" : r.error().message());
  // No field of the manifest was set, so the address is made of the defaults: version 1.0.6 and
  // the suffix for server/linux/amd64.
  EXPECT_EQ((*r)->downloadURL(), server.base() + "/velk2/releases/1.0.6/Velk-1.0.6-linux-server-x64.tar.gz");
  setBuildForTesting(std::nullopt);
}

TEST_F(Fetching, DownloadStagesOnlyTheExactFile) {
  const std::string file(100000, 'r');
  publish(file);
  Available a = offer();

  // The last value, false, leaves the length undeclared, so Download has to count the bytes as
  // they arrive.
  server_.answer(releasePath_, CannedAnswer{200, {}, file, false});
  auto staged = a.Download(Context(), folder_);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(fs::path(*staged).filename(), a.artifact().filename);
  EXPECT_TRUE(fs::path(*staged).parent_path().filename().string().starts_with(".velk-update-"));
  EXPECT_EQ(fs::path(*staged).parent_path().parent_path(), fs::path(folder_));
  struct stat info{};
  ASSERT_EQ(::stat(staged->c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: the owner
  // alone may read the file or enter its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(*staged).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(a.VerifyArtifact(*staged));
  // The manifest's size and digest are those of the file itself, so a compressed transfer would
  // not compare with them.
  EXPECT_NE(server_.requests().back().find("Accept-Encoding: identity"), std::string::npos);
  // Start empty, so that whatever leftovers() finds below comes from a failed download.
  fs::remove_all(folder_);

  // Against the 100,000 bytes of the manifest: 100,001 and 99,999 arrive undeclared, then the
  // right number with other content, then a declared 100,001. The 404 body has the wrong size as
  // well, yet the status is what gets reported.
  struct Case {
    CannedAnswer answer;
    std::string error;
  } cases[] = {
      {{200, {}, file + "x", false}, "更新文件实际大小与清单不符"},
      {{200, {}, file.substr(1), false}, "更新文件实际大小与清单不符"},
      {{200, {}, std::string(file.size(), 's'), false}, "更新文件 SHA-256 与清单不符"},
      {{200, {}, file + "x", true}, "下载响应的大小与更新清单不符"},
      {{404, {}, "gone", true}, "更新文件 HTTP 404"},
  };
  for (const Case& c : cases) {
    server_.answer(releasePath_, c.answer);
    auto r = a.Download(Context(), folder_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    auto left = leftovers();
    // left.front() is evaluated only when the expectation fails, and then the list is not empty.
    EXPECT_TRUE(left.empty()) << c.error << ": " << left.front();
  }
  // Nothing was created before the declared length was refused.
  server_.answer(releasePath_, CannedAnswer{200, {}, file + "x", true});
  // With the folder removed first, the check is stricter than an empty leftovers(): not even the
  // staging root may be created.
  fs::remove_all(folder_);
  EXPECT_FALSE(a.Download(Context(), folder_));
  EXPECT_FALSE(fs::exists(folder_));
  server_.answer(releasePath_, CannedAnswer{200, {}, file, true});
  // The server's answer is good again, so only the relative path can be at fault.
  EXPECT_EQ(a.Download(Context(), "relative/update").error().message(), "更新暂存目录必须是绝对路径");
}

TEST_F(Fetching, DigestsMatchInEitherCase) {
  const std::string file = "case-insensitive digest";
  std::string upper = sha256Hex(file);
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  publish(file, upper);
  Available a = offer();
  server_.answer(releasePath_, CannedAnswer{200, {}, file, true});
  EXPECT_TRUE(a.Download(Context(), folder_));
}

// A reader over a string, in small pieces.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // At most 7 bytes a call make the caller loop: the 20-byte file below comes as 7, 7 and 6.
    // After that n is 0, which marks the end.
    const std::size_t n = std::min({buf.size(), s_.size() - pos_, std::size_t{7}});
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t pos_ = 0;
};

TEST_F(Fetching, OfflineStagingAndLaterChecks) {
  const std::string file = "offline release file";
  publish(file);
  Available a = offer();
  StringReader longer(file + "!");
  EXPECT_EQ(a.StageOfflineReader(longer, folder_).error().message(), "更新文件实际大小与清单不符");
  EXPECT_TRUE(leftovers().empty());

  // A release for Linux is installed by the host's own means.
  StringReader once(file);
  auto kept = a.StageOfflineReader(once, folder_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(a.StartPortableUpdate(*kept, {}).error().message(), "此发行文件应交给对应平台安装");
  fs::remove_all(folder_);

  // A reader is used up by one staging, so each gets its own. Both stagings carry the same file
  // name and can exist together only because each has a folder of its own.
  StringReader r1(file), r2(file);
  auto first = a.StageOfflineReader(r1, folder_);
  auto second = a.StageOfflineReader(r2, folder_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(fs::path(*first).parent_path(), fs::path(*second).parent_path());

  const std::string kind = "更新文件类型或大小与清单不符";
  fs::resize_file(*first, file.size() - 1);
  EXPECT_EQ(a.VerifyArtifact(*first).error().message(), kind);
  fs::remove(*first);
  // The link leads to the intact second copy, so size and content would pass; it is refused for
  // not being a regular file.
  fs::create_symlink(*second, *first);
  EXPECT_EQ(a.VerifyArtifact(*first).error().message(), kind);
  {
    // Same length, so only the digest can tell. The temporary stream is closed at the end of the
    // statement, before the file is verified.
    std::ofstream(*second, std::ios::binary) << std::string(file.size(), 'z');
  }
  EXPECT_EQ(a.VerifyArtifact(*second).error().message(), "更新文件 SHA-256 与清单不符");
  fs::remove(*second);
  EXPECT_FALSE(a.VerifyArtifact(*second));
}

}  // namespace
}  // namespace velk::update
