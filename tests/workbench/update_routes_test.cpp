// The update routes of the "server" edition through the front door: the
// status with and without a check, the drain, the offline import, the
// download of a staged release and the refused install; and the drain path
// of another edition.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "connections_support.h"
#include "support/release_server.h"
#include "update/build.h"
#include "update_support.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::call;
using testing::problemJSON;
using velk::testing::CannedAnswer;
using velk::testing::ReleaseServer;
using velk::testing::TempDir;
using velk::testing::TestManifest;
using velk::testing::TestSigner;

// The release server answers under this path and start() appends it to the server's ManifestURL,
// so a canned answer set here is what an online check fetches.
const std::string channelPath = "/velk2/channels/stable.json";
// manifest() derives both the hash and the size from this text, so it can change without breaking
// the signature tests. The range test does depend on its length of 25 bytes and on "release"
// standing at bytes 4 to 10.
const std::string releaseFile = "the release file of 1.0.6";

// Gives a test its own data folder, release server, signing key and running server. The build
// settings are the one thing shared by the whole process, so they are set before the server starts
// and cleared again in TearDown.
class UpdateRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    update::setBuildForTesting(update::BuildSettings{"", "", releases_.hostPort(), "linux", "amd64"});
    server_ = start("server", signer_.publicKeyHex());
  }
  void TearDown() override { update::setBuildForTesting(std::nullopt); }

  // Starts one more server beside server_. The folder name joins the kind and the first two
  // characters of the key, so a keyed and a keyless server of one kind do not share a workspace.
  // An empty key is fine, since substr(0, 2) of it is empty.
  std::unique_ptr<Server> start(std::string kind, std::string key) {
    // The folder name has to be built first, because the next two lines move kind and key away.
    Options o = testing::serverOptions(dir_ / ("data-" + kind + key.substr(0, 2)));
    o.Kind = std::move(kind);
    o.UpdatePublicKey = std::move(key);
    o.ManifestURL = releases_.base() + channelPath;
    return testing::startServer(std::move(o));
  }

  // A manifest that fits releaseFile and is newer than the running 1.0.5. Tests vary only the
  // version or the sequence, so a refusal comes from that one value.
  TestManifest manifest(std::string version = "1.0.6", std::string sequence = "7") {
    TestManifest m;
    m.version = version;
    m.sequence = sequence;
    m.artifacts[0].sha256 = sha256Hex(releaseFile);
    m.artifacts[0].size = std::to_string(releaseFile.size());
    return m;
  }

  // Posts the manifest and the file as a two-part form straight into ServeHTTP. The file name is
  // sent behind a Windows folder path with escaped backslashes, yet the import answers with the
  // bare name, so only the last part of the path may count. secondName renames the file's form
  // field.
  Answer upload(const std::string& manifestText, const std::string& file, const std::string& fileName,
                const std::string& secondName = "artifact") {
    // The boundary must not occur in the manifest or in the file, or the form would be split
    // there.
    const std::string b = "XyZbOuNdArY";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"manifest\"; filename=\"m.json\"\r\n\r\n" +
                       manifestText + "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + secondName +
                       "\"; filename=\"C:\\\\downloads\\\\" + fileName +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + b + "--\r\n";
    http::Headers headers;
    headers.set("Host", "127.0.0.1:4280");
    headers.set("Content-Type", "multipart/form-data; boundary=" + b);
    auto r = http::Request::make("POST", "/api/v1/updates/offline", headers, std::move(body));
    r->setRemoteAddr("127.0.0.1:50123");
    http::ResponseRecorder w;
    server_->ServeHTTP(*r, w);
    Answer a{w.status(), w.body(), {}};
    // A body that does not parse leaves json empty, while status and body can still be compared.
    if (auto v = json::parse(w.body())) a.json = std::move(*v);
    return a;
  }

  // Reads the sequence the workspace remembers. The view is handed to a callback, so the number
  // leaves it through a captured local.
  std::uint64_t storedSequence() {
    std::uint64_t out = 0;
    server_->workspaceStore().read([&](const workspace::Repository::View& v) { out = v.state.updateSequence; });
    return out;
  }

  // The order matters: releases_ is built from the path of dir_, and on destruction the server
  // goes first and the folder last.
  TempDir dir_;
  ReleaseServer releases_{false, dir_.path()};
  TestSigner signer_;
  std::unique_ptr<Server> server_;
};

