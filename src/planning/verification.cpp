/*
 * Checks the table read back after a write against the plan, and makes fingerprints by which two
 * tables can be compared. VerifyTable is the entry: a structure sync goes to verifyStructure, a
 * data sync to verifyMetadata and then verifyDataRows. verifyDataRows rebuilds the expected rows
 * from the target's earlier rows and the plan's changes, then pairs them with the read-back rows
 * by primary key, or by counting equal rows where the key cannot serve. Cells that are not
 * identical are compared by the text verificationValue gives them, so two forms of one value can
 * still agree.
 */
#include "planning/verification.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/codec.h"
#include "base/record.h"
#include "planning/data_planning.h"
#include "planning/local_fields.h"
#include "planning/messages.h"
#include "planning/owned_sequences.h"
#include "planning/structure_planning.h"
#include "planning/structure_selection.h"
#include "types/data_columns.h"
#include "types/field_type.h"

namespace velk::planning {
namespace {

using domain::RowValue;

// A name without an entry gets one shared default field. Otherwise the reference points into
// fields, which must outlive its use.
const types::fieldType& fieldOf(const FieldMap& fields, std::string_view name) {
  static const types::fieldType empty;
  auto found = fields.find(name);
  return found == fields.end() ? empty : found->second;
}

// The references point to the page itself, so it must stay in place as long as they are used.
std::vector<rowRef> allRows(const domain::RowPage& page) {
  std::vector<rowRef> rows;
  rows.reserve(page.size());
  for (std::size_t r = 0; r < page.size(); ++r) rows.push_back({&page, r});
  return rows;
}

// The projection key of a row over columns; false when a column is absent.
bool projectionKey(rowRef row, const std::vector<std::string>& columns, const FieldMap& fields, std::string& out,
                   std::string& text, types::convertedValue& scratch) {
  // The key is a JSON array of the cells' verification texts. Quoting keeps the cell borders:
  // ["a,b"] and ["a","b"] stay different keys. When false is returned, out holds a partial key
  // that must not be used.
  out.clear();
  out.push_back('[');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const RowValue v = row.page->find(row.row, columns[i]);
    if (!v.present()) return false;
    verificationValue(v, fieldOf(fields, columns[i]), text, scratch);
    if (i > 0) out.push_back(',');
    json::appendString(out, text);
  }
  out.push_back(']');
  return true;
}

// rowMatches against one read-back page, with the read-back column of
// every expected column looked up once per expected page.
class rowMatcher {
 public:
  // Both references are kept, so the page and the fields must outlive the matcher.
  rowMatcher(const domain::RowPage& readBack, const FieldMap& fields) : readBack_(readBack), fields_(fields) {}

  // The comparison goes one way: cells absent from the expected row are skipped and further
  // read-back columns are ignored, but a present expected cell without a read-back counterpart is
  // a mismatch.
  bool matches(rowRef expected, std::size_t back) {
    const domain::RowPage& page = *expected.page;
    const std::vector<std::optional<std::size_t>>& columns = columnsFor(page);
    for (std::size_t c = 0; c < page.width(); ++c) {
      const RowValue e = page.at(expected.row, c);
      if (!e.present()) continue;
      if (!columns[c]) return false;
      const RowValue g = readBack_.at(back, *columns[c]);
      if (!g.present()) return false;
      if (e == g) continue;  // the same value gives the same verification text
      const types::fieldType& field = fieldOf(fields_, page.columns()[c]);
      verificationValue(e, field, a_, scratch_);
      verificationValue(g, field, b_, scratch_);
      if (a_ != b_) return false;
    }
    return true;
  }

 private:
  // Pages are told apart by address, so a page must not change its columns or be replaced at the
  // same address during the matcher's life. The returned reference holds only until another page
  // is added, as growth of maps_ moves its elements.
  const std::vector<std::optional<std::size_t>>& columnsFor(const domain::RowPage& page) {
    for (const auto& [p, columns] : maps_)
      if (p == &page) return columns;
    std::vector<std::optional<std::size_t>> columns;
    columns.reserve(page.width());
    for (const std::string& name : page.columns()) columns.push_back(readBack_.columnIndex(name));
    return maps_.emplace_back(&page, std::move(columns)).second;
  }

