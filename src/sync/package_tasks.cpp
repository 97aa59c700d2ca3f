/*
 * Takes package files into the data directory and out of it. Validation looks up an uploaded
 * artifact for its owner, parses the archive, saves the whole snapshot under a new id and answers
 * with the same snapshot stripped of rows. Export checks the request, captures the source, writes
 * the archive to a new file, reads it back through the same descriptor and registers it last, so
 * findArtifact cannot return a half-written one. The upload id becomes part of a path only after
 * findArtifact has accepted it.
 */
#include "sync/package_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/codec.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/unicode.h"
#include "sync/messages.h"
#include "sync/package.h"
#include "sync/scopes.h"

namespace velk::sync {

namespace {

// Neither a slash nor a dot is a hexadecimal digit, so an accepted id cannot lead out of the
// directory it is joined to.
bool hexIdentifier(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (hexDigitValue(c) < 0) return false;
  }
  return true;
}

// One matching table is enough: five tables of which one includes data pass for data, and fail for
// structure if none includes it. A snapshot without tables supports nothing.
bool supportsKind(const domain::Snapshot& s, domain::SyncKind kind) {
  for (const domain::SnapshotTable& t : s.tables) {
    if ((kind == domain::SyncKind::structure && t.includeStructure) ||
        (kind == domain::SyncKind::data && t.includeData))
      return true;
  }
  return false;
}

// Closes the descriptor when it goes.
struct FileHandle {
  // -1 means there is nothing to close; code that closes the descriptor itself must set this back,
  // or the destructor closes a number that may already belong to another file.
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
  // The name is copied inside the callback, so the result does not depend on the view once the
  // read ends. An unknown id and another owner's id both give nullopt.
  store.read([&](const workspace::Repository::View& v) {
    auto it = v.state.artifacts.find(std::string(id));
    if (it != v.state.artifacts.end() && it->second.owner == owner) name = it->second.name;
  });
  return name;
}

taskOutcome validatePackage(const Context&, const job& j, const taskRequest& request) {
  workspace::Repository& store = j.service->store();
  if (!findArtifact(store, j.owner, request.uploadId))
    return failedOutcome(Error(std::string(messages::uploadMissing)));
  FileHandle file{::open(artifactPath(store, request.uploadId).c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return failedOutcome(Error(std::string(messages::uploadUnreadable)));
  struct stat info{};
  // The size comes from the open descriptor and not from the path, so it belongs to the very file
  // the reader uses.
  if (::fstat(file.fd, &info) != 0) return failedOutcome(Error(std::string(messages::uploadSizeUnreadable)));
  j.progress(messages::stepValidatePackage, "", 0, 1);
  FileReader reader(file.fd);
  auto snapshot = ReadPackage(reader, static_cast<std::uint64_t>(info.st_size));
  if (!snapshot) return failedOutcome(std::move(snapshot.error()));
  // With the kind none, a package of either kind is accepted.
  if (request.syncKind != domain::SyncKind::none && !supportsKind(*snapshot, request.syncKind)) {
    return failedOutcome(Error(std::string(messages::packageKindMismatch)));
  }
  const std::string id = newID();
  savedSnapshot saved{j.owner, std::move(*snapshot)};
  if (Status st = writeJSONFile(snapshotPath(store, id), json::encodeRecord(saved), store.dir()); !st) {
    return failedOutcome(st.error().wrap(messages::saveOfflineSnapshotFailed));
  }
  j.progress(messages::stepPackageValidated, "", 1, 1);
  // The snapshot is moved out of the saved record, so this must stay after the file is written;
  // the stripping below then touches only the answer.
  validationResult result{std::move(saved.snapshot), id};
  for (domain::SnapshotTable& t : result.snapshot.tables) {
    // Count before the page is replaced: a table with 250 rows answers rowCount 250 and an empty
    // page, while absent rows count as 0.
    t.rowCount = t.rows ? static_cast<std::int64_t>(t.rows->size()) : 0;
    t.rows = domain::RowPage();
  }
  return resultOutcome(result);
}

std::optional<Error> checkExportRequest(const taskRequest& request) {
  if (!request.tables || request.tables->empty() ||
      (request.syncKind != domain::SyncKind::structure && request.syncKind != domain::SyncKind::data) ||
      trimSpace(request.name).empty()) {
    return Error(std::string(messages::exportRequestIncomplete));
  }
  return std::nullopt;
}

taskOutcome exportCaptured(workspace::Repository& store, const job& j, const taskRequest& request,
                           domain::Snapshot snapshot) {
  // This id is stored inside the package; the second one below names the artifact file, and the
  // two are unrelated.
  snapshot.id = newID();
  snapshot.name = request.name;
  snapshot.description = request.description;
  snapshot.packageKind = request.syncKind;
  const std::string id = newID();
  const std::string path = artifactPath(store, id);
  // O_EXCL refuses an existing file, so the unlinks below can only remove one created here.
  // Reading is allowed as well because the read-back uses this descriptor.
  FileHandle file{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (file.fd < 0) return failedOutcome(Error(std::string(messages::createPackageFailed)));
  // For failures while the handle still owns the descriptor: it closes, disarms the handle and
  // removes the partial archive.
  auto failed = [&](Error err) {
    ::close(file.fd);
    file.fd = -1;
    ::unlink(path.c_str());
    return failedOutcome(std::move(err));
  };
  j.progress(messages::stepPackAndReadBack, "", 0, 1);
  FileSink sink(file.fd);
  if (Status st = WritePackage(sink, snapshot); !st) return failed(std::move(st.error()));
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return failed(Error(std::string(messages::packageSizeUnreadable)));
  FileReader reader(file.fd);
  if (auto back = ReadPackage(reader, static_cast<std::uint64_t>(info.st_size)); !back) {
    return failed(back.error().wrap(messages::packageReadBackFailed));
  }
  const int fd = file.fd;
  file.fd = -1;
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(path.c_str());
    return failedOutcome(Error(std::string(messages::savePackageFailed)));
  }
  const std::string name = packageName(request.name);
  // Without a record no lookup would find the file, so a failed registration removes it.
  if (Status st = addArtifact(store, j.owner, id, name); !st) {
    ::unlink(path.c_str());
    return failedOutcome(st.error().wrap(messages::registerPackageFailed));
  }
  j.progress(messages::stepPackageMade, "", 1, 1);
  exportResult result{id, name, 0, static_cast<std::int64_t>(snapshot.tables.size())};
  // Tables without rows still count as tables: 10 rows, none and 5 rows give rowCount 15 and
  // tableCount 3.
  for (const domain::SnapshotTable& t : snapshot.tables) {
    if (t.rows) result.rowCount += static_cast<std::int64_t>(t.rows->size());
  }
  return resultOutcome(result);
}

taskOutcome exportPackage(const Context& ctx, const job& j, const taskRequest& request) {
  if (auto refused = checkExportRequest(request)) return failedOutcome(std::move(*refused));
  auto snapshot = captureSource(ctx, j, request);
  if (!snapshot) return failedOutcome(std::move(snapshot.error()));
  return exportCaptured(j.service->store(), j, request, std::move(*snapshot));
}

}  // namespace velk::sync