// Even with check=1 a keyless server answers 200 and reports itself as not configured and not
// online. The offline import is refused for the same reason before any form is looked at.
TEST_F(UpdateRoutes, StatusWithoutAKeyIsNotConfigured) {
  auto plain = start("server", "");
  Answer a = call(*plain, "GET", "updates?check=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            "{\"configured\":false,\"online\":false,\"canInstall\":false,\"serverMaintenance\":true,"
            "\"currentVersion\":\"1.0.5\"}\n");
  EXPECT_EQ(call(*plain, "POST", "updates/offline").body,
            problemJSON("UPDATE_NOT_CONFIGURED", "当前构建未配置发行公钥。"));
}

// The three offers build on each other: the first stores sequence 7, and the last is refused only
// because 7 is already stored.
TEST_F(UpdateRoutes, ACheckReportsTheOfferAndRaisesTheSequence) {
  Answer a = call(*server_, "GET", "updates");
  EXPECT_EQ(a.body,
            "{\"configured\":true,\"online\":true,\"canInstall\":false,\"serverMaintenance\":true,"
            "\"currentVersion\":\"1.0.5\"}\n");
  // Version 1.0.6 is above the running 1.0.5, so it is offered and its sequence is stored.
  releases_.answer(channelPath, CannedAnswer{200, {}, signer_.envelope(manifest().text())});
  a = call(*server_, "GET", "updates?check=1");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value* available = a.json.find("available");
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(json::encode(*available->find("version")), "\"1.0.6\"");
  EXPECT_EQ(json::encode(*available->find("sequence")), "7");
  EXPECT_EQ(storedSequence(), 7u);

  // The running version offered again is no update. Its sequence 9 is above 7 but must not be
  // stored, as no newer release came with it.
  releases_.answer(channelPath, CannedAnswer{200, {}, signer_.envelope(manifest("1.0.5", "9").text())});
  a = call(*server_, "GET", "updates?check=1");
  EXPECT_NE(a.body.find("\"available\":null"), std::string::npos) << a.body;
  EXPECT_EQ(storedSequence(), 7u);

  // A newer version with sequence 6 lies below the stored 7. It counts as a failed check, not as
  // "no update", so an older manifest cannot be replayed.
  releases_.answer(channelPath, CannedAnswer{200, {}, signer_.envelope(manifest("1.0.6", "6").text())});
  a = call(*server_, "GET", "updates?check=1");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, problemJSON("UPDATE_CHECK_FAILED", "检查更新失败。请检查网络或使用离线发行文件。"));
}

