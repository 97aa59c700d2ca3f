#include "planning/compare_reads.h"

#include "base/unicode.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {

namespace {

bool writesByKey(std::string_view mode) { return mode.empty() || mode == "upsert"; }

}  // namespace

std::string_view compareWriteMode(const std::map<std::string, std::string>& writeModes, std::string_view table) {
  auto it = writeModes.find(std::string(table));
  return it == writeModes.end() ? std::string_view() : std::string_view(it->second);
}

bool localFieldsPreservable(bool data, bool selected, std::string_view writeMode) {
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
                                    std::string_view writeMode) {
  // A table with a column of a manual type carries no source rows to compare.
  const bool manual = data && !rules::manualDataSourceIssueExcept(table.columns, sourceEngine, nullptr);
  CompareTargetRead read;
  read.structureOnly = !data || manual || writeMode == "truncate-insert";
  read.withoutRows = data && read.structureOnly;
  read.incomingForeignKeys = read.withoutRows && !manual;
  read.localFields = manual && writesByKey(writeMode);
  return read;
}

bool previewsCatalogReferences(bool data, domain::Engine sourceEngine, std::string_view sourceMode,
                               domain::Engine targetEngine, std::string_view targetMode) {
  return data && targetEngine != domain::Engine::oceanBase && targetEngine == sourceEngine && !sourceMode.empty() &&
         equalFoldASCII(sourceMode, targetMode);
}

}  // namespace velk::planning
