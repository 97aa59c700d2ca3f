/*
 * Writes plan files and loads them again, one JSON record per plan. Both writers and the loader
 * test the id with validID before planPath builds a path from it. Loading also checks the owner
 * and refills three settings from the snapshot.
 */
#include "sync/plan_file.h"

#include "base/ids.h"
#include "base/unicode.h"
#include "sync/messages.h"

namespace velk::sync {

// Checks nothing itself. Lowering the case makes both spellings of an id reach one file.
std::string planPath(std::string_view dataDir, std::string_view id) {
  std::string path(dataDir);
  path.append("/plans/").append(toLowerASCII(id)).append(".json");
  return path;
}

// Fields are copied one by one, so a field added to the snapshot is lost from plans until it is
// copied here too.
domain::Snapshot snapshotWithoutRows(const domain::Snapshot& snapshot) {
  domain::Snapshot out;
  out.id = snapshot.id;
  out.name = snapshot.name;
  out.packageKind = snapshot.packageKind;
  out.engine = snapshot.engine;
  out.sourceVersion = snapshot.sourceVersion;
  out.sourceMode = snapshot.sourceMode;
  out.connectionName = snapshot.connectionName;
  out.database = snapshot.database;
  out.schema = snapshot.schema;
  out.createdAt = snapshot.createdAt;
  out.description = snapshot.description;
  out.tables.reserve(snapshot.tables.size());
  for (const domain::SnapshotTable& table : snapshot.tables) {
    // Copy everything but the rows, which may be many.
    domain::SnapshotTable copy;
    static_cast<domain::DbTable&>(copy) = domain::structureOf(table);
    copy.includeStructure = table.includeStructure;
    copy.includeData = table.includeData;
    // Counted from the rows, not taken from the table's own rowCount: absent rows give 0 whatever
    // that field said.
    copy.rowCount = table.rows ? static_cast<std::int64_t>(table.rows->size()) : 0;
    copy.rows.emplace();
    out.tables.push_back(std::move(copy));
  }
  return out;
}

Status writePlanFile(std::string_view dataDir, const savedPlan& plan) {
  if (!validID(plan.id)) return fail(Error("invalid plan identifier"));
  return writeJSONFile(planPath(dataDir, plan.id), json::encodeRecord(plan), dataDir);
}

Status writePlanFile(std::string_view dataDir, const savedPlan& plan, std::string_view tablesJSON) {
  if (!validID(plan.id)) return fail(Error("invalid plan identifier"));
  // The tables are the record's last member: `"tables":[]}` closes it.
  std::string head = json::encodeRecord(plan);
  constexpr std::string_view emptyEnd = "[]}";
  if (!plan.tables.empty() || !head.ends_with(emptyEnd)) return fail(Error("plan tables given twice"));
  // Cuts three characters, so the head ends in `"tables":`; the text `[{...}]` and a brace then
  // complete the record. tablesJSON must therefore be a whole array with its brackets, which is
  // not checked here.
  head.resize(head.size() - emptyEnd.size());
  const std::string_view parts[] = {head, tablesJSON, "}"};
  return writeJSONFile(planPath(dataDir, plan.id), parts, dataDir);
}

Result<savedPlan> getPlan(std::string_view dataDir, std::string_view owner, std::string_view id) {
  const Error missing{std::string(messages::planMissing)};
  if (!validID(id)) return fail(missing);
  auto plan = readJSONFile<savedPlan>(planPath(dataDir, id));
  // A read or decoding failure keeps its cause beneath the common message.
  if (!plan) return fail(Error::wrapped(std::string(messages::planMissing), plan.error()));
  if (plan->owner != owner) return fail(missing);
  plan->config.SourceEngine = plan->snapshot.engine;
  plan->config.SourceMode = plan->snapshot.sourceMode;
  plan->config.SourceVersion = plan->snapshot.sourceVersion;
  return std::move(*plan);
}

}  // namespace velk::sync
