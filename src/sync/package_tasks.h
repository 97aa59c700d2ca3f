// Package files entering and leaving the workbench: artifacts of an owner
// (files/<id>), offline snapshots (snapshots/<id>.json) made by validating
// an uploaded package, and the task bodies that do it.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "domain/records.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk::sync {

// An offline snapshot file: the snapshot with all its rows and its owner.
struct savedSnapshot {
  std::string owner;
  domain::Snapshot snapshot;
};
BOOST_DESCRIBE_STRUCT(savedSnapshot, (), (owner, snapshot))

struct validationResult {
  domain::Snapshot snapshot;  // without rows, rowCount the rows read
  std::string snapshotId;
};
BOOST_DESCRIBE_STRUCT(validationResult, (), (snapshot, snapshotId))

// The answer to an upload.
struct uploadAnswer {
  std::string uploadId;
};
BOOST_DESCRIBE_STRUCT(uploadAnswer, (), (uploadId))

struct exportResult {
  std::string artifactId;
  std::string name;
  std::int64_t rowCount = 0;
  std::int64_t tableCount = 0;
};
BOOST_DESCRIBE_STRUCT(exportResult, (), (artifactId, name, rowCount, tableCount))

// The file of an artifact and of an offline snapshot in the data directory.
std::string artifactPath(const workspace::Repository& store, std::string_view id);
std::string snapshotPath(const workspace::Repository& store, std::string_view id);

// Registers a completely written file as the owner's artifact.
Status addArtifact(workspace::Repository& store, const std::string& owner, const std::string& id,
                   const std::string& name);
// The artifact's name when it exists and belongs to the owner; an
// identifier that is not 32 hexadecimal digits is never found.
std::optional<std::string> findArtifact(workspace::Repository& store, std::string_view owner, std::string_view id);

// The "validate_package" body: reads the uploaded package and saves its
// snapshot as an offline snapshot of the job's owner.
taskOutcome validatePackage(const Context& ctx, const job& j, const taskRequest& request);

// The refusal of an export request before anything is captured: no
// tables, a sync kind other than "structure" or "data", or a blank name.
std::optional<Error> checkExportRequest(const taskRequest& request);
// The export after the source was captured: the snapshot gets its
// identity from the request, is written as a new artifact file, read back
// and only then registered. Any failure leaves no file behind.
taskOutcome exportCaptured(workspace::Repository& store, const job& j, const taskRequest& request,
                           domain::Snapshot snapshot);
// The "export_package" body: checks the request, captures the live source
// and exports it.
taskOutcome exportPackage(const Context& ctx, const job& j, const taskRequest& request);

}  // namespace velk::sync