// POST starts the drain, GET reports it and DELETE ends it, all with the same body. ready needs
// both an active drain and no unfinished task.
TEST_F(UpdateRoutes, DrainCountsUnfinishedTasks) {
  Answer a = call(*server_, "POST", "updates/drain");
  EXPECT_EQ(a.body, "{\"draining\":true,\"ready\":true,\"active\":0,\"verificationRequired\":0}\n");
  // The task is put straight into the store with no worker behind it, so it stays running for the
  // rest of the test.
  workspace::storedTask running;
  running.id = newID();
  running.status = workspace::TaskStatus::running;
  running.owner = "local";
  ASSERT_TRUE(server_->workspaceStore().recordTask(running.id, running));
  // A task awaiting verification has its own counter: active stays at 1 and verificationRequired
  // becomes 1.
  workspace::storedTask waiting = running;
  waiting.id = newID();
  waiting.status = workspace::TaskStatus::verificationRequired;
  ASSERT_TRUE(server_->workspaceStore().recordTask(waiting.id, waiting));
  a = call(*server_, "GET", "updates/drain");
  EXPECT_EQ(a.body, "{\"draining\":true,\"ready\":false,\"active\":1,\"verificationRequired\":1}\n");
  // Ending the drain leaves the counts alone but turns ready off.
  a = call(*server_, "DELETE", "updates/drain");
  EXPECT_EQ(a.body, "{\"draining\":false,\"ready\":false,\"active\":1,\"verificationRequired\":1}\n");
  EXPECT_FALSE(server_->workspaceStore().draining());

  // This request is built by hand because the test reads the Allow header from the recorder.
  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  auto r = http::Request::make("PUT", "/api/v1/updates/drain", headers);
  r->setRemoteAddr("127.0.0.1:50123");
  http::ResponseRecorder w;
  server_->ServeHTTP(*r, w);
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.sentHeaders().get("Allow"), "GET, POST, DELETE");
  EXPECT_EQ(w.body(), problemJSON("METHOD_NOT_ALLOWED", "不支持此更新维护操作。"));
}

// Follows one stage from import through download to the refused install, and then until a later
// import replaces it.
TEST_F(UpdateRoutes, OfflineImportDownloadAndTheRefusedInstall) {
  const TestManifest m = manifest();
  const std::string name = m.filenameOf(m.artifacts[0]);
  const std::string envelope = signer_.envelope(m.text());
  Answer staged = upload(envelope, releaseFile, name);
  ASSERT_EQ(staged.status, 201) << staged.body;
  // The stage id is not known beforehand, so it is taken from the answer and put into the expected
  // text.
  const std::string id = staged.text("stageId");
  EXPECT_EQ(staged.body,
            "{\"stageId\":\"" + id + "\",\"version\":\"1.0.6\",\"filename\":\"" + name + "\",\"canInstall\":false}\n");
  // An offline import raises the stored sequence just as an online check does.
  EXPECT_EQ(storedSequence(), 7u);

  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  auto r = http::Request::make("GET", "/api/v1/updates/download/" + id, headers);
  r->setRemoteAddr("127.0.0.1:50123");
  http::ResponseRecorder w;
  server_->ServeHTTP(*r, w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), releaseFile);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(w.sentHeaders().get("Content-Disposition"), "attachment; filename=" + name);
  // Both ends of a byte range are included: 4-10 is 10 - 4 + 1 = 7 bytes, hence substr(4, 7), and
  // the header reads "bytes 4-10/25".
  auto ranged = http::Request::make("GET", "/api/v1/updates/download/" + id, [] {
    http::Headers h;
    h.set("Host", "127.0.0.1:4280");
    h.set("Range", "bytes=4-10");
    return h;
  }());
  ranged->setRemoteAddr("127.0.0.1:50123");
  http::ResponseRecorder part;
  server_->ServeHTTP(*ranged, part);
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), releaseFile.substr(4, 7));
  EXPECT_EQ(part.sentHeaders().get("Content-Range"), "bytes 4-10/" + std::to_string(releaseFile.size()));

  // A known stage is refused because of the edition, an unknown one as missing, so the stage has
  // to be looked up before the edition is judged.
  EXPECT_EQ(call(*server_, "POST", "updates/install/" + id).body,
            problemJSON("SYSTEM_INSTALL_REQUIRED", "请在安装主机上使用相应发行文件更新。"));
  const std::string missing = problemJSON("UPDATE_MISSING", "已校验的更新文件不可用，请重新获取。");
  EXPECT_EQ(call(*server_, "POST", "updates/install/" + newID()).body, missing);
  EXPECT_EQ(call(*server_, "GET", "updates/download/" + newID()).body, missing);
  // An unknown action and a download without an id are both unknown routes, not missing files.
  EXPECT_EQ(call(*server_, "GET", "updates/other/" + id).body, problemJSON("NOT_FOUND", "找不到更新接口。"));
  EXPECT_EQ(call(*server_, "GET", "updates/download").body, problemJSON("NOT_FOUND", "找不到更新接口。"));

  // A later, higher sequence outdates the stage.
  Answer later = upload(signer_.envelope(manifest("1.0.7", "8").text()), releaseFile, "x");
  // Signature, version, sequence and content all fit; the file name "x" is what does not match the
  // manifest.
  EXPECT_EQ(later.status, 400);
  // The same version is accepted again under the higher sequence 8, after which the stage imported
  // under 7 can no longer be downloaded.
  TestManifest m8 = manifest("1.0.6", "8");
  ASSERT_EQ(upload(signer_.envelope(m8.text()), releaseFile, name).status, 201);
  EXPECT_EQ(call(*server_, "GET", "updates/download/" + id).body, missing);
}

