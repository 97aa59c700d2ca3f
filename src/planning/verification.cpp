#include "planning/verification.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/codec.h"
#include "base/record.h"
#include "planning/data_planning.h"
#include "planning/local_fields.h"
#include "planning/structure_planning.h"
#include "types/data_columns.h"
#include "types/field_type.h"

namespace velk::planning {
namespace {

using domain::RowValue;

const types::fieldType& fieldOf(const FieldMap& fields, std::string_view name) {
  static const types::fieldType empty;
  auto found = fields.find(name);
  return found == fields.end() ? empty : found->second;
}

std::vector<rowRef> allRows(const domain::RowPage& page) {
  std::vector<rowRef> rows;
  rows.reserve(page.size());
  for (std::size_t r = 0; r < page.size(); ++r) rows.push_back({&page, r});
  return rows;
}

// The projection key of a row over columns; false when a column is absent.
bool projectionKey(rowRef row, const std::vector<std::string>& columns, const FieldMap& fields, std::string& out,
                   std::string& text, types::convertedValue& scratch) {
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

}  // namespace

std::string hashEncoded(std::string_view encoded) { return sha256Hex(encoded); }

std::string hashJSON(const json::Value& value) { return sha256Hex(json::encode(value)); }

std::string rowDigest(const domain::RowPage& page, std::size_t row) {
  std::string text;
  page.appendRowJSON(text, row);
  return sha256Hex(text);
}

std::string Fingerprint(const domain::DbTable& table) {
  domain::DbTable copy = domain::structureOf(table);
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::stable_sort(copy.indexes.begin(), copy.indexes.end(), byName);
  std::stable_sort(copy.foreignKeys.begin(), copy.foreignKeys.end(), byName);
  std::string out = "{\"Table\":";
  json::appendJSON(out, copy);
  out.append(",\"Rows\":");
  if (!table.rows) {
    out.append("null");
  } else {
    std::vector<std::string> digests;
    digests.reserve(table.rows->size());
    for (std::size_t r = 0; r < table.rows->size(); ++r) digests.push_back(rowDigest(*table.rows, r));
    std::sort(digests.begin(), digests.end());
    out.push_back('[');
    for (std::size_t i = 0; i < digests.size(); ++i) {
      if (i > 0) out.push_back(',');
      json::appendString(out, digests[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return sha256Hex(out);
}

void verificationValue(const RowValue& value, const types::fieldType& field, std::string& out,
                       types::convertedValue& scratch) {
  types::valueFor(value, field, scratch);
  if (scratch.ok) {
    out.assign(scratch.key);
    return;
  }
  std::string text;
  value.appendJSON(text);
  out.assign("raw-json:").append(sha256Hex(text));
}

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
    const types::fieldType& field = fieldOf(fields, page.columns()[c]);
    verificationValue(e, field, a, scratch);
    verificationValue(g, field, b, scratch);
    if (a != b) return false;
  }
  return true;
}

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
    auto [at, added] = byColumns.try_emplace(columns, projections.size());
    if (added) projections.push_back({columns, {}});
    projectionKey(row, columns, fields, key, text, scratch);
    ++projections[at->second].counts[key];
  }
  std::stable_sort(projections.begin(), projections.end(),
                   [](const projection& a, const projection& b) { return a.columns.size() > b.columns.size(); });
  std::vector<bool> matched(readBack.size(), false);
  for (projection& p : projections) {
    for (std::size_t r = 0; r < readBack.size(); ++r) {
      if (matched[r] || !projectionKey(readBack[r], p.columns, fields, key, text, scratch)) continue;
      auto count = p.counts.find(key);
      if (count == p.counts.end() || count->second == 0) continue;
      --count->second;
      matched[r] = true;
    }
    for (const auto& [k, count] : p.counts)
      if (count != 0) return fail("目标表回读数据与预期不一致，请核对字段值和重复记录");
  }
  return {};
}

Status verifyMetadata(const ColumnComparer& equal, const domain::DbTable& expected, const domain::DbTable& readBack,
                      const PlanConfig& config) {
  if (primaryColumnNames(expected) != primaryColumnNames(readBack)) return fail("目标表主键定义与预期不一致");
  for (const domain::Column& column : expected.columns) {
    const domain::Column* got = nullptr;
    for (const domain::Column& c : readBack.columns)
      if (c.name == column.name) got = &c;
    if (got == nullptr || !equal(column, *got, config)) return fail("目标字段 " + column.name + " 的定义与预期不一致");
  }
  for (const domain::DbIndex& index : expected.indexes) {
    if (index.primary) continue;
    const domain::DbIndex* got = nullptr;
    for (const domain::DbIndex& i : readBack.indexes)
      if (i.name == index.name) got = &i;
    if (got == nullptr || !indexesEqual(index, *got)) return fail("目标索引 " + index.name + " 的定义与预期不一致");
  }
  if (!foreignKeysCovered(expected.foreignKeys, readBack.foreignKeys)) return fail("目标外键定义与预期不一致");
  if (expected.kind == "view" && expected.definition != readBack.definition) return fail("目标视图定义与预期不一致");
  return {};
}

Status verifyDataRows(const domain::RowPage& readBack, const PlanTable& table, const PlanConfig& config) {
  const FieldMap fields = types::dataColumns(table.Target->columns, domain::engineFromName(config.TargetEngine),
                                             config.TargetMode);
  const std::vector<std::string> key = primaryColumnNames(*table.Target);
  const DataChanges& changes = table.Data;
  std::vector<rowRef> expected;
  const domain::RowPage* targetRows = table.Target->rows ? &*table.Target->rows : nullptr;
  if (table.WriteMode == "insert" || table.WriteMode == "truncate-insert") {
    if (table.WriteMode == "insert" && targetRows) expected = allRows(*targetRows);
    for (std::size_t i = 0; i < changes.size(); ++i) expected.push_back({&changes.after(), i});
  } else if (table.WriteMode == "upsert") {
    auto index = lookupRows(*targetRows, key, fields);
    if (!index) return fail(std::move(index.error()));
    std::unordered_map<std::string, rowRef, textHash, std::equal_to<>> byKey;
    byKey.reserve(index->size() + changes.size());
    for (const auto& [k, r] : *index) byKey[k] = {targetRows, r};
    for (std::size_t i = 0; i < changes.size(); ++i) byKey[changes.key(i)] = {&changes.after(), i};
    expected.reserve(byKey.size());
    for (const auto& [k, r] : byKey) expected.push_back(r);
  } else {
    return fail("写入方式无效，无法核验");
  }
  if (readBack.size() != expected.size())
    return fail("目标表回读得到 " + std::to_string(readBack.size()) + " 行，预期为 " + std::to_string(expected.size()) +
                " 行");
  bool keyed = !key.empty();
  for (std::size_t i = 0; keyed && i < expected.size(); ++i)
    for (const std::string& k : key)
      if (expected[i].page->find(expected[i].row, k).isNull()) keyed = false;
  const std::vector<std::string>& preserved = table.PreservedFields;
  if (!keyed) {
    if (!preserved.empty()) return fail("目标本地字段缺少可核验的主键");
    return verifyUnkeyedRows(expected, allRows(readBack), fields);
  }
  auto readIndex = lookupRows(readBack, key, fields);
  if (!readIndex) return fail(std::move(readIndex.error()));
  std::string k;
  if (!preserved.empty() && targetRows) {
    KeyReader reader(*targetRows, key, fields);
    for (std::size_t r = 0; r < targetRows->size(); ++r) {
      const keyRead read = reader.read(r, k);
      if (!read.exists || read.holdsNull) return fail("目标本地字段缺少可核验的主键");
      auto got = readIndex->find(k);
      if (Status ok = verifyPreservedLocalWires(preserved, targetRows, r, got == readIndex->end() ? nullptr : &readBack,
                                                got == readIndex->end() ? 0 : got->second);
          !ok)
        return ok;
    }
  }
  RowIndex seen;
  seen.reserve(expected.size());
  for (rowRef row : expected) {
    KeyReader reader(*row.page, key, fields);
    const keyRead read = reader.read(row.row, k);
    auto got = readIndex->find(k);
    rowRef back;
    if (got != readIndex->end()) back = {&readBack, got->second};
    if (!read.exists || !seen.try_emplace(k, 0).second || got == readIndex->end() ||
        !rowMatches(row, &back, fields))
      return fail("目标表回读数据与预期不一致，请核对主键对应的字段值");
  }
  return {};
}

Status verifyStructure(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack) {
  if (!table.Target) return verifyMetadata(newStructureColumnsEqual, table.Desired, readBack, config);
  auto actions = SelectedStructureActions(table, config);
  if (!actions) return std::unexpected(std::move(actions.error()));
  auto [expected, absent] = selectedStructureMetadata(*actions, table);
  for (const domain::Column& column : readBack.columns)
    if (absent.contains(column.name)) return fail("目标字段 " + column.name + " 存在，与选定的结构变更不一致");
  return verifyMetadata(columnsEqual, expected, readBack, config);
}

Status VerifyTable(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack) {
  if (readBack.name != table.Name || readBack.kind != table.Desired.kind)
    return fail("写入后未找到预期类型的目标对象");
  if (config.Kind == "structure") return verifyStructure(table, config, readBack);
  if (config.Kind != "data" || !table.Target || !readBack.rows ||
      (table.WriteMode != "truncate-insert" && !table.Target->rows))
    return fail("未读到完整的目标数据，无法核验");
  if (Status ok = verifyMetadata(columnsEqual, *table.Target, readBack, config); !ok) return ok;
  auto preserved = preservedLocalFieldsForExecution(table, config);
  if (!preserved) return fail(std::move(preserved.error()));
  if (!preserved->empty() &&
      PreservableLocalFields(table.Source.columns, readBack.columns, config.SourceEngine, config.SourceMode,
                             config.TargetEngine, config.TargetMode) != table.PreservedFields)
    return fail("目标本地字段的原生目录类型已经变化，无法核验");
  return verifyDataRows(*readBack.rows, table, config);
}

}  // namespace velk::planning
