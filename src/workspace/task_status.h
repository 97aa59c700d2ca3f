// The status of a task, as an enumeration with its texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/named_enum.h"

namespace velk::workspace {

enum class TaskStatus : std::uint8_t {
  none,
  queued,
  running,
  stopRequested,
  succeeded,
  failed,
  cancelled,
  partiallyApplied,
  verificationRequired,
  other,
};

// A task that runs no more: its status changes only by a verification.
inline bool terminal(TaskStatus status) {
  return status == TaskStatus::succeeded || status == TaskStatus::failed || status == TaskStatus::cancelled ||
         status == TaskStatus::partiallyApplied || status == TaskStatus::verificationRequired;
}

// A task that has not ended; a status this version does not know is neither.
inline bool unfinished(TaskStatus status) {
  return status == TaskStatus::queued || status == TaskStatus::running || status == TaskStatus::stopRequested;
}

}  // namespace velk::workspace

template <>
struct velk::NamedEnum<velk::workspace::TaskStatus> {
  using E = velk::workspace::TaskStatus;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""},
      {E::queued, "queued"},
      {E::running, "running"},
      {E::stopRequested, "stop_requested"},
      {E::succeeded, "succeeded"},
      {E::failed, "failed"},
      {E::cancelled, "cancelled"},
      {E::partiallyApplied, "partially_applied"},
      {E::verificationRequired, "verification_required"},
  };
  static constexpr E unknown = E::other;
};
