/*
 * Turns the key columns of rows into comparable text and uses it to index rows, find unique
 * conflicts and order changes. KeyReader makes the text; lookupRows, validateInserts and
 * validateAndOrderUpsert compare it under the constraints they are given, which constraintsFor can
 * derive from a table. The upsert check returns change indexes in execution order, and
 * reorderChanges applies such an order to the changes.
 */
#include "planning/row_keys.h"

#include <deque>
#include <set>
#include <utility>

#include "base/json.h"
#include "planning/messages.h"

namespace velk::planning {

// The first primary index that lists columns wins, and its column order is kept: an index on (b,
// a) gives b, a even if the table lists a first. Only without one do the column flags count, in
// table order. An empty result means no primary key.
std::vector<std::string> primaryColumnNames(const domain::DbTable& table) {
  for (const domain::DbIndex& index : table.indexes)
    if (index.primary && !index.columns.empty()) return index.columns;
  std::vector<std::string> names;
  for (const domain::Column& column : table.columns)
    if (column.primaryKey) names.push_back(column.name);
  return names;
}

// Looks up positions and fields once, so that reading a row needs no search by name. The reader
// keeps pointers to the page and into `fields`, so both must outlive it. A column the page lacks
// is no error here; each read then reports that the key does not exist.
KeyReader::KeyReader(const domain::RowPage& page, const std::vector<std::string>& columns, const FieldMap& fields)
    : page_(&page) {
  positions_.reserve(columns.size());
  fields_.reserve(columns.size());
  for (const std::string& name : columns) {
    positions_.push_back(page.columnIndex(name));
    auto found = fields.find(name);
    fields_.push_back(found == fields.end() ? &empty_ : &found->second);
  }
}

// Writes the key as a JSON array of strings, so parts cannot run together: "a,b" with "c" differs
// from "a" with "b,c". Callers test `exists` first, because a failed read leaves partial text in
// `out` and may already have set holdsNull. The shared scratch_ is overwritten for each value, so
// one reader must not serve two threads at once.
keyRead KeyReader::read(std::size_t row, std::string& out) const {
  keyRead result;
  out.clear();
  out.push_back('[');
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (!positions_[i]) return result;
    const domain::RowValue value = page_->at(row, *positions_[i]);
    if (!value.present()) return result;
    if (i > 0) out.push_back(',');
    if (value.isNull()) {
      result.holdsNull = true;
      json::appendString(out, "null");
      continue;
    }
    types::valueFor(value, *fields_[i], scratch_);
    if (!scratch_.ok) return result;
    json::appendString(out, scratch_.key);
  }
  out.push_back(']');
  result.exists = true;
  return result;
}

keyRead compoundKey(const domain::Row& row, const std::vector<std::string>& columns, const FieldMap& fields,
                    std::string& out) {
  domain::RowPage page = domain::RowPage::fromRows({row});
  return KeyReader(page, columns, fields).read(0, out);
}

Result<RowIndex> lookupRows(const domain::RowPage& rows, const std::vector<std::string>& columns,
                            const FieldMap& fields) {
  RowIndex index;
  index.reserve(rows.size());
  KeyReader reader(rows, columns, fields);
  std::string key;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const keyRead read = reader.read(r, key);
    // A missing, null or repeated key gives the same failure, so a returned index holds exactly
    // one entry for each row.
    if (!read.exists || read.holdsNull || !index.try_emplace(key, r).second)
      return fail(std::string(kLookupRowsFailure));
  }
  return index;
}

Result<std::vector<uniqueConstraint>> constraintsFor(const FieldMap& fields, const domain::DbTable& table) {
  std::vector<uniqueConstraint> constraints;
  if (std::vector<std::string> key = primaryColumnNames(table); !key.empty())
    constraints.push_back({std::string(messages::primaryKeyName), std::move(key), true});
  for (const domain::DbIndex& index : table.indexes) {
    if (!index.unique || index.primary) continue;
    // A partial index covers only some rows, and its condition is not evaluated here, so the plan
    // is refused rather than checked wrongly.
    if (index.partial || index.columns.empty()) return fail(messages::uniqueIndexUncheckable(index.name));
    std::set<std::string_view> seen;
    for (const std::string& column : index.columns) {
      if (!fields.contains(column) || !seen.insert(column).second)
        return fail(messages::uniqueIndexColumnsInvalid(index.name));
    }
    constraints.push_back({messages::uniqueIndexName(index.name), index.columns, false});
  }
  return constraints;
}

