/*
 * Turns a snapshot and the target's tables into plan tables. Both MakePlan overloads run buildPlan
 * and differ only in whether rows are copied or moved. A refusal is settled before any table is
 * looked at; then each selected source table is paired with its target by name. A data plan hands
 * the table to planData, while a structure plan converts columns when the engines differ and then
 * calls planStructure. Trouble inside one table is recorded on that table, but an invalid source
 * table name ends the whole plan.
 */
#include "planning/plan_builder.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "planning/data_planning.h"
#include "planning/messages.h"
#include "planning/structure_planning.h"
#include "rules/column_conversion.h"
#include "rules/common_types.h"
#include "rules/engine_sql.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {
namespace {

// The first failing check decides the message, so the order here is what the user sees when
// several settings are wrong. An empty status means that planning may go on.
Status refusal(const domain::Snapshot& snapshot, const PlanConfig& config) {
  if (!domain::knownEngine(snapshot.engine) || !domain::knownEngine(config.TargetEngine) ||
      !rules::validIdentifier(config.TargetSchema))
    return fail(std::string(messages::enginesInvalid));
  if (config.Kind != domain::SyncKind::structure && config.Kind != domain::SyncKind::data)
    return fail(std::string(messages::syncKindInvalid));
  // An entry that is present but false asks for nothing, so it does not refuse a structure plan.
  if (config.Kind == domain::SyncKind::structure) {
    for (const auto& [table, preserve] : config.PreserveLocalFields)
      if (preserve) return fail(std::string(messages::preserveDataOnly));
  }
  for (const std::optional<domain::RuleSet>* rule : {&config.Rule, &config.BuiltIn}) {
    if (*rule && ((*rule)->sourceEngine != snapshot.engine || (*rule)->targetEngine != config.TargetEngine))
      return fail(std::string(messages::ruleDirectionMismatch));
  }
  // A snapshot with packageKind none fits both kinds of sync; one with a kind of its own fits only
  // a plan of that kind.
  if (snapshot.packageKind != domain::SyncKind::none && snapshot.packageKind.value() != config.Kind.value())
    return fail(std::string(messages::packageKindMismatch));
  return {};
}

// The two kinds of sync read different flags. Structure takes a table of whatever kind; data also
// asks for the kind "table", so other kinds are passed over even with includeData set.
bool selected(const domain::SnapshotTable& table, bool structure) {
  if (structure) return table.includeStructure;
  return table.kind == "table" && table.includeData;
}

// What the target table is to become: the source's definition without rows,
// with foreign keys into the source schema pointed at the target schema.
domain::DbTable desiredTable(const domain::SnapshotTable& source, const domain::Snapshot& snapshot,
                             const PlanConfig& config) {
  domain::DbTable desired;
  desired.name = source.name;
  desired.comment = source.comment;
  desired.kind = source.kind;
  desired.columns = source.columns;
  desired.indexes = source.indexes;
  desired.rows = domain::RowPage();
  desired.definition = source.definition;
  desired.foreignKeys = source.foreignKeys;
  // Without this test, a key with an empty referencedSchema would match an empty snapshot schema
  // and be rewritten. With source schema "app" and target schema "main", a key into "app" then
  // points to "main", while one into "shared" stays.
  if (!snapshot.schema.empty()) {
    for (domain::ForeignKey& key : desired.foreignKeys)
      if (key.referencedSchema == snapshot.schema) key.referencedSchema = config.TargetSchema;
  }
  return desired;
}

// Carries every desired column to the target engine; each failure is one
// structure issue, and the column stays as the source has it.
void convertColumns(PlanTable& table, const domain::Snapshot& snapshot, const PlanConfig& sourceSettings,
                    const PlanConfig& config) {
  const domain::DbTable* target = table.Target ? &*table.Target : nullptr;
  for (domain::Column& column : table.Desired.columns) {
    // This lookup comes before the conversion: a column it returns is final, and the trial
    // conversion is skipped for it.
    if (auto existing = rules::existingPGDependencyColumn(column, sourceSettings, config, target)) {
      column = std::move(*existing);
      continue;
    }
    auto converted =
        rules::convertColumnWithTrial(table.Name, snapshot.engine, snapshot.sourceMode, nullptr, column, config);
    if (converted) {
      column = std::move(*converted);
      continue;
    }
    table.StructureIssues.push_back(converted.error().error.message());
    // The message is already among the structure issues; this adds at most one detailed record,
    // and a precision issue takes precedence over a type conversion issue.
    if (converted.error().precision) {
      table.PrecisionIssues.push_back(*converted.error().precision);
    } else if (!column.pgType && column.identity.empty() && !rules::commonRuleTypeName(column.type, "").empty()) {
      table.TypeConversionIssues.push_back(
          {table.Name, column.name, column.type, config.TargetEngine, converted.error().error.message()});
    }
  }
}

}  // namespace

