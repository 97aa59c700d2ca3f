/*
 * Plans the data changes of one table: it settles the write mode, runs the guards, turns source
 * rows into changes and renders these as SQL. Upsert matches source rows to target rows by primary
 * key and yields inserts and updates, while the other accepted modes insert every source row.
 * planData fills the PlanTable step by step and checks what planRows relies on, such as the
 * presence of the row pages, so its guards must run first. A failure can therefore leave earlier
 * fields of the table set.
 */
#include "planning/data_planning.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "planning/catalog_reference_checks.h"
#include "planning/local_fields.h"
#include "planning/messages.h"
#include "planning/plan_guards.h"
#include "planning/row_keys.h"
#include "planning/row_preparation.h"
#include "planning/self_references.h"
#include "planning/statements.h"
#include "rules/pg_field_guards.h"
#include "types/data_columns.h"
#include "types/field_compatibility.h"
#include "types/field_type.h"

namespace velk::planning {
namespace {

using domain::Engine;
using domain::WriteMode;
using NameSet = std::set<std::string, std::less<>>;

// The key columns of the source rows as the row preparation writes them; a
// refused value is left absent, so that its key does not exist.
domain::RowPage convertedKeyColumns(std::string_view table, const domain::RowPage& rows,
                                    const std::vector<std::string>& key, const FieldMap& sourceFields,
                                    const FieldMap& targetFields, const PlanConfig& config) {
  // Holds just the key columns, in target key order, with one row for each source row. Row r here
  // must stay row r of the source, because planRows reads keys and prepares rows with the same
  // number.
  domain::RowPage out(key);
  std::vector<std::optional<std::size_t>> from;
  for (const std::string& name : key) from.push_back(rows.columnIndex(name));
  cellValue cell;
  types::convertedValue scratch;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t to = out.addRow();
    for (std::size_t c = 0; c < key.size(); ++c) {
      // A key column the source page does not hold stays absent in the output.
      if (!from[c]) continue;
      const domain::RowValue value = rows.at(r, *from[c]);
      if (!value.present()) continue;
      // Dereferenced without a test: planRows calls this only after it has found every key column
      // in both field maps.
      const types::fieldType& source = sourceFields.find(key[c])->second;
      const types::fieldType& target = targetFields.find(key[c])->second;
      if (convertDataValue(value, table, key[c], source, target, config, cell, scratch)) out.set(to, c, cell.value);
    }
  }
  return out;
}

Status planRows(PlanTable& table, const PlanConfig& config, WriteMode mode, const NameSet& preserved,
                const FieldMap& sourceFields, const FieldMap& targetFields) {
  const domain::DbTable& target = *table.Target;
  const std::vector<std::string> targetKey = primaryColumnNames(target);
  const domain::Row defaults = projectedDefaults(target.columns, targetFields, config.TargetEngine);
  auto constraints = constraintsFor(targetFields, target);
  if (!constraints) return fail(std::move(constraints.error()));
  const domain::RowPage& sourceRows = *table.Source.rows;
  // Null is possible only for truncateInsert, since planData refuses the other modes when the
  // target rows were not read.
  const domain::RowPage* targetRows = target.rows ? &*target.rows : nullptr;
  DataChanges changes;

  // No key matching takes place in these modes, so each source row becomes an insert.
  if (mode != WriteMode::upsert) {
    RowPreparer preparer(table, sourceRows, targetRows, defaults, sourceFields, targetFields, nullptr, config);
    for (std::size_t r = 0; r < sourceRows.size(); ++r) {
      if (Status done = preparer.prepare(r, std::nullopt); !done) return done;
      // Changes are labelled by position, counted from one: the first source row is #1.
      preparer.addChange(changes, "#" + std::to_string(r + 1), ChangeStatus::insert, std::nullopt);
    }
    if (Status valid = validateInserts(changes, targetRows, *constraints, targetFields, mode == WriteMode::insert);
        !valid)
      return valid;
    auto waits = selfReferenceWaits(changes, target, targetFields, config);
    if (!waits) return fail(std::move(waits.error()));
    // Source order is kept unless some changes have to wait for others.
    if (!waits->empty()) changes = reorderChanges(changes, orderedByWaits(changes.size(), *waits));
    table.Data = std::move(changes);
    table.UnmatchedSourceRows = 0;
    return {};
  }

  const std::vector<std::string> sourceKey = primaryColumnNames(table.Source);
  // The keys must have the same columns, but their order may differ: (a, b) fits (b, a), since
  // columns are looked up by name and target order is used from here on.
  bool keysFit = !targetKey.empty() && targetKey.size() == sourceKey.size();
  bool keysConverted = false;
  for (std::size_t i = 0; keysFit && i < targetKey.size(); ++i) {
    bool inSource = false;
    for (const std::string& s : sourceKey) inSource = inSource || s == targetKey[i];
    auto sf = sourceFields.find(targetKey[i]);
    auto tf = targetFields.find(targetKey[i]);
    keysFit = inSource && sf != sourceFields.end() && tf != targetFields.end();
    // A misfit ends the loop through its condition; a compatible pair needs no conversion, so the
    // source value can serve as the key as it stands.
    if (!keysFit || types::compatibleFields(sf->second, tf->second)) continue;
    // A key the row preparation converts is matched by its converted value.
    keysFit = incompatibleConversion(sf->second, tf->second, table.Name, targetKey[i], config) != carried::none;
    keysConverted = true;
  }
  if (!keysFit) return fail(std::string(messages::keysIncompatible));
  auto index = lookupRows(*targetRows, targetKey, targetFields);
  if (!index) return fail(messages::inTargetData(index.error().message()));

  RowPreparer preparer(table, sourceRows, targetRows, defaults, sourceFields, targetFields,
                       preserved.empty() ? nullptr : &preserved, config);
  const domain::RowPage convertedKeys =
      keysConverted ? convertedKeyColumns(table.Name, sourceRows, targetKey, sourceFields, targetFields, config)
                    : domain::RowPage();
  // Target field types are used for both sides, so that equal keys give equal text. When any key
  // column needs conversion, the whole key is read from the converted page.
  KeyReader keys(keysConverted ? convertedKeys : sourceRows, targetKey, targetFields);
  // Source keys seen so far: those of matched rows are marked in `matched`.
  std::vector<bool> matched(targetRows->size(), false);
  // Source keys with no target row are remembered here, because matched cannot reveal a repeat
  // among them.
  RowIndex unmatchedKeys;
  // Both sides are mostly read in key order: the target row after the last
  // match is tried first, by its key, before the index. Keys are unique in
  // the index, so a row of an equal key is the one the index holds.
  KeyReader targetKeys(*targetRows, targetKey, targetFields);
  std::string key, nextKey;
  std::size_t next = 0;
  std::int64_t unmatched = 0;
  for (std::size_t r = 0; r < sourceRows.size(); ++r) {
    const keyRead read = keys.read(r, key);
    std::optional<std::size_t> row;
    // A key that is absent or holds a null cannot identify a row and is refused like a repeated
    // one.
    bool duplicate = !read.exists || read.holdsNull;
    if (!duplicate) {
      // With target keys 1, 2, 3 and source keys 1, 3, 2, key 1 matches at position 0. Key 3
      // misses at position 1, is found through the index at row 2 and moves next to 3. Key 2 then
      // finds next past the end and goes to the index as well.
      if (next < targetRows->size() && targetKeys.read(next, nextKey).exists && nextKey == key) {
        row = next;
        // The old mark has to be read before it is set, or every match would look like a
        // duplicate.
        duplicate = matched[next];
        matched[next] = true;
        next = next + 1;
      } else if (auto found = index->find(key); found != index->end()) {
        row = found->second;
        duplicate = matched[*row];
        matched[*row] = true;
        next = *row + 1;
      } else {
        // The insertion fails exactly when an earlier source row had the same unmatched key.
        duplicate = !unmatchedKeys.try_emplace(key, r).second;
      }
    }
    // One unfit key refuses the whole table, and this precedes the skip below, so repeated keys
    // fail even among rows that would only be counted.
    if (duplicate) return fail(std::string(messages::sourceKeysUnfit));
    // While local fields are preserved, source rows without a target row are counted and not
    // inserted.
    if (!row && !preserved.empty()) {
      ++unmatched;
      continue;
    }
    if (Status done = preparer.prepare(r, row); !done) return done;
    // A matched row with nothing to write yields no change; an unmatched one is still inserted.
    if (row && preparer.writes().empty()) continue;
    preparer.addChange(changes, key, row ? ChangeStatus::update : ChangeStatus::insert, row);
  }
  auto waits = selfReferenceWaits(changes, target, targetFields, config);
  if (!waits) return fail(std::move(waits.error()));
  // Target rows that no source key matched get no change of their own, but they are passed on here
  // for the constraint checks.
  auto order = validateAndOrderUpsert(changes, targetRows, *index, *constraints, targetFields, *waits);
  if (!order) return fail(std::move(order.error()));
  table.Data = reorderChanges(changes, *order);
  table.UnmatchedSourceRows = unmatched;
  return {};
}

}  // namespace

