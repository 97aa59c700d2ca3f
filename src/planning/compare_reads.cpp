/*
 * Answers, from plain arguments and without any state, how much of each target table a compare has
 * to read. The write mode drives most answers, with an unset mode treated like upsert.
 */
#include "planning/compare_reads.h"

#include "base/unicode.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {

namespace {

using domain::WriteMode;

// An unset mode belongs here because the planner falls back to upsert for it.
bool writesByKey(WriteMode mode) { return mode == WriteMode::none || mode == WriteMode::upsert; }

}  // namespace

WriteMode compareWriteMode(const std::map<std::string, Decoded<WriteMode>>& writeModes, std::string_view table) {
  auto it = writeModes.find(std::string(table));
  return it == writeModes.end() ? WriteMode::none : it->second.value();
}

bool localFieldsPreservable(bool data, bool selected, WriteMode writeMode) {
  return data && selected && writesByKey(writeMode);
}

std::vector<std::string> earlyTargetReads(const CompareNames& selection, const CompareNames& present) {
  std::vector<std::string> names;
  for (const std::string& name : selection) {
    if (present.contains(name)) names.push_back(name);
  }
  return names;
}

CompareTargetRead compareTargetRead(bool data, const domain::SnapshotTable& table, domain::Engine sourceEngine,
                                    WriteMode writeMode) {
  // A table with a column of a manual type carries no source rows to compare.
  const bool manual = data && !rules::manualDataSourceIssueExcept(table.columns, sourceEngine, nullptr);
  CompareTargetRead read;
  // A data compare with truncateInsert and no manual column sets the first three flags but not
  // localFields; with upsert and a manual column, localFields replaces incomingForeignKeys. A
  // structure compare sets structureOnly alone.
  read.structureOnly = !data || manual || writeMode == WriteMode::truncateInsert;
  read.withoutRows = data && read.structureOnly;
  read.incomingForeignKeys = read.withoutRows && !manual;
  read.localFields = manual && writesByKey(writeMode);
  return read;
}

bool previewsCatalogReferences(bool data, domain::Engine sourceEngine, std::string_view sourceMode,
                               domain::Engine targetEngine, std::string_view targetMode) {
  // A non-empty source mode that equals the target's rules out an empty target mode too.
  return data && targetEngine != domain::Engine::oceanBase && targetEngine == sourceEngine && !sourceMode.empty() &&
         equalFoldASCII(sourceMode, targetMode);
}

}  // namespace velk::planning
