// Uploads, artifact downloads and the validation of an uploaded package,
// through the front door.
#include "workbench/package_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/codec.h"
#include "base/files.h"
#include "connections_support.h"
#include "http/recorder.h"
#include "http/static_files.h"
#include "sync/package.h"
#include "sync/package_tasks.h"
#include "sync/tasks.h"

namespace velk::workbench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::call;
using testing::problemJSON;

// Holds copies of the recorder's results, because the recorder ends with send().
struct Sent {
  int status = 0;
  std::string body;
  http::Headers headers;
};

// Each request goes through ServeHTTP with a recorder, so routing and header checks run as they do
// for a real client, without a socket. Uploaded files and artifact records live in the fixture's
// data folder and store, which the tests read directly to compare with the answers.
class PackageRoutes : public testing::LocalServerTest {
 protected:
  fs::path files() const { return fs::path(dir_.path()) / "data" / "files"; }

  // Host is set over whatever the caller passed, on this function's own copy of the headers. The
  // target is joined as it stands, so a test decides the exact escaping, as with a.velk%5Cb.
  Sent send(std::string method, const std::string& target, std::string body, http::Headers headers = {}) {
    headers.set("Host", "127.0.0.1:4280");
    auto r = http::Request::make(std::move(method), "/api/v1/" + target, headers, std::move(body));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // Sent does not allow. The same holds for uploaded() and validate().
    EXPECT_TRUE(r);
    r->setRemoteAddr("127.0.0.1:50123");
    http::ResponseRecorder w;
    server_->ServeHTTP(*r, w);
    return {w.status(), w.body(), w.sentHeaders()};
  }
  // Gives the upload id, which is also the name of the file under files() and the artifact id for
  // downloads. An answer without an id gives an empty string.
  std::string uploaded(const std::string& name, std::string body) {
    Sent s = send("POST", "uploads?name=" + name, std::move(body));
    EXPECT_EQ(s.status, 201) << s.body;
    auto v = json::parse(s.body);
    return v && v->find("uploadId") ? v->find("uploadId")->asString() : "";
  }
  // Counts the direct entries of the folder, whatever their names, so a partly written file left
  // behind by a refused upload would show up as well.
  std::size_t fileCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(files()), fs::directory_iterator()));
  }
  Answer finished(const std::string& id) { return testing::finishedTask(*server_, id, 5s); }
  // Posting the task only has to be accepted with 202; a bad package shows up later, in the
  // finished task's status and message. The body is joined without escaping, so the arguments must
  // not contain quotes or backslashes.
  Answer validate(const std::string& uploadId, const std::string& syncKind, const std::string& requestId) {
    Answer accepted = call(*server_, "POST", "tasks",
                           "{\"requestId\":\"" + requestId + "\",\"kind\":\"validate_package\",\"uploadId\":\"" +
                               uploadId + "\",\"syncKind\":\"" + syncKind + "\"}");
    EXPECT_EQ(accepted.status, 202) << accepted.body;
    return finished(accepted.text("id"));
  }
};

