// The kind of a task, which names the workflow it runs, as an enumeration
// with its texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/named_enum.h"

namespace velk::workspace {

// `none` and `other` (a text this version does not know) name no workflow;
// a submission of either is refused.
enum class TaskKind : std::uint8_t {
  none,
  compareStructure,
  compareData,
  applyPlan,
  verifyPlan,
  exportPackage,
  validatePackage,
  downloadUpdate,
  other,
};

inline bool knownKind(TaskKind kind) { return kind != TaskKind::none && kind != TaskKind::other; }

}  // namespace velk::workspace

template <>
struct velk::NamedEnum<velk::workspace::TaskKind> {
  using E = velk::workspace::TaskKind;
  static constexpr std::pair<E, std::string_view> names[] = {
      {E::none, ""},
      {E::compareStructure, "compare_structure"},
      {E::compareData, "compare_data"},
      {E::applyPlan, "apply_plan"},
      {E::verifyPlan, "verify_plan"},
      {E::exportPackage, "export_package"},
      {E::validatePackage, "validate_package"},
      {E::downloadUpdate, "download_update"},
  };
  static constexpr E unknown = E::other;
};