// Each upload departs from a valid import in one respect, so the error code and the message point
// at that check.
TEST_F(UpdateRoutes, OfflineImportRefusals) {
  const TestManifest m = manifest();
  const std::string name = m.filenameOf(m.artifacts[0]);
  const std::string envelope = signer_.envelope(m.text());
  const std::string wrongFile = "请选择清单中适用于当前平台的完整发行文件。";
  EXPECT_EQ(upload(envelope, releaseFile, name, "file").body, problemJSON("UPDATE_FORMAT", wrongFile));
  EXPECT_EQ(upload(envelope, releaseFile, name + ".zip").body, problemJSON("UPDATE_FORMAT", wrongFile));
  // Correctly signed, but 1.0.5 is equal to the running version and not above it.
  EXPECT_EQ(upload(signer_.envelope(manifest("1.0.5").text()), releaseFile, name).body,
            problemJSON("UPDATE_UNTRUSTED", "无法验证清单签名、发行序号或平台，或者该版本不高于当前版本。"));
  // One extra byte makes the file 26 bytes instead of 25 and changes its hash too.
  EXPECT_EQ(upload(envelope, releaseFile + "!", name).body,
            problemJSON("UPDATE_UNTRUSTED", "离线更新文件的大小或 SHA-256 与清单不符。"));
  // 262145 is 256 KiB plus one byte. Unreadable and oversized manifests share this message.
  EXPECT_EQ(upload(std::string(262145, ' '), releaseFile, name).body,
            problemJSON("UPDATE_FORMAT", "更新清单无法读取或超出大小限制。"));
  EXPECT_EQ(call(*server_, "POST", "updates/offline", "{}").body,
            problemJSON("UPDATE_FORMAT", "请选择签名清单和对应发行文件。"));
  // Nothing of the refused files stayed behind.
  std::error_code ec;
  // Rebuilds the folder name that start() chose. The slash binds tighter than the plus, so the key
  // characters extend the folder name. If the folder does not exist, ec takes the error and the
  // loop has nothing to visit.
  for (const auto& e : std::filesystem::recursive_directory_iterator(
           dir_ / "data-server" + signer_.publicKeyHex().substr(0, 2) + "/update", ec)) {
    ADD_FAILURE() << e.path();
  }
}

// The task fetches two things, the manifest from the channel and the file from the path the
// manifest gives, so both need a canned answer. The POST only accepts the task with 202; the
// outcome is read once it has finished.
TEST_F(UpdateRoutes, TheDownloadTaskStagesTheRelease) {
  const TestManifest m = manifest();
  releases_.answer(channelPath, CannedAnswer{200, {}, signer_.envelope(m.text())});
  releases_.answer("/" + m.pathOf(m.artifacts[0]), CannedAnswer{200, {}, releaseFile});
  Answer accepted = call(*server_, "POST", "tasks", "{\"requestId\":\"request-0001\",\"kind\":\"download_update\"}");
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  Answer a = testing::finishedTask(*server_, accepted.text("id"), 10s);
  ASSERT_EQ(a.text("status"), "succeeded") << a.body;
  const json::Value* result = a.json.find("result");
  ASSERT_NE(result, nullptr) << a.body;
  EXPECT_NE(json::encode(*result).find("\"version\":\"1.0.6\""), std::string::npos) << a.body;
}