TEST_F(PackageRoutes, UploadsUpTo30MiBAndNotAByteMore) {
  // A body of exactly the limit is accepted.
  const std::string id = uploaded("backup.VELK2", std::string(sync::maxPackageBytes, 'p'));
  EXPECT_EQ(fs::file_size(files() / id), sync::maxPackageBytes);
  // Masking with perms::all leaves the permission bits to compare: read and write for the owner
  // and nothing for group or others.
  EXPECT_EQ((fs::status(files() / id).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // The registered name differs from the one sent: backup.VELK2 becomes backup.velk.
  EXPECT_EQ(sync::findArtifact(store(), "local", id), "backup.velk");
  // Starts as true so that the check fails if the read callback does not run.
  bool marked = true;
  store().read([&](const workspace::Repository::View& v) { marked = v.activeUploads.contains(id); });
  EXPECT_FALSE(marked) << "the upload mark ends with the request";

  // One byte over the limit with no Content-Length set by the test: the excess is found while the
  // body is copied, hence UPLOAD_INCOMPLETE and not PACKAGE_LIMIT.
  Sent over = send("POST", "uploads?name=b.velk", std::string(sync::maxPackageBytes + 1, 'p'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, problemJSON("UPLOAD_INCOMPLETE", "文件上传中断或超过大小限制。"));
  EXPECT_EQ(fileCount(), 1u) << "the refused upload leaves no file";

  http::Headers declared;
  // 31457281 is 30 * 1024 * 1024 + 1. The body is empty, so the refusal can come only from the
  // declared length.
  declared.set("Content-Length", "31457281");
  Sent limit = send("POST", "uploads?name=b.velk", "", declared);
  EXPECT_EQ(limit.status, 413);
  EXPECT_EQ(limit.body, problemJSON("PACKAGE_LIMIT", "压缩后的版本包超过 30 MiB。"));
  EXPECT_EQ(fileCount(), 1u);
}

// Records the read deadlines an upload sets.
class DeadlineRecorder : public http::ResponseRecorder {
 public:
  void setReadDeadline(std::optional<SteadyClock::time_point> d) override { deadlines.push_back(d); }
  std::vector<std::optional<SteadyClock::time_point>> deadlines;
};

// Gives a few bytes, then fails as a peer that broke off.
class BrokenBody : public http::BodySource {
 public:
  // Three reads give one byte each and the fourth fails, so the upload breaks after some data has
  // already been taken.
  Result<std::size_t> read(std::span<char> buf) override {
    if (reads_++ < 3) {
      buf[0] = 'p';
      return 1;
    }
    return fail("connection reset");
  }

 private:
  int reads_ = 0;
};

TEST_F(PackageRoutes, AnUploadMovesItsDeadlineAndABrokenOneLeavesNoFile) {
  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  // Built by hand instead of through send(), which takes the body as a string and uses a plain
  // recorder.
  auto r = http::Request::make("POST", "/api/v1/uploads?name=a.velk", headers);
  ASSERT_TRUE(r);
  r->setRemoteAddr("127.0.0.1:50123");
  r->setBody(http::Body(std::make_unique<BrokenBody>()));
  const auto began = SteadyClock::now();
  DeadlineRecorder w;
  server_->ServeHTTP(*r, w);
  // A broken connection gets the same status and problem as a body over the limit.
  EXPECT_EQ(w.status(), 413);
  EXPECT_EQ(w.body(), problemJSON("UPLOAD_INCOMPLETE", "文件上传中断或超过大小限制。"));
  EXPECT_EQ(fileCount(), 0u);
  // One refresh before the copy and one before each of the four reads, then cleared.
  ASSERT_EQ(w.deadlines.size(), 6u);
  // The loop stops before the last entry, which is the cleared deadline and holds no time.
  for (std::size_t i = 0; i + 1 < w.deadlines.size(); ++i) {
    ASSERT_TRUE(w.deadlines[i]);
    // Both bounds allow for running time: the lower one leaves a second below 30 s from the start,
    // the upper one is taken after the request, when the clock can only have moved on.
    EXPECT_GE(*w.deadlines[i], began + 29s);
    EXPECT_LE(*w.deadlines[i], SteadyClock::now() + 30s);
  }
  EXPECT_FALSE(w.deadlines.back()) << "cleared when the request ends";
}

TEST_F(PackageRoutes, UploadNames) {
  // The suffix is accepted in mixed case and the name is kept as sent.
  EXPECT_EQ(sync::findArtifact(store(), "local", uploaded("x.Velk", "z")), "x.Velk");
  // A slash, an escaped backslash (%5C), another suffix, no name at all, and 246 + 5 = 251 bytes,
  // one more than the longest name accepted below.
  for (const std::string& name : {std::string("a.velk/b"), std::string("a.velk%5Cb"), std::string("archive.zip"),
                                  std::string(""), std::string(246, 'n') + ".velk"}) {
    Sent s = send("POST", "uploads?name=" + name, "z");
    EXPECT_EQ(s.status, 400) << name;
    EXPECT_EQ(s.body, problemJSON("INVALID_PACKAGE", "请选择 Velk 版本包（.velk）。")) << name;
  }
  EXPECT_EQ(send("POST", "uploads?name=" + std::string(245, 'n') + ".velk", "z").status, 201) << "250 bytes";
  // Only x.Velk and the 250-byte name left a file; the five refused names left none.
  EXPECT_EQ(fileCount(), 2u);
}

TEST_F(PackageRoutes, DownloadsTheOwnersArtifactWithRangesAndDates) {
  const std::string id = uploaded("订单 1.velk", "0123456789");
  Sent whole = send("GET", "artifacts/" + id, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers.get("Content-Type"), "application/octet-stream");
  // A name outside ASCII takes the extended form: its UTF-8 bytes are percent-encoded and the
  // space becomes %20.
  EXPECT_EQ(whole.headers.get("Content-Disposition"), "attachment; filename*=utf-8''%E8%AE%A2%E5%8D%95%201.velk");
  const std::string modified(whole.headers.get("Last-Modified"));
  EXPECT_FALSE(modified.empty());

  http::Headers range;
  // Both ends of a byte range are inclusive, so 2-4 gives three of the ten bytes.
  range.set("Range", "bytes=2-4");
  Sent part = send("GET", "artifacts/" + id, "", range);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(part.headers.get("Content-Range"), "bytes 2-4/10");
  // A start at 20 lies past the ten bytes, so no part can be given.
  range.set("Range", "bytes=20-");
  EXPECT_EQ(send("GET", "artifacts/" + id, "", range).status, 416);

  http::Headers since;
  // The server's own date is sent back unchanged, so the file counts as not modified since then.
  since.set("If-Modified-Since", modified);
  EXPECT_EQ(send("GET", "artifacts/" + id, "", since).status, 304);
  http::Headers unmodified;
  // The file was written long after this date, so the precondition fails.
  unmodified.set("If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(send("GET", "artifacts/" + id, "", unmodified).status, 412);

  // An artifact of another owner gets the same problem as an unknown id, so the answer does not
  // tell that it exists.
  ASSERT_TRUE(sync::addArtifact(store(), "account:vera", "0123456789abcdef0123456789abcdef", "v.velk"));
  EXPECT_EQ(send("GET", "artifacts/0123456789abcdef0123456789abcdef", "").body,
            problemJSON("ARTIFACT_MISSING", "找不到文件。"));
  EXPECT_EQ(send("GET", "artifacts/" + id.substr(1), "").body, problemJSON("ARTIFACT_MISSING", "找不到文件。"));
  // Only the file goes and its record stays, which gives the same code with a different message
  // from that of an unknown id.
  fs::remove(files() / id);
  Sent gone = send("GET", "artifacts/" + id, "");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, problemJSON("ARTIFACT_MISSING", "文件已过期或不可访问。"));
}

// The form depends on the characters: a plain token stands bare, a space or quote leads to a
// quoted string with backslash escapes, and text outside ASCII leads to the extended form, in
// which ', * and % are escaped too.
TEST(PackageDisposition, NameForms) {
  EXPECT_EQ(attachmentDisposition("v1.0.velk"), "attachment; filename=v1.0.velk");
  EXPECT_EQ(attachmentDisposition("my \"best\".velk"), "attachment; filename=\"my \\\"best\\\".velk\"");
  EXPECT_EQ(attachmentDisposition("版本's*%.velk"), "attachment; filename*=utf-8''%E7%89%88%E6%9C%AC%27s%2A%25.velk");
}

// Two tables with opposite content: orders carries structure without rows, lines carries two rows
// without structure. The tests rely on this order, as they index lines as table 1 and drop it with
// pop_back().
domain::Snapshot structureSnapshot() {
  domain::Snapshot s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.name = "v1";
  s.engine = domain::Engine::kingbaseES;
  s.connectionName = "src";
  s.database = "db";
  s.schema = "public";
  s.createdAt = "2026-12-26T08:00:00Z";
  domain::SnapshotTable t;
  t.name = "orders";
  t.kind = "table";
  t.columns = {{.name = "id", .type = "INT"}};
  t.includeStructure = true;
  s.tables.push_back(t);
  // The same table object is reused, so lines keeps the kind and the id column set for orders.
  t.name = "lines";
  t.includeStructure = false;
  t.includeData = true;
  t.rows = domain::RowPage::fromRows({{{"id", json::Value(7)}}, {{"id", json::Value(8)}}});
  t.rowCount = 2;
  s.tables.push_back(t);
  return s;
}

TEST_F(PackageRoutes, ValidatingAnUploadMakesAnOfflineSnapshot) {
  sync::StringSink package;
  ASSERT_TRUE(sync::WritePackage(package, structureSnapshot()));
  const std::string id = uploaded("v1.velk", package.bytes_);

  // The package passes as a data package because lines includes data.
  Answer done = validate(id, "data", "request-0001");
  ASSERT_EQ(done.text("status"), "succeeded") << done.body;
  const json::Value* result = done.json.find("result");
  ASSERT_NE(result, nullptr);
  const std::string snapshotId = result->find("snapshotId")->asString();
  // The answer leaves the rows out but keeps their count; the rows themselves are checked in the
  // saved file below.
  EXPECT_EQ(json::encode(*result->find("snapshot")->find("tables")->items()[1].find("rows")), "[]");
  EXPECT_EQ(result->find("snapshot")->find("tables")->items()[1].find("rowCount")->toInt64(), 2);

  // Reads the snapshot from disk, to show that the task stored the owner and both rows and did not
  // merely report them.
  auto saved = readFile(sync::snapshotPath(store(), snapshotId));
  ASSERT_TRUE(saved);
  auto file = json::decodeRecord<sync::savedSnapshot>(*saved);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->owner, "local");
  EXPECT_EQ(file->snapshot.tables[1].rows->size(), 2u);

  // Each validation gives a new snapshot; a file of another kind or none is refused.
  Answer again = validate(id, "", "request-0002");
  EXPECT_EQ(again.text("status"), "succeeded");
  EXPECT_NE(again.json.find("result")->find("snapshotId")->asString(), snapshotId);
  domain::Snapshot structure = structureSnapshot();
  // Without lines no table includes data, so asking for a data package must fail.
  structure.tables.pop_back();
  sync::StringSink only;
  ASSERT_TRUE(sync::WritePackage(only, structure));
  Answer kind = validate(uploaded("s.velk", only.bytes_), "data", "request-0003");
  EXPECT_EQ(kind.text("status"), "failed");
  EXPECT_EQ(kind.text("message"), "版本包类型与当前同步任务不一致。");
  Answer broken = validate(uploaded("x.velk", "not a zip"), "", "request-0004");
  EXPECT_EQ(broken.text("message"), "无法读取 Velk 版本包");
  // The id is well formed but was never uploaded. The task is still accepted, and the miss is
  // reported as its failure message.
  Answer missing = validate("0123456789abcdef0123456789abcdef", "", "request-0005");
  EXPECT_EQ(missing.text("message"), "找不到已上传的版本包。");
}

// A manifest that names neither the catalogue nor its digest, beside one
// data file: refused with the missing entry, and the server goes on.
TEST_F(PackageRoutes, APackageWithoutItsCatalogueIsRefused) {
  const std::string rows = "{\"id\":1}\n";
  sync::manifestJSON manifest;
  manifest.format = "velk";
  manifest.formatVersion = 1;
  // The digest matches the rows, so the data file gives no cause for refusal and the missing
  // schema.json is what gets reported.
  manifest.files["data/1.ndjson"] = sha256Hex(rows);
  sync::StringSink package;
  sync::ZipWriter zip(package);
  ASSERT_TRUE(zip.begin("data/1.ndjson"));
  ASSERT_TRUE(zip.write(rows));
  ASSERT_TRUE(zip.begin("manifest.json"));
  ASSERT_TRUE(zip.write(json::encodeRecord(manifest)));
  ASSERT_TRUE(zip.close());

  Answer broken = validate(uploaded("x.velk", package.bytes_), "", "request-0001");
  EXPECT_EQ(broken.text("status"), "failed");
  EXPECT_EQ(broken.text("message"), "版本包缺少条目 schema.json");

  sync::StringSink good;
  ASSERT_TRUE(sync::WritePackage(good, structureSnapshot()));
  EXPECT_EQ(validate(uploaded("v1.velk", good.bytes_), "", "request-0002").text("status"), "succeeded");
}

}  // namespace
}  // namespace velk::workbench
