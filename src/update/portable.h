// The portable replacement: the update helper mode and the start receipt
// that process start-up calls, and the pieces the helper is made of.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <boost/describe/class.hpp>

#include "base/error.h"
#include "base/record.h"
#include "update/manifest.h"
#include "update/messages.h"

namespace velk::update {

inline constexpr std::string_view helperFlag = "--velk-update-helper";
inline constexpr std::string_view readyVariable = "VELK_UPDATE_READY_FILE";
inline constexpr std::string_view installedOutcome = messages::installedOutcome;

// plan.json of an apply directory.
struct portablePlan {
  std::string target;
  std::int64_t parentPID = 0;
  std::string kind;
  std::string channel;
  std::string previousVersion;
  std::string previousSHA256;
};
BOOST_DESCRIBE_STRUCT(portablePlan, (), (target, parentPID, kind, channel, previousVersion, previousSHA256))

// The helper mode: false (no error) unless the first argument is
// "--velk-update-helper"; then true on success, else the outcome's error.
Result<bool> HandlePortableUpdate(std::span<const std::string> args);
Status applyPortable(const std::string& applyDir, const std::string& key, std::span<const std::string> args);

// The start receipt that VELK_UPDATE_READY_FILE names, if any.
Status MarkReady();

// Lower-case hexadecimal SHA-256 of a whole file.
Result<std::string> fileSHA(const std::string& path);
// Copies into a new file (executable when `executable`), through the size
// and digest checks when an entry is given; flushed before it is closed.
Status copyLocal(const std::string& source, const std::string& destination, const Artifact* entry, bool executable);

}  // namespace velk::update

template <>
struct velk::json::RecordRules<velk::update::portablePlan> {
  static constexpr MemberRule rules[] = {{"channel", Omit::whenEmpty}};
};
