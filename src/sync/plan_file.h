// The plan file plans/<id>.json: what a compare saved and what the apply
// and verify tasks work from. Written once, atomically, never changed.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/error.h"
#include "base/files.h"
#include "base/record.h"
#include "domain/records.h"
#include "planning/plan.h"

namespace velk::sync {

// The content of a plan file, keys in this order.
struct savedPlan {
  std::string id;         // 32 lower-case hexadecimal characters
  std::string owner;      // only this owner loads it
  std::string createdAt;  // RFC 3339, UTC
  domain::Scope target;   // the request's target scope as sent
  std::string targetKey;
  // The source without rows: every table's rows [] and rowCount the number
  // of rows it carried.
  domain::Snapshot snapshot;
  // The settings as the compare filled them; the source engine, mode and
  // version are not written and getPlan fills them from the snapshot.
  planning::PlanConfig config;
  // The planner's tables, each with its own source and target rows.
  std::vector<planning::PlanTable> tables;
};
BOOST_DESCRIBE_STRUCT(savedPlan, (), (id, owner, createdAt, target, targetKey, snapshot, config, tables))

// <data dir>/plans/<id in lower case>.json.
std::string planPath(std::string_view dataDir, std::string_view id);

// The snapshot as a plan file keeps it: header unchanged, rows dropped,
// rowCount set to the rows each table carried.
domain::Snapshot snapshotWithoutRows(const domain::Snapshot& snapshot);

// Writes the plan with the atomic JSON writer; refuses an identifier that
// is not a valid one, so that no other path is ever written.
Status writePlanFile(std::string_view dataDir, const savedPlan& plan);
// The same for a plan whose tables are given as their JSON text (the
// plan's own list empty): a compare encodes its large tables only once.
Status writePlanFile(std::string_view dataDir, const savedPlan& plan, std::string_view tablesJSON);

// Loads the owner's plan and sets the settings' source engine, mode and
// version from its snapshot. Every failure is messages::planMissing.
Result<savedPlan> getPlan(std::string_view dataDir, std::string_view owner, std::string_view id);
// The same with only the tables of these names, in plan order: one pass
// over the file, no JSON tree of any rows, no other table kept. Refuses
// exactly what getPlan refuses.
Result<savedPlan> getPlanTables(std::string_view dataDir, std::string_view owner, std::string_view id,
                                const std::set<std::string, std::less<>>& names);

// Decodes one JSON file into a record; errors come as they are.
template <class T>
Result<T> readJSONFile(const std::string& path) {
  auto text = readFile(path);
  if (!text) return fail(std::move(text.error()));
  return json::decodeRecord<T>(*text);
}

}  // namespace velk::sync
