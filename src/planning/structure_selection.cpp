/*
 * Turns a reviewed structure plan into the actions that run and the table they should leave.
 * planColumnDrops adds an optional DROP COLUMN action, or a field issue, for target columns that
 * Desired lacks. SelectedStructureActions plans its own copy of the table again with planStructure
 * and keeps a user-chosen column only if the fresh action equals the reviewed one.
 * selectedStructureMetadata then derives from the kept actions the expected table and the column
 * names that must be absent, the two things a check of the read-back table needs.
 */
#include "planning/structure_selection.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "planning/messages.h"
#include "planning/structure_planning.h"
#include "rules/engine_sql.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {
namespace {

// The index points into the given vector, which must outlive it and not be changed meanwhile. Of
// two actions for one column the later wins.
std::map<std::string, const StructureAction*> byColumn(const std::vector<StructureAction>& actions) {
  std::map<std::string, const StructureAction*> index;
  for (const StructureAction& action : actions)
    if (!action.Column.empty()) index[action.Column] = &action;
  return index;
}

}  // namespace

void planColumnDrops(PlanTable& table, const PlanConfig& config) {
  if (!table.Target) return;
  const domain::DbTable& target = *table.Target;
  const domain::Engine engine = config.TargetEngine;
  // constrained takes in each column of a composite index or key: an index on (a, b) bars both a
  // and b from an automatic drop.
  std::set<std::string, std::less<>> desired, constrained;
  for (const domain::Column& column : table.Desired.columns) desired.insert(column.name);
  for (const domain::DbIndex& index : target.indexes) constrained.insert(index.columns.begin(), index.columns.end());
  for (const domain::ForeignKey& key : target.foreignKeys) constrained.insert(key.columns.begin(), key.columns.end());
  const std::vector<std::string> primary = primaryColumnNames(target);
  for (const domain::Column& column : target.columns) {
    if (desired.contains(column.name)) continue;
    // A name that fails validIdentifier never reaches the SQL text below; like every OceanBase
    // column it is only reported.
    if (engine == domain::Engine::oceanBase || !rules::validIdentifier(column.name)) {
      addStructureFieldIssue(table, column.name, std::string(messages::dropOnTargetOnly));
      continue;
    }
    const bool key = column.primaryKey || std::find(primary.begin(), primary.end(), column.name) != primary.end();
    if (key || column.generated || !column.identity.empty() ||
        !rules::safeDefault(column.defaultValue, engine, column) || constrained.contains(column.name)) {
      addStructureFieldIssue(table, column.name, std::string(messages::columnDependentsManual));
      continue;
    }
    StructureAction action;
    action.Label = messages::dropField(column.name);
    action.SQL = "ALTER TABLE " + rules::qualify(table.Name, config) + " DROP COLUMN " +
                 domain::quoteIdentifier(engine, column.name) + ";";
    // Column, Change and Optional steer the later choice: an optional action runs only when
    // StructureColumns names its column, and selectedStructureMetadata reads "drop" as a column
    // that must be gone.
    action.Column = column.name;
    action.Change = "drop";
    action.Optional = true;
    table.Structure.push_back(std::move(action));
  }
}

