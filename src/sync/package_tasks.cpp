#include "sync/package_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/codec.h"
#include "base/files.h"
#include "base/ids.h"
#include "sync/package.h"

namespace velk::sync {

namespace {

bool hexIdentifier(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (hexDigitValue(c) < 0) return false;
  }
  return true;
}

bool supportsKind(const domain::Snapshot& s, std::string_view kind) {
  for (const domain::SnapshotTable& t : s.tables) {
    if ((kind == "structure" && t.includeStructure) || (kind == "data" && t.includeData)) return true;
  }
  return false;
}

// Closes the descriptor when it goes.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string artifactPath(const workspace::Repository& store, std::string_view id) {
  return store.dir() + "/files/" + std::string(id);
}

std::string snapshotPath(const workspace::Repository& store, std::string_view id) {
  return store.dir() + "/snapshots/" + std::string(id) + ".json";
}

Status addArtifact(workspace::Repository& store, const std::string& owner, const std::string& id,
                   const std::string& name) {
  return store.saveArtifact(id, workspace::artifactRecord{name, owner});
}

std::optional<std::string> findArtifact(workspace::Repository& store, std::string_view owner, std::string_view id) {
  if (!hexIdentifier(id)) return std::nullopt;
  std::optional<std::string> name;
  store.read([&](const workspace::Repository::View& v) {
    auto it = v.state.artifacts.find(std::string(id));
    if (it != v.state.artifacts.end() && it->second.owner == owner) name = it->second.name;
  });
  return name;
}

taskOutcome validatePackage(const Context&, const job& j, const taskRequest& request) {
  workspace::Repository& store = j.service->store();
  if (!findArtifact(store, j.owner, request.uploadId)) return failedOutcome(Error("找不到已上传的版本包。"));
  FileHandle file{::open(artifactPath(store, request.uploadId).c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return failedOutcome(Error("无法读取已上传的版本包。"));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failedOutcome(Error("读取已上传的版本包大小失败。"));
  j.progress("校验版本包", "", 0, 1);
  FileReader reader(file.fd);
  auto snapshot = ReadPackage(reader, static_cast<std::uint64_t>(info.st_size));
  if (!snapshot) return failedOutcome(std::move(snapshot.error()));
  if (!request.syncKind.empty() && !supportsKind(*snapshot, request.syncKind)) {
    return failedOutcome(Error("版本包类型与当前同步任务不一致。"));
  }
  const std::string id = newID();
  savedSnapshot saved{j.owner, std::move(*snapshot)};
  if (Status st = writeJSONFile(snapshotPath(store, id), json::encodeRecord(saved)); !st) {
    return failedOutcome(st.error().wrap("保存离线快照失败"));
  }
  j.progress("版本包已校验", "", 1, 1);
  validationResult result{std::move(saved.snapshot), id};
  for (domain::SnapshotTable& t : result.snapshot.tables) {
    t.rowCount = t.rows ? static_cast<std::int64_t>(t.rows->size()) : 0;
    t.rows = domain::RowPage();
  }
  return resultOutcome(result);
}

}  // namespace velk::sync
