/*
 * Runs a compare from request to saved plan: it refuses unfit requests, reads source and target,
 * has the planner turn the two into a plan, and writes a plan file and a result file. The source
 * is read on a side thread while the calling thread uses the target adapter for table presence
 * and, in a data compare, for rows read ahead. A loop over the source tables then settles how much
 * of each target table the planner needs and fills the plan settings along the way. Whatever needs
 * the snapshot must run before the planner takes it over, and the result text must stay unchanged
 * until both files are written, because both writers read from it.
 */
#include "sync/compare.h"

#include <map>
#include <optional>
#include <set>

#include <unistd.h>

#include "base/ids.h"
#include "database/catalog.h"
#include "database/catalog_reference_capture.h"
#include "database/failures.h"
#include "domain/catalog_reference_wire.h"
#include "domain/engine.h"
#include "planning/catalog_reference_checks.h"
#include "planning/compare_reads.h"
#include "planning/local_fields.h"
#include "planning/plan_builder.h"
#include "rules/builtin_rule_sets.h"
#include "sync/messages.h"
#include "sync/plan_file.h"
#include "sync/scopes.h"
#include "sync/side_thread.h"

namespace velk::sync {

namespace {

// A name without an entry counts as not marked, the same as an entry set to false.
bool marked(const std::map<std::string, bool>& flags, const std::string& name) {
  auto it = flags.find(name);
  return it != flags.end() && it->second;
}

}  // namespace

// The two places are never mixed: a built-in identifier that is not found gives nullopt without
// asking the store, and a stored one is not looked for among the built-ins.
std::optional<domain::RuleSet> lookupRule(workspace::Repository& store, const std::vector<domain::RuleSet>& builtIns,
                                          std::string_view owner, std::string_view id, bool builtIn) {
  if (builtIn) {
    for (const domain::RuleSet& rule : builtIns) {
      if (rule.id == id) return rule;
    }
    return std::nullopt;
  }
  auto [rule, found] = store.rule(owner, id);
  if (!found) return std::nullopt;
  // A structured binding is not moved implicitly on return, so without std::move the whole rule
  // set would be copied.
  return std::move(rule);
}

// No rule in the request is a success with an empty optional, while a rule that is gone or differs
// is a failure. The caller gets the stored copy, not the one the request carried.
Result<std::optional<domain::RuleSet>> currentRule(workspace::Repository& store,
                                                   const std::vector<domain::RuleSet>& builtIns, std::string_view owner,
                                                   const std::optional<domain::RuleSet>& rule) {
  if (!rule) return std::optional<domain::RuleSet>();
  auto stored = lookupRule(store, builtIns, owner, rule->id, rule->builtIn);
  // Every field counts: the encodings are compared whole.
  if (!stored || json::encodeRecord(*stored) != json::encodeRecord(*rule)) {
    return fail(std::string(messages::ruleChanged));
  }
  return stored;
}

// References the target does not verify are left out of the map instead of failing the compare, so
// a missing key means "not confirmed".
std::map<std::string, std::string> previewPGCatalogReferences(const Context& ctx, database::Adapter& adapter,
                                                              const domain::Snapshot& snapshot) {
  std::map<std::string, std::string> oids;
  std::set<std::string, std::less<>> seen;
  for (const domain::SnapshotTable& table : snapshot.tables) {
    for (const domain::PGCatalogReference& reference : planning::PGCatalogReferences(table)) {
      std::string wire = domain::Wire(reference);
      // The wire text is noted before the check runs, so a reference used by many rows costs one
      // query even when that query fails.
      if (!seen.insert(wire).second) continue;
      auto oid = database::VerifyPGCatalogReference(ctx, adapter, nullptr, "", reference);
      if (oid) oids.emplace(std::move(wire), std::move(*oid));
    }
  }
  return oids;
}

namespace {

// About the JSON size of the tables' rows and statements, rather more than
// less: the answer grows once instead of doubling through a copy of itself
// (a reserve that is not written costs address space, not memory).
std::size_t encodedSizeGuess(const std::vector<planning::PlanTable>& tables) {
  // Adds a quarter to the payload for escaping and, per row, the column names with their
  // punctuation. Columns "id" and "name" give (2+8)+(4+8) = 22, so 10 rows holding 400 payload
  // bytes count as 500 + 10*24 = 740.
  auto page = [](const domain::RowPage& rows) {
    std::size_t names = 0;
    for (const std::string& name : rows.columns()) names += name.size() + 8;
    return rows.payloadBytes() * 5 / 4 + rows.size() * (names + 2);
  };
  // Fixed allowances cover what is not measured, such as the snapshot: two tables without rows or
  // statements give 4096 + 2*16384 = 36864. A wrong guess only affects how often the string grows,
  // not its content.
  std::size_t bytes = 4096;
  for (const planning::PlanTable& table : tables) {
    bytes += 16384;
    if (table.Source.rows) bytes += page(*table.Source.rows);
    if (table.Target && table.Target->rows) bytes += page(*table.Target->rows);
    bytes += page(table.Data.before()) + page(table.Data.after()) + page(table.Data.write());
    for (const std::string& sql : table.DataSQL) bytes += sql.size() * 5 / 4 + 4;
  }
  return bytes;
}

// The target tables a data compare is likely to need, read while the
// source is still being read: every selected table the target has, with
// its rows. A table whose source then asks for its structure only drops
// the rows, and whatever failed while reading them.
class targetReads {
 public:
  // An empty set makes every take() return nullopt, which sends the compare to its direct read.
  // That is the state for a structure compare and after a failed batch read.
  targetReads() = default;
  explicit targetReads(std::map<std::string, Result<std::optional<domain::DbTable>>, std::less<>> tables)
      : tables_(std::move(tables)) {}