Status validateInserts(const DataChanges& changes, const domain::RowPage* targetRows,
                       const std::vector<uniqueConstraint>& constraints, const FieldMap& fields, bool checkTargetRows) {
  std::string key;
  for (const uniqueConstraint& constraint : constraints) {
    std::unordered_map<std::string, std::size_t, textHash, std::equal_to<>> seen;
    seen.reserve(changes.size());
    KeyReader after(changes.after(), constraint.columns, fields);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const keyRead read = after.read(i, key);
      // A null makes a primary key unusable, but under a unique index it only takes the row out of
      // the comparison: two rows with null in the same unique column both pass.
      if (!read.exists || (read.holdsNull && constraint.primary))
        return fail(messages::sourceConstraintUncheckable(constraint.name));
      if (read.holdsNull) continue;
      if (!seen.try_emplace(key, i).second) return fail(messages::sourceConstraintDuplicates(constraint.name));
    }
    // `seen` now holds the new rows' values for this constraint. If it is empty, because each key
    // held a null, no target row can conflict.
    if (!checkTargetRows || targetRows == nullptr || seen.empty()) continue;
    KeyReader target(*targetRows, constraint.columns, fields);
    for (std::size_t r = 0; r < targetRows->size(); ++r) {
      const keyRead read = target.read(r, key);
      if (!read.exists) return fail(messages::targetDataConstraintUncheckable(constraint.name));
      if (!read.holdsNull && seen.contains(key)) return fail(messages::constraintConflictsWithTarget(constraint.name));
    }
  }
  return {};
}

// Checks the state after all changes and finds an order in which no unique value is written while
// another row still holds it. Say row A holds 1 and row B holds 2, change 0 sets A to 2 and change
// 1 sets B to 3: change 0 waits for change 1, giving the order 1, 0. If change 1 set B to 1
// instead, each would wait for the other and the call fails.
Result<std::vector<std::size_t>> validateAndOrderUpsert(
    const DataChanges& changes, const domain::RowPage* targetRows, const RowIndex& targetIndex,
    const std::vector<uniqueConstraint>& constraints, const FieldMap& fields,
    const std::vector<std::pair<std::size_t, std::size_t>>& alsoWaits) {
  const std::size_t n = changes.size();
  if (n == 0) return std::vector<std::size_t>{};
  std::unordered_map<std::string_view, std::size_t, textHash, std::equal_to<>> changeByKey;
  changeByKey.reserve(n);
  for (std::size_t i = 0; i < n; ++i) changeByKey.try_emplace(changes.key(i), i);

  ChangeWaits waits;
  std::set<std::pair<std::size_t, std::size_t>> edges;
  std::string key;
  for (const uniqueConstraint& constraint : constraints) {
    if (constraint.primary) continue;
    // Value to the change key of the target row holding it now; final
    // holders: a target row no change touches (as its key) or a change.
    std::unordered_map<std::string, std::string_view, textHash, std::equal_to<>> occupied;
    std::unordered_map<std::string, bool, textHash, std::equal_to<>> finals;
    if (targetRows != nullptr) {
      KeyReader target(*targetRows, constraint.columns, fields);
      for (const auto& [rowKey, row] : targetIndex) {
        const keyRead read = target.read(row, key);
        if (!read.exists) return fail(messages::targetTableConstraintUncheckable(constraint.name));
        if (read.holdsNull) continue;
        if (!occupied.try_emplace(key, rowKey).second)
          return fail(messages::targetTableConstraintDuplicates(constraint.name));
        // A row without a change keeps its value, so the value counts as final before the changes
        // are looked at.
        if (!changeByKey.contains(rowKey)) finals.try_emplace(key, true);
      }
    }
    KeyReader after(changes.after(), constraint.columns, fields);
    for (std::size_t i = 0; i < n; ++i) {
      const keyRead read = after.read(i, key);
      if (!read.exists) return fail(messages::constraintAfterWriteUncheckable(constraint.name));
      if (read.holdsNull) continue;
      // Fails when an untouched row or an earlier change ends with this value; no order of the
      // writes could resolve that.
      if (!finals.try_emplace(key, true).second) return fail(messages::constraintDuplicatesAfterWrite(constraint.name));
      auto held = occupied.find(key);
      // A value that is free, or held by the very row being changed, needs no waiting.
      if (held == occupied.end() || held->second == changes.key(i)) continue;
      auto holder = changeByKey.find(held->second);
      if (holder == changeByKey.end()) return fail(messages::constraintDuplicatesAfterWrite(constraint.name));
      // Several constraints can yield the same pair; `edges` admits it to the waits once.
      if (edges.emplace(i, holder->second).second) waits.emplace_back(i, holder->second);
    }
  }

  // The caller's own waits join before the ordering, so a cycle formed by both sorts together is
  // also found. Their indexes must be below n.
  for (const auto& [change, on] : alsoWaits)
    if (edges.emplace(change, on).second) waits.emplace_back(change, on);

  const std::vector<std::size_t> order = orderedByWaits(n, waits);
  if (order.size() != n) return fail(std::string(messages::uniqueKeyCycle));
  return order;
}