  const domain::RowPage& readBack_;
  const FieldMap& fields_;
  std::vector<std::pair<const domain::RowPage*, std::vector<std::optional<std::size_t>>>> maps_;
  std::string a_;
  std::string b_;
  types::convertedValue scratch_;
};

}  // namespace

std::string hashEncoded(std::string_view encoded) { return sha256Hex(encoded); }

std::string hashJSON(const json::Value& value) { return sha256Hex(json::encode(value)); }

// Fingerprint builds the same bytes cell by cell, so a change to the row's JSON form must be made
// in both places.
std::string rowDigest(const domain::RowPage& page, std::size_t row) {
  std::string text;
  page.appendRowJSON(text, row);
  return sha256Hex(text);
}

namespace {

// The Table part of a fingerprint: the structure, indexes and foreign keys by name.
std::string fingerprintHead(const domain::DbTable& table) {
  // Sorting a copy makes the order in which indexes and foreign keys were listed irrelevant;
  // columns are not sorted here. The JSON object is left open for Fingerprint to add the rows and
  // the closing brace.
  domain::DbTable copy = domain::structureOf(table);
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::stable_sort(copy.indexes.begin(), copy.indexes.end(), byName);
  std::stable_sort(copy.foreignKeys.begin(), copy.foreignKeys.end(), byName);
  std::string out = "{\"Table\":";
  json::appendJSON(out, copy);
  return out;
}

// Whether the two pages hold the same rows in the same order, cell for
// cell. No means only that a cheaper look could not tell.
bool sameRowsInOrder(const domain::RowPage& a, const domain::RowPage& b) {
  if (a.size() != b.size()) return false;
  // The union of the columns, each with its position on either page.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // This is a merge, so it relies on both pages listing their columns in ascending name order.
  // Columns id, name against id, note give the pairs (0, 0), (1, none) and (none, 1).
  std::vector<std::pair<std::size_t, std::size_t>> columns;
  for (std::size_t i = 0, j = 0; i < a.width() || j < b.width();) {
    if (j == b.width() || (i < a.width() && a.columns()[i] < b.columns()[j])) columns.emplace_back(i++, none);
    else if (i == a.width() || b.columns()[j] < a.columns()[i]) columns.emplace_back(none, j++);
    else columns.emplace_back(i++, j++);
  }
  for (std::size_t r = 0; r < a.size(); ++r) {
    for (const auto& [i, j] : columns) {
      // A default RowValue stands for a column the page lacks, so a column on one page only does
      // not by itself make the rows differ: its cells are compared with that value.
      const RowValue va = i == none ? RowValue{} : a.at(r, i);
      const RowValue vb = j == none ? RowValue{} : b.at(r, j);
      if (!(va == vb)) return false;
    }
  }
  return true;
}

}  // namespace