Decoded<WriteMode> writeModeFor(const PlanConfig& config, const std::string& table) {
  if (config.WriteModes) {
    auto found = config.WriteModes->find(table);
    // An entry of none counts as no entry, so both end in upsert.
    if (found != config.WriteModes->end() && found->second != WriteMode::none) return found->second;
  }
  return WriteMode::upsert;
}

Status planData(PlanTable& table, Engine source, std::string_view sourceMode, const PlanConfig& config) {
  table.WriteMode = writeModeFor(config, table.Name);
  const WriteMode mode = table.WriteMode;
  // An unknown text is kept in the plan, with this issue.
  if (mode == WriteMode::other) return fail(std::string(messages::writeModeInvalid));
  if (!table.Target || table.Target->kind != "table") {
    // Set before failing, so the plan records that the table's structure is needed first.
    table.RequiredStructure = true;
    return fail(std::string(messages::targetTableMissing));
  }
  if (Status guard = checkPGProtectedPlan(table, config); !guard) return guard;
  if (Status guard = checkOpenGaussSparsePlan(table, config); !guard) return guard;
  // Recorded whether or not the user asked for preservation; only the request below turns
  // candidates into preserved fields.
  table.PreservableFields = localPreservationCandidates(table, config);
  if (auto asked = config.PreserveLocalFields.find(table.Name);
      asked != config.PreserveLocalFields.end() && asked->second) {
    if (table.PreservableFields.empty()) return fail(std::string(messages::preserveNeedsNativeFields));
    table.PreservedFields = table.PreservableFields;
  }
  auto preserved = preservedLocalFieldsForExecution(table, config);
  if (!preserved) return fail(std::move(preserved.error()));
  const Engine targetEngine = config.TargetEngine;
  table.NonTransactional = mode == WriteMode::truncateInsert && targetEngine == Engine::oceanBase;
  if (mode == WriteMode::truncateInsert) {
    bool referenced = false;
    if (config.ReferencedTargetTables) {
      auto found = config.ReferencedTargetTables->find(table.Name);
      referenced = found != config.ReferencedTargetTables->end() && found->second;
    }
    // Foreign keys in either direction rule out truncateInsert: the table's own and those known to
    // refer to it.
    if (!table.Target->foreignKeys.empty() || referenced) return fail(std::string(messages::targetForeignKeysTruncate));
  }
  const FieldMap targetFields = types::dataColumns(table.Target->columns, targetEngine, config.TargetMode);
  const FieldMap sourceFields = types::dataColumns(table.Source.columns, source, sourceMode);
  bool sourceHas = false;
  for (const domain::Column& column : table.Target->columns) {
    sourceHas = false;
    for (const domain::Column& s : table.Source.columns) sourceHas = sourceHas || s.name == column.name;
    // Truncation removes whole rows, so every column that is not preserved is checked. The other
    // modes check only columns the source has too, leaving a manual column that exists solely on
    // the target alone.
    if (!preserved->contains(column.name) && (mode == WriteMode::truncateInsert || sourceHas)) {
      if (Status issue = rules::pgManualColumnIssue(targetEngine, messages::sideTarget, column); !issue) {
        if (mode != WriteMode::truncateInsert) return issue;
        return fail(Error::wrapped(messages::cannotTruncate(issue.error().message()), issue.error()));
      }
    }
    // Applies in each mode and to all target columns, including preserved ones and those the
    // source lacks.
    auto field = targetFields.find(column.name);
    if (field != targetFields.end() && field->second.pgType && field->second.kind == types::ValueKind::unsupported)
      return fail(messages::targetFieldDependencyNeedsReview(column.name));
  }
  // Preserved columns are handed over as exceptions, so a manual type there does not block the
  // plan.
  if (Status issue = rules::manualDataSourceIssueExcept(table.Source.columns, source, &*preserved); !issue)
    return issue;
  // Upsert dereferences these rows in planRows; truncateInsert can plan without them.
  if (mode != WriteMode::truncateInsert && !table.Target->rows) return fail(std::string(messages::targetRowsUnread));
  if (!table.Source.rows) return fail(std::string(messages::sourceRowsIncomplete));
  for (const domain::Column& column : table.Source.columns) {
    auto field = sourceFields.find(column.name);
    // Differing or empty modes refuse the table because of the column alone, before any row is
    // looked at.
    if (field != sourceFields.end() && field->second.kind == types::ValueKind::pgCatalogReference &&
        !pgCatalogReferenceModesMatch(sourceMode, config.TargetMode))
      return fail(messages::catalogReferenceNeedsSameMode(column.name));
  }
  if (Status planned = planRows(table, config, mode, *preserved, sourceFields, targetFields); !planned) return planned;
  auto statements = buildDataStatements(true, table, config);
  if (!statements) {
    // Drops the changes planRows has stored, so that no plan shows changes without their
    // statements.
    table.Data = DataChanges();
    return fail(std::move(statements.error()));
  }
  for (const Statement& statement : *statements) table.DataSQL.push_back(statement.SQL + ";");
  return {};
}

}  // namespace velk::planning
