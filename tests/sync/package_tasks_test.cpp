// The export after capture: a package written, read back and registered as
// the owner's artifact, and nothing left behind when it fails.
#include "sync/package_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "support/temp_dir.h"
#include "sync/package.h"

namespace velk::sync {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;

// Builds a data-only snapshot whose text barely compresses. The fixed, nonzero seed gives the same
// bytes in each run, and the generator state carries over between rows, so long rows do not repeat
// each other. The id, name and kind of the package stay unset, and the export has to supply them.
domain::Snapshot captured(std::size_t rows, std::size_t width) {
  domain::Snapshot s;
  s.engine = domain::Engine::oceanBase;
  s.connectionName = "src";
  s.database = "shop";
  s.createdAt = "2026-12-26T08:00:00Z";
  domain::SnapshotTable t;
  t.name = "orders";
  t.kind = "table";
  t.columns = {{.name = "id", .type = "INT"}, {.name = "note", .type = "TEXT"}};
  t.includeData = true;
  std::vector<domain::Row> list;
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t r = 0; r < rows; ++r) {
    std::string note;
    for (std::size_t i = 0; i < width; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      note.push_back(static_cast<char>('0' + x % 64));
    }
    list.push_back({{"id", json::Value(static_cast<std::int64_t>(r))}, {"note", json::Value(note)}});
  }
  t.rows = domain::RowPage::fromRows(list);
  s.tables.push_back(std::move(t));
  return s;
}

class Export : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can dereference store_
  // without checking it.
  void SetUp() override {
    auto repo = workspace::openRepository((fs::path(dir_.path()) / "data").string());
    ASSERT_TRUE(repo);
    store_ = std::move(*repo);
    request_.kind = workspace::TaskKind::exportPackage;
    request_.syncKind = domain::SyncKind::data;
    request_.name = " 订单/v1 ";
    request_.description = "夜间";
    request_.tables = std::vector<std::string>{"orders"};
  }
  // Counts direct children only. The iterator throws if the folder is missing, so a result of 0
  // means that it exists and is empty.
  std::size_t files() const {
    fs::path folder = fs::path(dir_.path()) / "data" / "files";
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // Declared before store_, so it is destroyed after it and the repository is gone before its
  // directory object.
  TempDir dir_;
  std::unique_ptr<workspace::Repository> store_;
  taskRequest request_;
  job job_{nullptr, "t1", "account:vera", "vera"};
};

TEST_F(Export, TheRequestNeedsTablesAKindAndAName) {
  EXPECT_FALSE(checkExportRequest(request_));
  // Each change works on a fresh copy and breaks one rule. An absent table list and an empty one
  // are both refused, and a name of spaces counts as blank.
  for (auto change : std::vector<std::function<void(taskRequest&)>>{
           [](taskRequest& r) { r.tables.reset(); }, [](taskRequest& r) { r.tables->clear(); },
           [](taskRequest& r) { r.syncKind = Decoded<domain::SyncKind>("all"); },
           [](taskRequest& r) { r.name = "  "; }}) {
    taskRequest r = request_;
    change(r);
    auto err = checkExportRequest(r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "请选择导出对象并填写版本名称。");
  }
}

TEST_F(Export, WritesReadsBackAndRegisters) {
  taskOutcome out = exportCaptured(*store_, job_, request_, captured(3, 10));
  ASSERT_FALSE(out.error) << out.error->message();
  auto result = json::decodeRecord<exportResult>(*out.result);
  ASSERT_TRUE(result);
  // The file name is trimmed and its slash becomes a dash, while the name inside the package keeps
  // the request's text unchanged, spaces included.
  EXPECT_EQ(result->name, "订单-v1.velk");
  EXPECT_EQ(result->rowCount, 3);
  EXPECT_EQ(result->tableCount, 1);
  EXPECT_EQ(findArtifact(*store_, "account:vera", result->artifactId), "订单-v1.velk");
  EXPECT_FALSE(findArtifact(*store_, "local", result->artifactId));

  auto bytes = readFile(artifactPath(*store_, result->artifactId));
  ASSERT_TRUE(bytes);
  StringReader in(*bytes);
  auto back = ReadPackage(in, bytes->size());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->name, " 订单/v1 ");
  EXPECT_EQ(back->description, "夜间");
  EXPECT_EQ(back->packageKind.text(), "data");
  EXPECT_EQ(back->id.size(), 32u);
  EXPECT_NE(back->id, result->artifactId);
}

TEST_F(Export, APackageOver30MiBLeavesNoArtifactAndNoFile) {
  // 7 rows of 6,000,000 characters at 6 bits each need about 31,500,000 bytes, just over the limit
  // of 31,457,280. Unpacked they stay below 64 MiB, so the compressed limit is the one reached.
  taskOutcome out = exportCaptured(*store_, job_, request_, captured(7, 6000000));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "压缩后的版本包超过 30 MiB，请分批导出");
  EXPECT_EQ(files(), 0u);
  // Starts at 1 so that the check fails if the callback never runs.
  std::size_t artifacts = 1;
  store_->read([&](const workspace::Repository::View& v) { artifacts = v.state.artifacts.size(); });
  EXPECT_EQ(artifacts, 0u);

  domain::Snapshot view = captured(1, 1);
  view.tables[0].kind = "view";
  out = exportCaptured(*store_, job_, request_, view);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "版本包类型与文件内容不一致");
  EXPECT_EQ(files(), 0u);
}

}  // namespace
}  // namespace velk::sync
