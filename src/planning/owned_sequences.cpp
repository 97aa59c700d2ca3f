/*
 * Recognises integer columns between KingbaseES servers that draw their default from a sequence
 * they own, names the sequence for a new table, and compares such columns without their defaults.
 * kingbaseOwnedSequence is the single test the comparisons and UsesNewOwnedSequences rest on, so
 * changing it shifts all of them together.
 */
#include "planning/owned_sequences.h"

#include <re2/re2.h>

#include "base/codec.h"
#include "planning/structure_planning.h"
#include "types/field_kinds.h"
#include "types/type_text.h"

namespace velk::planning {
namespace {

// Compiled once, on first use. It accepts nextval('s.t_id_seq'::regclass) in any letter case, but
// nothing after the closing bracket, so nextval(...) + 1 is refused.
const RE2& nextvalPattern() {
  static const RE2 pattern(R"((?i)^(?:pg_catalog\.)?nextval\(\s*'([^']|'')+'\s*::\s*(?:pg_catalog\.)?regclass\s*\)$)");
  return pattern;
}

// Works on a copy; the caller's column keeps its default.
domain::Column withoutDefault(const domain::Column& column) {
  domain::Column copy = column;
  copy.defaultValue.reset();
  return copy;
}

}  // namespace

bool kingbaseOwnedSequence(const domain::Column& column, const PlanConfig& config) {
  if (config.SourceEngine != domain::Engine::kingbaseES || config.TargetEngine != domain::Engine::kingbaseES)
    return false;
  if (!column.ownedSequence || !column.defaultValue) return false;
  if (column.generated || !column.identity.empty() || column.pgType) return false;
  const types::fieldType field = types::classifyTarget(column.type, config);
  if (field.kind != types::ValueKind::integer || field.kingbaseNative || field.parts.dimensions > 0 ||
      !field.parts.parameters.empty() || !field.parts.suffix.empty())
    return false;
  return RE2::FullMatch(types::typetext::trim(*column.defaultValue), nextvalPattern());
}

std::string ownedSequenceName(std::string_view table, std::string_view column) {
  std::string input(table);
  // The zero byte keeps name pairs apart: "ab" with "c" and "a" with "bc" would otherwise hash the
  // same text.
  input.push_back('\0');
  input.append(column);
  return "velk_seq_" + sha256Hex(input).substr(0, 32);
}

bool structureColumnsEqual(const domain::Column& desired, const domain::Column& existing, const PlanConfig& config) {
  // Both sides must qualify. If only one does, the defaults stay in the comparison.
  if (kingbaseOwnedSequence(desired, config) && kingbaseOwnedSequence(existing, config))
    return columnsEqual(withoutDefault(desired), withoutDefault(existing), config);
  return columnsEqual(desired, existing, config);
}

bool newStructureColumnsEqual(const domain::Column& planned, const domain::Column& readBack, const PlanConfig& config) {
  // One direction only: a planned plain column is left to the ordinary comparison.
  if (kingbaseOwnedSequence(planned, config) && !kingbaseOwnedSequence(readBack, config)) return false;
  return structureColumnsEqual(planned, readBack, config);
}

bool PlanTable::UsesNewOwnedSequences(const PlanConfig& config) const {
  // An existing target rules this out, as new sequences belong to tables being created.
  if (config.Kind != domain::SyncKind::structure || Target || Desired.kind != "table") return false;
  for (const domain::Column& column : Desired.columns)
    if (kingbaseOwnedSequence(column, config)) return true;
  return false;
}

}  // namespace velk::planning