// Row order does not count, since the row digests are sorted, but repeats do: a row held twice
// puts its digest in twice. Rows that were not read give null and an empty page gives [], so these
// two cases have different fingerprints.
std::string Fingerprint(const domain::DbTable& table) {
  std::string out = fingerprintHead(table);
  out.append(",\"Rows\":");
  if (!table.rows) {
    out.append("null");
  } else {
    // rowDigest for every row, with the member names escaped once and one
    // digest context for all.
    const domain::RowPage& page = *table.rows;
    std::vector<std::string> keys(page.width());
    for (std::size_t c = 0; c < page.width(); ++c) {
      json::appendString(keys[c], page.columns()[c]);
      keys[c].push_back(':');
    }
    std::vector<Sha256Digest> digests;
    digests.reserve(page.size());
    Sha256 sha;
    std::string text;
    for (std::size_t r = 0; r < page.size(); ++r) {
      text.assign(1, '{');
      // Absent cells are skipped, so the first one written need not be in column 0; the comma
      // therefore depends on a flag and not on c.
      bool first = true;
      for (std::size_t c = 0; c < page.width(); ++c) {
        const RowValue v = page.at(r, c);
        if (!v.present()) continue;
        if (!first) text.push_back(',');
        first = false;
        text.append(keys[c]);
        v.appendJSON(text);
      }
      text.push_back('}');
      sha.reset();
      sha.update(text);
      digests.push_back(sha.finish());
    }
    // Bytes sort as their lower-case hexadecimal texts do.
    std::sort(digests.begin(), digests.end());
    out.push_back('[');
    for (std::size_t i = 0; i < digests.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.push_back('"');
      out.append(hexEncode(digests[i]));
      out.push_back('"');
    }
    out.push_back(']');
  }
  out.push_back('}');
  return sha256Hex(out);
}

bool SameFingerprint(const domain::DbTable& a, const domain::DbTable& b) {
  // Equal tables have equal fingerprints; anything else is hashed.
  const bool rowsEqual = (!a.rows && !b.rows) || (a.rows && b.rows && sameRowsInOrder(*a.rows, *b.rows));
  // The rows are tested first, so the heads are built here only when the rows agree. The same rows
  // in another order fail this test and are settled by the full fingerprints.
  if (rowsEqual && fingerprintHead(a) == fingerprintHead(b)) return true;
  return Fingerprint(a) == Fingerprint(b);
}

// Both sides of a comparison must be given the same field, as the text depends on it. out is
// overwritten, and scratch is only a buffer that callers reuse between cells.
void verificationValue(const RowValue& value, const types::fieldType& field, std::string& out,
                       types::convertedValue& scratch) {
  types::valueFor(value, field, scratch);
  if (scratch.ok) {
    out.assign(scratch.key);
    return;
  }
  // A value that cannot be converted is compared by its JSON, so two such values agree only when
  // their JSON is the same. The prefix marks the text as coming from this path.
  std::string text;
  value.appendJSON(text);
  out.assign("raw-json:").append(sha256Hex(text));
}

// A null readBack means there is no row to compare and counts as a mismatch. The rules are those
// of rowMatcher::matches, which only looks the columns up differently, so both must change
// together.
bool rowMatches(rowRef expected, const rowRef* readBack, const FieldMap& fields) {
  if (readBack == nullptr) return false;
  std::string a;
  std::string b;
  types::convertedValue scratch;
  const domain::RowPage& page = *expected.page;
  for (std::size_t c = 0; c < page.width(); ++c) {
    const RowValue e = page.at(expected.row, c);
    if (!e.present()) continue;
    const RowValue g = readBack->page->find(readBack->row, page.columns()[c]);
    if (!g.present()) return false;
    if (e == g) continue;  // the same value gives the same verification text
    const types::fieldType& field = fieldOf(fields, page.columns()[c]);
    verificationValue(e, field, a, scratch);
    verificationValue(g, field, b, scratch);
    if (a != b) return false;
  }
  return true;
}