// The manifest is validly signed, so the task is accepted and fails only later, on the version.
TEST_F(UpdateRoutes, ADownloadTaskWithoutANewerReleaseFails) {
  releases_.answer(channelPath, CannedAnswer{200, {}, signer_.envelope(manifest("1.0.5").text())});
  Answer accepted = call(*server_, "POST", "tasks", "{\"requestId\":\"request-0002\",\"kind\":\"download_update\"}");
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  Answer a = testing::finishedTask(*server_, accepted.text("id"), 10s);
  EXPECT_EQ(a.text("status"), "failed");
  EXPECT_EQ(a.text("message"), "当前版本已是最新。");
}

// Needs an edition that can install by itself, so the build, the server and the manifest's
// artifact are all switched to the Windows variant.
TEST_F(UpdateRoutes, AnInstallWaitsForTasksAndForAnotherInstall) {
  // Has to precede start(), as in SetUp; TearDown clears this override as well.
  update::setBuildForTesting(update::BuildSettings{"", "", releases_.hostPort(), "windows", "amd64"});
  server_ = start("win7-browser", signer_.publicKeyHex());
  TestManifest m = manifest();
  m.artifacts[0].kind = "win7";
  m.artifacts[0].os = "windows";
  Answer staged = upload(signer_.envelope(m.text()), releaseFile, m.filenameOf(m.artifacts[0]));
  ASSERT_EQ(staged.status, 201) << staged.body;
  EXPECT_EQ(staged.json.find("canInstall")->asBool(), true);
  const std::string install = "updates/install/" + staged.text("stageId");

  // Each of the three unfinished states must block the install on its own.
  for (std::string status : {"queued", "running", "verification_required"}) {
    workspace::storedTask task;
    task.id = newID();
    task.status = Decoded<workspace::TaskStatus>(status);
    task.owner = "local";
    ASSERT_TRUE(server_->workspaceStore().recordTask(task.id, task));
    EXPECT_EQ(call(*server_, "POST", install).body,
              problemJSON("TASK_RUNNING", "请在所有任务结束并核验完成后安装更新。"))
        << status;
    // Ending the task leaves the next status as the only blocker, and after the loop no task can
    // hide the maintenance refusal.
    task.status = workspace::TaskStatus::failed;
    ASSERT_TRUE(server_->workspaceStore().recordTask(task.id, task));
  }
  server_->workspaceStore().setMaintenance(true);
  EXPECT_EQ(call(*server_, "POST", install).body, problemJSON("MAINTENANCE", "已有更新正在处理，请重新检查更新。"));
  // None of the refused installs may have begun to shut the server down.
  EXPECT_FALSE(server_->Closed().done());
}

// The missing key is reported before the route is looked up, so the same request gives two
// different errors. The two servers differ only in their key.
TEST_F(UpdateRoutes, AnotherEditionHasNoDrainRoute) {
  auto portable = start("win7-browser", "");
  EXPECT_EQ(call(*portable, "POST", "updates/drain").body,
            problemJSON("UPDATE_NOT_CONFIGURED", "当前构建未配置发行公钥。"));
  auto keyed = start("win7-browser", signer_.publicKeyHex());
  EXPECT_EQ(call(*keyed, "POST", "updates/drain").body, problemJSON("NOT_FOUND", "找不到更新接口。"));
  EXPECT_NE(call(*keyed, "GET", "updates").body.find("\"canInstall\":true,\"serverMaintenance\":false"),
            std::string::npos);
}

}  // namespace
}  // namespace velk::workbench
