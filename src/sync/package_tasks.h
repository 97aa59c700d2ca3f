// Package files entering and leaving the workbench: artifacts of an owner
// (files/<id>), offline snapshots (snapshots/<id>.json) made by validating
// an uploaded package, and the task bodies that do it.
#pragma once

#include <boost/describe/class.hpp>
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

}  // namespace velk::sync