// The table is taken by value, so planning it again leaves the caller's reviewed plan as it was.
Result<std::vector<StructureAction>> SelectedStructureActions(PlanTable table, const PlanConfig& config) {
  if (table.Name != table.Source.name || !rules::validIdentifier(table.Name) ||
      !rules::validIdentifier(config.TargetSchema) || !domain::knownEngine(config.TargetEngine))
    return fail(std::string(messages::scopeInvalid));
  if (auto preserve = config.PreserveLocalFields.find(table.Name);
      (preserve != config.PreserveLocalFields.end() && preserve->second) || !table.PreservedFields.empty() ||
      table.UnmatchedSourceRows != 0)
    return fail(std::string(messages::preserveDataOnly));
  if (config.Kind != domain::SyncKind::structure || !table.StructureIssues.empty())
    return fail(std::string(messages::structureNeedsManual));
  // The source engine is other where no snapshot set it.
  if (domain::knownEngine(config.SourceEngine) && config.SourceEngine != config.TargetEngine) {
    // Each side is judged by its own engine: the source columns by the source engine, the desired
    // ones by the target engine.
    const domain::Engine source = config.SourceEngine;
    const domain::Engine target = config.TargetEngine;
    for (const domain::Column& column : table.Source.columns)
      if (Status issue = rules::pgManualColumnIssue(source, messages::sideSource, column); !issue)
        return fail(std::move(issue.error()));
    for (const domain::Column& column : table.Desired.columns)
      if (Status issue = rules::pgManualColumnIssue(target, messages::sideTarget, column); !issue)
        return fail(std::move(issue.error()));
  }

  // The incoming actions are the reviewed ones. They are set aside and the lists emptied first, so
  // that what stands there after planStructure is from the fresh plan alone; StructureIssues was
  // found empty above.
  const std::vector<StructureAction> reviewed = std::move(table.Structure);
  table.Structure.clear();
  table.StructureFieldIssues.clear();
  planStructure(table, config);
  if (!table.StructureIssues.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < table.StructureIssues.size(); ++i) {
      if (i > 0) joined += messages::issueSeparator;
      joined += table.StructureIssues[i];
    }
    return fail(std::move(joined));
  }

  std::set<std::string, std::less<>> chosen;
  if (auto entry = config.StructureColumns.find(table.Name); entry != config.StructureColumns.end()) {
    // A listed column needs an action in both plans with the same Change, SQL and Optional. If the
    // fresh SQL differs by one character, the whole call fails rather than run something unseen; a
    // column listed twice fails too. An entry with an empty list chooses no column, whereas a
    // missing entry chooses every column action that is not optional.
    const auto reviewedActions = byColumn(reviewed);
    const auto freshActions = byColumn(table.Structure);
    for (const std::string& column : entry->second) {
      auto was = reviewedActions.find(column);
      auto now = freshActions.find(column);
      const bool same = was != reviewedActions.end() && now != freshActions.end() && !chosen.contains(column) &&
                        was->second->Change == now->second->Change && was->second->SQL == now->second->SQL &&
                        was->second->Optional == now->second->Optional;
      if (!same) return fail(messages::fieldChangeUnreviewed(column));
      chosen.insert(column);
    }
  } else {
    for (const StructureAction& action : table.Structure)
      if (!action.Column.empty() && !action.Optional) chosen.insert(action.Column);
  }

  std::vector<StructureAction> selected;
  for (StructureAction& action : table.Structure) {
    if (!action.Column.empty() && !chosen.contains(action.Column)) continue;
    // An action that needs several columns runs only when all are chosen: with RequiresColumns a
    // and b and only a chosen, it is left out. An empty list passes.
    bool required = true;
    for (const std::string& column : action.RequiresColumns) required = required && chosen.contains(column);
    if (required) selected.push_back(std::move(action));
  }
  return selected;
}

std::pair<domain::DbTable, std::set<std::string>> selectedStructureMetadata(const std::vector<StructureAction>& actions,
                                                                            const PlanTable& table) {
  std::map<std::string, std::string, std::less<>> changes;
  std::set<std::string, std::less<>> indexNames;
  for (const StructureAction& action : actions) {
    if (!action.Column.empty()) changes[action.Column] = action.Change;
    if (!action.Index.empty()) indexNames.insert(action.Index);
  }
  // The view returned points into changes, which is no longer altered from here on.
  auto changeOf = [&](std::string_view column) -> std::string_view {
    auto found = changes.find(column);
    return found == changes.end() ? std::string_view() : std::string_view(found->second);
  };
  std::pair<domain::DbTable, std::set<std::string>> result;
  domain::DbTable& expected = result.first;
  std::set<std::string>& absent = result.second;
  if (!table.Target) return result;
  expected = *table.Target;
  // The copy of Target keeps its indexes and foreign keys, but the columns are built anew. With
  // target a, b, c, a modified b, a dropped c and a desired but unchosen d, expected gets a from
  // Target and b from Desired, and absent gets c and d.
  expected.columns.clear();
  for (const domain::Column& column : table.Target->columns) {
    const std::string_view change = changeOf(column.name);
    if (change == "drop") absent.insert(column.name);
    else if (change != "modify") expected.columns.push_back(column);
  }
  for (const domain::Column& column : table.Desired.columns) {
    const std::string_view change = changeOf(column.name);
    if (change == "add" || change == "modify") {
      expected.columns.push_back(column);
      continue;
    }
    // A desired column that is neither on the target nor among the actions was not chosen, so
    // finding it afterwards is an error.
    bool onTarget = false;
    for (const domain::Column& existing : table.Target->columns) onTarget = onTarget || existing.name == column.name;
    if (!onTarget) absent.insert(column.name);
  }
  for (const domain::DbIndex& index : table.Desired.indexes)
    if (indexNames.contains(index.name)) expected.indexes.push_back(index);
  return result;
}

}  // namespace velk::planning
