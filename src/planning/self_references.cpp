/*
 * Finds which changes of one table must wait for others because a foreign key of the table points
 * back at it. For each such key, selfReferenceWaits first indexes the changes that bring in
 * referenced values, then looks up each change's referring values there. Both come from the after
 * images.
 */
#include "planning/self_references.h"

#include <set>
#include <string>

namespace velk::planning {
namespace {

bool refersToItself(const domain::ForeignKey& key, const domain::DbTable& target, const PlanConfig& config) {
  // An empty referenced schema counts as the target's own.
  return key.referencedTable == target.name &&
         (key.referencedSchema.empty() || key.referencedSchema == config.TargetSchema) && !key.columns.empty() &&
         key.columns.size() == key.referencedColumns.size();
}

// Whether the change brings the referenced values into the table: an
// insert, or an update that writes one of the referenced columns.
bool provides(const DataChanges& changes, std::size_t change, const std::vector<std::string>& referenced) {
  if (changes.status(change) == ChangeStatus::insert) return true;
  for (const std::string& column : referenced)
    if (changes.write().find(change, column).present()) return true;
  return false;
}

}  // namespace

Result<ChangeWaits> selfReferenceWaits(const DataChanges& changes, const domain::DbTable& target,
                                       const FieldMap& fields, const PlanConfig& config) {
  ChangeWaits waits;
  // Two foreign keys can link the same two changes, and each pair may appear once.
  std::set<std::pair<std::size_t, std::size_t>> seen;
  std::string key;
  for (const domain::ForeignKey& foreign : target.foreignKeys) {
    if (!refersToItself(foreign, target, config)) continue;
    RowIndex providers;
    KeyReader referenced(changes.after(), foreign.referencedColumns, fields);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!provides(changes, i, foreign.referencedColumns)) continue;
      const keyRead read = referenced.read(i, key);
      if (read.exists && !read.holdsNull) providers.try_emplace(key, i);
    }
    if (providers.empty()) continue;
    KeyReader referring(changes.after(), foreign.columns, fields);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const keyRead read = referring.read(i, key);
      if (!read.exists || read.holdsNull) continue;
      auto provider = providers.find(key);
      // If change 0 inserts id 2 with parent 1 and change 1 inserts id 1, the pair is (0, 1). A
      // row referring to itself waits for nothing.
      if (provider == providers.end() || provider->second == i) continue;
      if (seen.emplace(i, provider->second).second) waits.emplace_back(i, provider->second);
    }
  }
  // orderedByWaits leaves out changes on a cycle, so a shorter result means no order exists.
  if (!waits.empty() && orderedByWaits(changes.size(), waits).size() != changes.size())
    return fail(std::string(kSelfReferenceCycle));
  return waits;
}

}  // namespace velk::planning