  // The table as tableState gives it for that kind; nullopt when it was not
  // read early (or not as far as the kind asks).
  std::optional<Result<std::optional<domain::DbTable>>> take(std::string_view name, bool structureOnly) {
    auto it = tables_.find(name);
    if (it == tables_.end()) return std::nullopt;
    Result<std::optional<domain::DbTable>> read = std::move(it->second);
    // An entry is handed out once; its content has been moved away, so a second call for the name
    // must find nothing.
    tables_.erase(it);
    if (!structureOnly) return read;
    // The failure may have come from reading rows that are no longer wanted, so it is not passed
    // on: nullopt makes the caller read the structure afresh. On success the rows become an empty
    // page, not an absent one.
    if (!read || !*read) return std::nullopt;
    (*read)->rows = domain::RowPage();
    return read;
  }

 private:
  std::map<std::string, Result<std::optional<domain::DbTable>>, std::less<>> tables_;
};

// Fetches the definitions in one call and then the rows table by table. A table's failure is kept
// as its map value and surfaces only if the compare takes that table with its rows.
targetReads readTargetsEarly(const Context& ctx, database::Adapter& adapter, const taskRequest& request,
                             const std::set<std::string, std::less<>>& presence) {
  const std::vector<std::string> names = planning::earlyTargetReads(selectedNames(request.tables), presence);
  auto definitions = database::TablesNamed(ctx, adapter, nullptr, request.target.schema, names);
  // A failed read is left to the compare, table by table, to report.
  if (!definitions) return {};
  std::map<std::string, Result<std::optional<domain::DbTable>>, std::less<>> tables;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names and definitions are paired by position, so TablesNamed has to answer in the order, and
    // with the count, of the names it was given.
    tables.emplace(names[i], tableStateOf(ctx, adapter, nullptr, std::move((*definitions)[i]), domain::SyncKind::data,
                                          request.target));
  }
  return targetReads(std::move(tables));
}

}  // namespace