namespace {

// The plan of MakePlan; with `owned` (the same tables, the caller's to
// give up) rows are moved into the plan instead of copied.
Result<std::vector<PlanTable>> buildPlan(const std::vector<domain::DbTable>& targetTables,
                                         const domain::Snapshot& snapshot, PlanConfig config,
                                         std::vector<domain::DbTable>* ownedTargets, domain::Snapshot* owned) {
  if (Status refused = refusal(snapshot, config); !refused) return fail(std::move(refused.error()));
  config.SourceEngine = snapshot.engine;
  config.SourceMode = snapshot.sourceMode;
  config.SourceVersion = snapshot.sourceVersion;

  // The later of two tables of one name is the one found; a target is
  // moved into the last plan table that takes it.
  std::unordered_map<std::string_view, std::size_t> targets;
  targets.reserve(targetTables.size());
  for (std::size_t i = 0; i < targetTables.size(); ++i) targets[targetTables[i].name] = i;
  // Counts how many selected source tables will take each target. If two of them share a name, the
  // count is 2: the first gets a copy and the second, which brings it to 0, gets the move.
  std::vector<std::size_t> uses(targetTables.size(), 0);
  const bool structure = config.Kind == domain::SyncKind::structure;
  for (const domain::SnapshotTable& source : snapshot.tables) {
    if (!selected(source, structure)) continue;
    if (auto found = targets.find(source.name); found != targets.end()) ++uses[found->second];
  }

  const bool convert = snapshot.engine != config.TargetEngine;
  // Describes the source side in the form of target settings, which existingPGDependencyColumn
  // takes next to the real ones.
  PlanConfig sourceSettings;
  sourceSettings.TargetEngine = snapshot.engine;
  sourceSettings.TargetMode = snapshot.sourceMode;

  std::vector<PlanTable> plan;
  for (std::size_t at = 0; at < snapshot.tables.size(); ++at) {
    const domain::SnapshotTable& source = snapshot.tables[at];
    if (!selected(source, structure)) continue;
    if (!rules::validIdentifier(source.name)) return fail(std::string(messages::sourceTableNameInvalid));
    PlanTable& table = plan.emplace_back();
    table.Name = source.name;
    if (auto found = targets.find(source.name); found != targets.end()) {
      // With owned targets, targetTables and ownedTargets refer to the same vector, so one index
      // serves both.
      const std::size_t t = found->second;
      if (ownedTargets != nullptr && --uses[t] == 0) table.Target = std::move((*ownedTargets)[t]);
      else table.Target = targetTables[t];
    }
    // After the move `source` is an emptied table, so the steps below read table.Source and
    // table.Name instead.
    if (owned != nullptr) table.Source = std::move(owned->tables[at]);
    else table.Source = source;
    table.Desired = desiredTable(table.Source, snapshot, config);
    if (!structure) {
      if (Status planned = planData(table, snapshot.engine, snapshot.sourceMode, config); !planned)
        table.DataIssues.push_back(planned.error().message());
      continue;
    }
    if (convert) convertColumns(table, snapshot, sourceSettings, config);
    // A column that failed to convert still has its source type, so no DDL is planned for a table
    // with issues.
    if (table.StructureIssues.empty()) planStructure(table, config);
  }
  return plan;
}

}  // namespace

Result<std::vector<PlanTable>> MakePlan(const std::vector<domain::DbTable>& targetTables,
                                        const domain::Snapshot& snapshot, PlanConfig config) {
  return buildPlan(targetTables, snapshot, std::move(config), nullptr, nullptr);
}

Result<std::vector<PlanTable>> MakePlan(std::vector<domain::DbTable>&& targetTables, domain::Snapshot&& snapshot,
                                        PlanConfig config) {
  // The tables are passed both as const references and as pointers that permit moving. Nothing has
  // been moved when refusal() rejects the plan, but an invalid name met later leaves earlier
  // tables already moved.
  return buildPlan(targetTables, snapshot, std::move(config), &targetTables, &snapshot);
}

}  // namespace velk::planning