// Compares the rows as multisets: expected rows are grouped by the columns they hold, and each
// read-back row can satisfy one expected row at most. Read-back rows left over are not reported
// here; the caller must have compared the row counts before, as verifyDataRows does.
Status verifyUnkeyedRows(const std::vector<rowRef>& expected, const std::vector<rowRef>& readBack,
                         const FieldMap& fields) {
  struct projection {
    std::vector<std::string> columns;
    std::unordered_map<std::string, std::int64_t> counts;
  };
  std::vector<projection> projections;
  std::map<std::vector<std::string>, std::size_t> byColumns;
  std::string key;
  std::string text;
  types::convertedValue scratch;
  for (rowRef row : expected) {
    std::vector<std::string> columns;
    for (std::size_t c = 0; c < row.page->width(); ++c)
      if (row.page->at(row.row, c).present()) columns.push_back(row.page->columns()[c]);
    // A new column list gets the next position in projections. An index is kept rather than a
    // pointer because the vector grows, and it is valid only until the sort below.
    auto [at, added] = byColumns.try_emplace(columns, projections.size());
    if (added) projections.push_back({columns, {}});
    // The result needs no check: the columns are just those found present in this row.
    projectionKey(row, columns, fields, key, text, scratch);
    ++projections[at->second].counts[key];
  }
  // Wider projections choose first, because a narrow one could take the only row that fits a wide
  // one. For expected (id 1, name x) and (id 1), with (1, x) and (1, y) read back, the narrow one
  // going first would take (1, x) and leave the wide one without a match.
  std::stable_sort(projections.begin(), projections.end(),
                   [](const projection& a, const projection& b) { return a.columns.size() > b.columns.size(); });
  std::vector<bool> matched(readBack.size(), false);
  for (projection& p : projections) {
    for (std::size_t r = 0; r < readBack.size(); ++r) {
      if (matched[r] || !projectionKey(readBack[r], p.columns, fields, key, text, scratch)) continue;
      auto count = p.counts.find(key);
      // A count of zero means that all expected copies have found their row, so a further copy
      // stays free for a narrower projection.
      if (count == p.counts.end() || count->second == 0) continue;
      --count->second;
      matched[r] = true;
    }
    for (const auto& [k, count] : p.counts)
      if (count != 0) return fail(std::string(messages::readBackRowsDiffer));
  }
  return {};
}

// Checks that everything expected is there, not that nothing else is: additional columns, indexes
// or foreign keys in readBack pass. The caller passes the column comparison, which differs for a
// newly created table.
Status verifyMetadata(const ColumnComparer& equal, const domain::DbTable& expected, const domain::DbTable& readBack,
                      const PlanConfig& config) {
  if (primaryColumnNames(expected) != primaryColumnNames(readBack))
    return fail(std::string(messages::readBackKeyDiffers));
  for (const domain::Column& column : expected.columns) {
    const domain::Column* got = nullptr;
    for (const domain::Column& c : readBack.columns)
      if (c.name == column.name) got = &c;
    if (got == nullptr || !equal(column, *got, config)) return fail(messages::targetFieldDiffers(column.name));
  }
  for (const domain::DbIndex& index : expected.indexes) {
    // The key columns, with their order, were already compared above, so the primary index is not
    // looked up by name.
    if (index.primary) continue;
    const domain::DbIndex* got = nullptr;
    for (const domain::DbIndex& i : readBack.indexes)
      if (i.name == index.name) got = &i;
    if (got == nullptr || !indexesEqual(index, *got)) return fail(messages::targetIndexDiffers(index.name));
  }
  if (!foreignKeysCovered(expected.foreignKeys, readBack.foreignKeys))
    return fail(std::string(messages::readBackForeignKeysDiffer));
  if (expected.kind == "view" && expected.definition != readBack.definition)
    return fail(std::string(messages::readBackViewDiffers));
  return {};
}

