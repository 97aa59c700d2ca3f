// Temporary-file maintenance of the "server" edition: old saved plans,
// offline snapshots and package files leave the data directory, while no
// task is unfinished and never the ones still in use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/ids.h"
#include "workspace/repository.h"

namespace velk::workbench {

inline constexpr std::chrono::minutes maintenancePeriod{30};
// At most this many files leave one folder in one pass.
inline constexpr std::size_t maxRemovalsPerPass = 64;

// One pass now, then one every 30 minutes until the context ends.
void MaintainTemporaryFiles(workspace::Repository& store, const Context& ctx);

// One pass over plans/, snapshots/ and files/ of the data directory.
void pruneTemporaryFiles(workspace::Repository& store, const Context& ctx, SystemTime now);

// The removal of the old candidates of one folder (opened as `folderFd`),
// decided and done under the repository mutex.
void pruneExpired(workspace::Repository& store, const Context& ctx, std::string_view folder, int folderFd,
                  const std::vector<std::string>& candidates);

// Marks an upload as in progress (before its file exists) or done.
void markActiveUpload(workspace::Repository& store, const std::string& id, bool active);

}  // namespace velk::workbench