// `order` must name each change once. An order that is already ascending from 0 returns a plain
// copy.
DataChanges reorderChanges(const DataChanges& changes, const std::vector<std::size_t>& order) {
  bool same = true;
  for (std::size_t i = 0; i < order.size() && same; ++i) same = order[i] == i;
  if (same) return changes;
  DataChanges out;
  // Creating the columns first, in the same sequence, lets the cells below be copied by column
  // index.
  for (const std::string& c : changes.before().columns()) out.before().ensureColumn(c);
  for (const std::string& c : changes.after().columns()) out.after().ensureColumn(c);
  for (const std::string& c : changes.write().columns()) out.write().ensureColumn(c);
  for (std::size_t from : order) {
    const std::size_t to = out.add(changes.key(from), changes.status(from));
    for (std::size_t c = 0; c < changes.before().width(); ++c) out.before().set(to, c, changes.before().at(from, c));
    for (std::size_t c = 0; c < changes.after().width(); ++c) out.after().set(to, c, changes.after().at(from, c));
    for (std::size_t c = 0; c < changes.write().width(); ++c) out.write().set(to, c, changes.write().at(from, c));
  }
  return out;
}

// Repeatedly takes a change that waits for nothing and releases those waiting for it. With three
// changes and change 0 waiting on 2, the queue starts as 1, 2 and the order is 1, 2, 0. Changes in
// a cycle, and those that wait on one, are never released, so a result shorter than `changes`
// signals a cycle.
std::vector<std::size_t> orderedByWaits(std::size_t changes, const ChangeWaits& waits) {
  std::vector<std::vector<std::size_t>> waitedBy(changes);
  std::vector<std::size_t> waiting(changes, 0);
  for (const auto& [change, on] : waits) {
    // A repeated pair is counted here and listed in waitedBy equally often, so the count still
    // reaches zero.
    ++waiting[change];
    waitedBy[on].push_back(change);
  }
  std::vector<std::size_t> order;
  order.reserve(changes);
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < changes; ++i)
    if (waiting[i] == 0) ready.push_back(i);
  while (!ready.empty()) {
    const std::size_t taken = ready.front();
    ready.pop_front();
    order.push_back(taken);
    for (std::size_t next : waitedBy[taken])
      if (--waiting[next] == 0) ready.push_back(next);
  }
  return order;
}

}  // namespace velk::planning