// Target must be set, and for an upsert its rows too, since they are used without a test here;
// VerifyTable makes sure of both.
Status verifyDataRows(const domain::RowPage& readBack, const PlanTable& table, const PlanConfig& config) {
  const FieldMap fields = types::dataColumns(table.Target->columns, config.TargetEngine, config.TargetMode);
  const std::vector<std::string> key = primaryColumnNames(*table.Target);
  const DataChanges& changes = table.Data;
  std::vector<rowRef> expected;
  // Filled for an upsert only, in step with expected; in the other modes it stays empty, so reads
  // of it need a bounds test. The pointers go to keys inside targetIndex, which must not change
  // while they are used.
  std::vector<const std::string*> knownKeys;  // per expected row, when already read
  std::optional<RowIndex> targetIndex;
  RowIndex lastChange;  // upsert: the last change of each key
  const domain::RowPage* targetRows = table.Target->rows ? &*table.Target->rows : nullptr;
  const domain::WriteMode mode = table.WriteMode;
  if (mode == domain::WriteMode::insert || mode == domain::WriteMode::truncateInsert) {
    // With 3 earlier rows and 2 changes, an insert expects 5 rows and a truncateInsert 2.
    if (mode == domain::WriteMode::insert && targetRows) expected = allRows(*targetRows);
    for (std::size_t i = 0; i < changes.size(); ++i) expected.push_back({&changes.after(), i});
  } else if (mode == domain::WriteMode::upsert) {
    auto index = lookupRows(*targetRows, key, fields);
    if (!index) return fail(std::move(index.error()));
    targetIndex = std::move(*index);
    // Every target row, or the last change of its key, and the changes of new keys.
    for (std::size_t i = 0; i < changes.size(); ++i) lastChange.insert_or_assign(changes.key(i), i);
    // Ascending order lets the later change of a key overwrite the earlier one. With target keys 1
    // and 2 and changes for keys 2, 3 and 3, the expected rows are target row 1, the change of 2
    // and the second change of 3: three rows.
    expected.reserve(targetIndex->size() + lastChange.size());
    knownKeys.reserve(targetIndex->size() + lastChange.size());
    for (const auto& [k, r] : *targetIndex) {
      auto change = lastChange.find(k);
      // A target row's key is the one its index was built with.
      if (change == lastChange.end()) {
        expected.push_back({targetRows, r});
        knownKeys.push_back(&k);
      } else {
        expected.push_back({&changes.after(), change->second});
        // Null makes the final loop read the key from the changed row itself instead of taking
        // over the one it was filed under.
        knownKeys.push_back(nullptr);
      }
    }
    for (const auto& [k, i] : lastChange) {
      if (targetIndex->contains(k)) continue;
      expected.push_back({&changes.after(), i});
      knownKeys.push_back(nullptr);
    }
  } else {
    return fail(std::string(messages::writeModeUnverifiable));
  }
  // Equal counts make the one-way match below sufficient: if each expected row has a key of its
  // own and finds its row, no read-back row can be left over.
  if (readBack.size() != expected.size()) return fail(messages::readBackRowCount(readBack.size(), expected.size()));
  // One null key value in any expected row is enough to give up pairing by key for the whole
  // table.
  bool keyed = !key.empty();
  for (std::size_t i = 0; keyed && i < expected.size(); ++i)
    for (const std::string& k : key)
      if (expected[i].page->find(expected[i].row, k).isNull()) keyed = false;
  const std::vector<std::string>& preserved = table.PreservedFields;
  if (!keyed) {
    // Preserved fields are compared between a row's earlier and present state, and without a key
    // the two cannot be paired.
    if (!preserved.empty()) return fail(std::string(messages::preservedFieldsNoKey));
    return verifyUnkeyedRows(expected, allRows(readBack), fields);
  }
  auto readIndex = lookupRows(readBack, key, fields);
  if (!readIndex) return fail(std::move(readIndex.error()));
  std::string k;
  // This pass goes over the target's earlier rows, not the expected ones, and pairs each by key
  // with its read-back row. A row no longer found is passed on as a null page, and
  // verifyPreservedLocalWires decides what that means.
  if (!preserved.empty() && targetRows) {
    KeyReader reader(*targetRows, key, fields);
    for (std::size_t r = 0; r < targetRows->size(); ++r) {
      const keyRead read = reader.read(r, k);
      if (!read.exists || read.holdsNull) return fail(std::string(messages::preservedFieldsNoKey));
      auto got = readIndex->find(k);
      if (Status ok = verifyPreservedLocalWires(preserved, targetRows, r, got == readIndex->end() ? nullptr : &readBack,
                                                got == readIndex->end() ? 0 : got->second);
          !ok)
        return ok;
    }
  }
  RowIndex seen;  // the keys read from the expected rows
  // Known keys are never entered in seen, so the reserved size leaves them out.
  seen.reserve(expected.size() -
               static_cast<std::size_t>(std::count_if(knownKeys.begin(), knownKeys.end(),
                                                      [](const std::string* k) { return k != nullptr; })));
  // The expected rows come from the target's page and the changes' page.
  // A reader points into itself: each stays where it was made.
  std::vector<std::pair<const domain::RowPage*, std::unique_ptr<KeyReader>>> readers;
  rowMatcher matcher(readBack, fields);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const rowRef row = expected[i];
    const std::string* known = i < knownKeys.size() ? knownKeys[i] : nullptr;
    bool exists = true;
    if (known == nullptr) {
      auto reader = std::find_if(readers.begin(), readers.end(), [&](const auto& r) { return r.first == row.page; });
      if (reader == readers.end())
        reader = readers.emplace(readers.end(), row.page, std::make_unique<KeyReader>(*row.page, key, fields));
      exists = reader->second->read(row.row, k).exists;
    }
    // The keys of target rows differ from each other: a repeat needs a key
    // read from a change, the same as another change's or a kept target row's.
    const bool repeated = known == nullptr && (!seen.try_emplace(k, 0).second ||
                                               (targetIndex && targetIndex->contains(k) && !lastChange.contains(k)));
    // For a known key nothing was read in this round, so k may still hold an earlier row's key and
    // must not be used.
    const std::string& rowKey = known != nullptr ? *known : k;
    auto got = readIndex->find(rowKey);
    if (!exists || repeated || got == readIndex->end() || !matcher.matches(row, got->second))
      return fail(std::string(messages::readBackValuesDiffer));
  }
  return {};
}

