/*
 * Stores a table's row changes column-wise and converts them to and from JSON, and answers
 * questions about the storage types a plan table uses. A change is one index shared by the key,
 * the status and the before, after and write pages, so rows are added to all of them together
 * through add. Reading goes through the same add and then fills the new row member by member.
 */
#include "planning/plan.h"

#include <utility>

#include "base/messages.h"
#include "domain/pg_protected_types.h"
#include "planning/messages.h"
#include "types/field_type.h"
#include "types/opengauss_types.h"
#include "types/type_parts.h"

namespace velk::planning {
namespace {

// Pages share their columns among rows, so a row can lack values even when the page is wide.
bool hasPresentValue(const domain::RowPage& page, std::size_t row) {
  for (std::size_t c = 0; c < page.width(); ++c)
    if (page.at(row, c).present()) return true;
  return false;
}

// One row image of a change: an object of column values, or null.
bool readImage(json::Value&& value, domain::RowPage& page, std::size_t row, const char*& reason) {
  if (value.isNull()) return true;
  if (!value.isObject()) {
    // The reason is a plain pointer, so these constants must stay views of whole, null-terminated
    // literals.
    reason = velk::messages::needObject.data();
    return false;
  }
  for (json::Member& member : value.members()) page.set(row, page.ensureColumn(member.name), member.value);
  return true;
}

bool readText(const json::Value& value, std::string& out, const char*& reason) {
  if (value.isNull()) return true;
  if (!value.isString()) {
    reason = messages::needsText.data();
    return false;
  }
  out = value.asString();
  return true;
}

// A later "status" replaces an earlier one; null leaves it.
bool readStatus(const json::Value& value, ChangeStatus& out, const char*& reason) {
  if (value.isNull()) return true;
  if (!value.isString()) {
    reason = messages::needsText.data();
    return false;
  }
  out = fromName<ChangeStatus>(value.asString());
  return true;
}

// An empty list gives false.
bool anyColumn(const std::vector<domain::Column>& columns, bool (*test)(const domain::Column&)) {
  for (const domain::Column& column : columns)
    if (test(column)) return true;
  return false;
}

bool protectedColumn(const domain::Column& column) { return domain::PGProtectedScalarType(column.type); }
bool sparseColumn(const domain::Column& column) {
  return types::openGaussSparseType(types::parseType(column.type)).has_value();
}

}  // namespace

std::size_t DataChanges::add(std::string key, ChangeStatus status) {
  keys_.push_back(std::move(key));
  statuses_.push_back(status);
  before_.addRow();
  after_.addRow();
  // The index returned by write_ is valid for the other containers only because all of them grow
  // here by one.
  return write_.addRow();
}

void DataChanges::appendJSON(std::string& out) const {
  out.push_back('[');
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"key\":");
    json::appendString(out, keys_[i]);
    out.append(",\"status\":");
    json::appendString(out, nameOf(statuses_[i]));
    // An empty before image is left out, while after and write are written each time. Reading
    // accepts the missing member and gives a row without values again.
    if (hasPresentValue(before_, i)) {
      out.append(",\"before\":");
      before_.appendRowJSON(out, i);
    }
    out.append(",\"after\":");
    after_.appendRowJSON(out, i);
    out.append(",\"write\":");
    write_.appendRowJSON(out, i);
    out.push_back('}');
  }
  out.push_back(']');
}

// On a failure inside the list, index names the failing item and out keeps what was read up to
// then. A null list is read as no changes.
bool DataChanges::readJSON(json::Value&& value, DataChanges& out, const char*& reason, std::size_t& index) {
  out = DataChanges();
  if (value.isNull()) return true;
  if (!value.isArray()) {
    reason = velk::messages::needList.data();
    return false;
  }
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    json::Value& item = value.items()[i];
    index = i;
    if (!item.isObject()) {
      reason = velk::messages::needObject.data();
      return false;
    }
    // Added before its members are read, since they may come in any order; a member that is absent
    // leaves its placeholder.
    const std::size_t row = out.add({}, ChangeStatus::other);
    for (json::Member& member : item.members()) {
      bool ok = true;
      // Names match regardless of case, and unknown members are skipped.
      if (json::detail::equalFoldKey(member.name, "key")) ok = readText(member.value, out.keys_[row], reason);
      else if (json::detail::equalFoldKey(member.name, "status"))
        ok = readStatus(member.value, out.statuses_[row], reason);
      else if (json::detail::equalFoldKey(member.name, "before"))
        ok = readImage(std::move(member.value), out.before_, row, reason);
      else if (json::detail::equalFoldKey(member.name, "after"))
        ok = readImage(std::move(member.value), out.after_, row, reason);
      else if (json::detail::equalFoldKey(member.name, "write"))
        ok = readImage(std::move(member.value), out.write_, row, reason);
      if (!ok) return false;
    }
  }
  // The largest size_t value means that no item failed.
  index = static_cast<std::size_t>(-1);
  return true;
}

bool PlanTable::UsesPGProtectedStorage() const {
  // Target is optional and is looked at only when it is set.
  return anyColumn(Desired.columns, protectedColumn) || (Target && anyColumn(Target->columns, protectedColumn));
}

bool PlanTable::UsesOpenGaussSparseStorage() const {
  return anyColumn(Source.columns, sparseColumn) || anyColumn(Desired.columns, sparseColumn) ||
         (Target && anyColumn(Target->columns, sparseColumn));
}

void addStructureFieldIssue(PlanTable& table, const std::string& column, std::string text) {
  // One issue is kept per column; a later one replaces the earlier.
  table.StructureFieldIssues[column] = std::move(text);
}

}  // namespace velk::planning