// The request is taken by value because its sync kind is overwritten here from the task kind.
// Cheap refusals come first, then the reads, the planning and the files, so a failure before the
// last stage leaves nothing on disk.
taskOutcome compare(const Context& ctx, const job& j, taskRequest request) {
  workspace::Repository& store = j.service->store();
  request.syncKind = request.kind == TaskKind::compareStructure ? domain::SyncKind::structure : domain::SyncKind::data;
  const bool data = request.syncKind == domain::SyncKind::data;
  const auto selection = selectedNames(request.tables);

  // Entries set to false are ignored, so a table may be listed without being selected. The check
  // runs before the target is opened.
  for (const auto& [name, preserve] : request.preserveLocalFields) {
    if (!preserve) continue;
    if (!planning::localFieldsPreservable(data, selection.contains(name),
                                          planning::compareWriteMode(request.writeModes, name))) {
      return failedOutcome(Error(std::string(messages::preservationSelectedOnly)));
    }
  }

  auto opened = openScope(ctx, store, j.owner, request.target);
  if (!opened) return failedOutcome(std::move(opened.error()));
  // The adapter belongs to `opened`, which has to stay alive for as long as this reference is
  // used.
  database::Adapter& adapter = *opened->adapter;
  const domain::Connection& targetConnection = opened->connection;
  auto info = adapter.Info(ctx);
  if (!info) return failedOutcome(databaseFailure(info.error()));
  const std::string targetKey = scopeKey(request.target, targetConnection);

  // Only a live source can be the target itself. Key and schema must both match: the same database
  // with two different schemas is a valid compare. A source connection that is not found is not
  // refused at this point.
  if (request.snapshotId.empty()) {
    auto source = store.connection(j.owner, request.source.connectionId);
    if (source.found && scopeKey(request.source, source.connection) == targetKey &&
        request.source.schema == request.target.schema) {
      return failedOutcome(Error(std::string(messages::sameScope)));
    }
  }

  // The source is read on its own connection while this thread reads the
  // target; the source's failure still comes first. An exception on the
  // reader is carried back here, where the task worker records it.
  std::optional<Result<domain::Snapshot>> source;
  sideThread sourceReader([&] { source = sourceFor(ctx, j, request); });
  // A failed presence read does not return yet, because the side thread writes to `source` by
  // reference and must be joined first. Only after the join may `source` be looked at.
  auto presence = tablePresence(ctx, adapter, request.target.schema);
  targetReads early;
  if (presence && data) early = readTargetsEarly(ctx, adapter, request, *presence);
  sourceReader.join();
  auto& snapshot = *source;
  if (!snapshot) return failedOutcome(std::move(snapshot.error()));
  if (!presence) return failedOutcome(std::move(presence.error()));

  planning::PlanConfig config;
  config.Kind = request.syncKind;
  config.TargetEngine = adapter.engine();
  config.TargetMode = info->mode;
  config.TargetVersion = info->version;
  // For the oceanBase engine the planner gets the database name as its schema, while the target
  // reads below go on using the request's schema.
  config.TargetSchema =
      config.TargetEngine == domain::Engine::oceanBase ? request.target.database : request.target.schema;
  if (!request.writeModes.empty()) config.WriteModes = request.writeModes;
  config.PreserveLocalFields = request.preserveLocalFields;

  const domain::Engine sourceEngine = snapshot->engine;
  std::map<std::string, bool> referenced;
  std::vector<domain::DbTable> targets;
  const auto total = static_cast<std::int64_t>(snapshot->tables.size());
  for (std::int64_t at = 0; at < total; ++at) {
    const domain::SnapshotTable& table = snapshot->tables[static_cast<std::size_t>(at)];
    // Reported before the table is read, with a position counted from zero: three tables give 0, 1
    // and 2 of 3, and the closing report after the files are written gives the full count.
    j.progress(messages::stepReadTargetAndCompare, table.name, at, total);
    const planning::CompareTargetRead wanted = planning::compareTargetRead(
        data, table, sourceEngine, planning::compareWriteMode(request.writeModes, table.name));
    const bool present = presence->contains(table.name);
    auto read = early.take(table.name, wanted.structureOnly);
    auto target = read ? std::move(*read)
                       : tableState(ctx, adapter, nullptr, table.name,
                                    wanted.structureOnly ? domain::SyncKind::structure : domain::SyncKind::data,
                                    present, request.target);
    if (!target) return failedOutcome(std::move(target.error()));
    // A table the target lacks adds no entry, so `targets` can be shorter than the snapshot and
    // the two must not be matched by index.
    if (!*target) continue;

    if (wanted.withoutRows) {
      (*target)->rows.reset();
      if (wanted.incomingForeignKeys) {
        auto incoming = database::HasIncomingForeignKey(ctx, adapter, nullptr, request.target.schema, table.name);
        // Not knowing whether other tables refer to this one ends the compare; taking it as "no"
        // would let the plan be built on an unproven claim.
        if (!incoming) {
          return failedOutcome(Error::wrapped(table.name + ": " + std::string(messages::incomingForeignKeysUnchecked) +
                                                  database::dbFailure(incoming.error()),
                                              incoming.error()));
        }
        if (*incoming) referenced[table.name] = true;
      }
    }

    if (wanted.localFields) {
      auto fields = planning::PreservableLocalFields(table.columns, (*target)->columns, snapshot->engine,
                                                     snapshot->sourceMode, info->engine, info->mode);
      if (!fields.empty()) {
        auto allowed = adapter.CheckLocalFieldUpdateTarget(ctx, nullptr, request.target.schema, table.name,
                                                           info->version, info->mode);
        // A check that fails counts as "not possible" rather than as an error. The answer is
        // recorded either way, so false differs from a table with no preservable fields, which
        // gets no entry.
        const bool possible = allowed && *allowed;
        config.AllowPreservingFields[table.name] = possible;
        // Rows are fetched again only when the request marked the table and the target allows it;
        // the fuller read then replaces the one made above.
        if (possible && marked(request.preserveLocalFields, table.name)) {
          auto withRows = tableState(ctx, adapter, nullptr, table.name, domain::SyncKind::data, true, request.target);
          if (!withRows) return failedOutcome(std::move(withRows.error()));
          if (*withRows) *target = std::move(*withRows);
        }
      }
    }
    targets.push_back(std::move(**target));
  }
  if (!referenced.empty()) config.ReferencedTargetTables = std::move(referenced);

  if (planning::previewsCatalogReferences(data, snapshot->engine, snapshot->sourceMode, config.TargetEngine,
                                          info->mode)) {
    // Has to come before MakePlan, which takes over the snapshot and its rows.
    config.PGReferenceOIDs = previewPGCatalogReferences(ctx, adapter, *snapshot);
  }

  // With equal engines the request's rule is neither checked nor used, so a rule changed since
  // then does not stop such a compare.
  if (snapshot->engine != config.TargetEngine) {
    auto rule = currentRule(store, rules::BuiltInRuleSets(), j.owner, request.rule);
    if (!rule) return failedOutcome(std::move(rule.error()));
    config.Rule = std::move(*rule);
  }

  savedPlan plan;
  plan.snapshot = snapshotWithoutRows(*snapshot);
  // Both sides' rows move into the plan: they are not needed twice.
  auto tables = planning::MakePlan(std::move(targets), std::move(*snapshot), config);
  if (!tables) return failedOutcome(std::move(tables.error()));

  plan.id = newID();
  plan.owner = j.owner;
  plan.createdAt = now();
  plan.target = request.target;
  plan.targetKey = targetKey;
  plan.config = std::move(config);

  // The answer {"planId", "snapshot", "tables"} holds the tables' JSON text
  // the plan file writes too: encoded once, rows freed before the answer is
  // kept.
  std::string result;
  result.reserve(encodedSizeGuess(*tables));
  result.append("{\"planId\":");
  json::appendString(result, plan.id);
  result.append(",\"snapshot\":");
  json::appendJSON(result, plan.snapshot);
  result.append(",\"tables\":");
  const std::size_t tablesAt = result.size();
  json::appendJSON(result, *tables);
  result.push_back('}');
  // The view starts at the array's first byte and leaves out the closing brace: with 100 bytes and
  // `tablesAt` 60 it has 39, bytes 60 to 98. It points into `result`, which must not be changed or
  // moved until the plan file is written.
  const std::string_view tablesJSON = std::string_view(result).substr(tablesAt, result.size() - 1 - tablesAt);
  // Counted before the clear, since the last progress report still needs it.
  const auto planned = static_cast<std::int64_t>(tables->size());
  tables->clear();

  // The plan file and the result file are written at the same time; a
  // plan that cannot be kept takes its result with it.
  const std::string resultPath = store.dir() + "/" + planResultPath(plan.id);
  Status resultWritten;
  {
    // Both writers only read `result`, so they can share it without a lock. `resultWritten`
    // belongs to the side thread until the join.
    sideThread resultWriter([&] { resultWritten = writeJSONFile(resultPath, result, store.dir()); });
    Status written = writePlanFile(store.dir(), plan, tablesJSON);
    try {
      resultWriter.join();
    } catch (...) {
      // A failed compare leaves neither file behind.
      (void)::unlink(resultPath.c_str());
      if (written) (void)::unlink(planPath(store.dir(), plan.id).c_str());
      throw;
    }
    // Without its plan the compare fails and the result file goes too. The reverse is no failure:
    // if only the result file could not be written, its status travels in the outcome beside the
    // result text.
    if (!written) {
      if (resultWritten) (void)::unlink(resultPath.c_str());
      return failedOutcome(std::move(written.error()));
    }
  }

  j.progress(messages::stepCompared, "", planned, planned);
  taskOutcome out;
  out.result = std::move(result);
  out.planId = plan.id;
  out.resultWritten = std::move(resultWritten);
  return out;
}

}  // namespace velk::sync