// A table without Target was newly created and is compared with Desired as a whole. Otherwise the
// same selection as for execution is worked out again from the plan, so table must still hold the
// state from before the write.
Status verifyStructure(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack) {
  if (!table.Target) return verifyMetadata(newStructureColumnsEqual, table.Desired, readBack, config);
  auto actions = SelectedStructureActions(table, config);
  if (!actions) return std::unexpected(std::move(actions.error()));
  auto [expected, absent] = selectedStructureMetadata(*actions, table);
  // verifyMetadata lets additional columns pass, so dropped and unchosen columns have to be looked
  // for here.
  for (const domain::Column& column : readBack.columns)
    if (absent.contains(column.name)) return fail(messages::targetFieldUnselected(column.name));
  return verifyMetadata(columnsEqual, expected, readBack, config);
}

Status VerifyTable(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack) {
  if (readBack.name != table.Name || readBack.kind != table.Desired.kind)
    return fail(std::string(messages::writtenObjectMissing));
  if (config.Kind == domain::SyncKind::structure) return verifyStructure(table, config, readBack);
  // Only truncateInsert can do without the target's earlier rows, because its expected rows are
  // the changes alone.
  if (config.Kind != domain::SyncKind::data || !table.Target || !readBack.rows ||
      (table.WriteMode != domain::WriteMode::truncateInsert && !table.Target->rows))
    return fail(std::string(messages::targetRowsIncomplete));
  // A data write must leave the definition alone, so the earlier Target itself is what is expected
  // here.
  if (Status ok = verifyMetadata(columnsEqual, *table.Target, readBack, config); !ok) return ok;
  auto preserved = preservedLocalFieldsForExecution(table, config);
  if (!preserved) return fail(std::move(preserved.error()));
  // The preservable fields are worked out again from the columns read back and must equal the
  // planned list; a difference means the fields can no longer be treated as planned.
  if (!preserved->empty() &&
      PreservableLocalFields(table.Source.columns, readBack.columns, config.SourceEngine, config.SourceMode,
                             config.TargetEngine, config.TargetMode) != table.PreservedFields)
    return fail(std::string(messages::preservedFieldTypeChanged));
  return verifyDataRows(*readBack.rows, table, config);
}

}  // namespace velk::planning
