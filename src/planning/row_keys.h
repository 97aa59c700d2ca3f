// Row keys and unique keys of data plans: the primary-key columns, the
// compound key text of a row, target rows indexed by it, and the checks that
// no unique key of the target is ever held twice by the planned rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/messages.h"
#include "planning/plan.h"
#include "types/field_type.h"
#include "types/value.h"

namespace velk::planning {

using FieldMap = std::map<std::string, types::fieldType, std::less<>>;

// Not noexcept on purpose: libstdc++ then keeps each node's hash, so that a
// lookup neither hashes the nodes of its bucket again nor compares keys of
// other hashes.
struct textHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// Key text to row number.
using RowIndex = std::unordered_map<std::string, std::size_t, textHash, std::equal_to<>>;

std::vector<std::string> primaryColumnNames(const domain::DbTable& table);

struct keyRead {
  bool exists = false;
  bool holdsNull = false;
};

// The compound key of the rows of one page over a column list: the column
// positions and fields are looked up once, each row's key is written into
// the caller's buffer.
class KeyReader {
 public:
  KeyReader(const domain::RowPage& page, const std::vector<std::string>& columns, const FieldMap& fields);
  // The key text replaces `out`.
  keyRead read(std::size_t row, std::string& out) const;

 private:
  const domain::RowPage* page_;
  std::vector<std::optional<std::size_t>> positions_;
  std::vector<const types::fieldType*> fields_;
  types::fieldType empty_;
  mutable types::convertedValue scratch_;
};

// The key of one row given as a map (slow path, tests).
keyRead compoundKey(const domain::Row& row, const std::vector<std::string>& columns, const FieldMap& fields,
                    std::string& out);

inline constexpr std::string_view kLookupRowsFailure = messages::lookupRowsFailure;

// Rows indexed by their compound key.
Result<RowIndex> lookupRows(const domain::RowPage& rows, const std::vector<std::string>& columns,
                            const FieldMap& fields);

struct uniqueConstraint {
  std::string name;
  std::vector<std::string> columns;
  bool primary = false;
};

Result<std::vector<uniqueConstraint>> constraintsFor(const FieldMap& fields, const domain::DbTable& table);

// Inserted after-images against each other and, with `checkTargetRows`,
// against the target rows (null for none).
Status validateInserts(const DataChanges& changes, const domain::RowPage* targetRows,
                       const std::vector<uniqueConstraint>& constraints, const FieldMap& fields, bool checkTargetRows);

// (change, the change it waits for), each pair once.
using ChangeWaits = std::vector<std::pair<std::size_t, std::size_t>>;

// The change positions with every change after those it waits for, in plan
// order otherwise; changes on a cycle of waits, and those waiting on them,
// are left out.
std::vector<std::size_t> orderedByWaits(std::size_t changes, const ChangeWaits& waits);

// The order of the changes in which no unique key is held twice at any
// step: change positions, each once. `alsoWaits` holds further (change, the
// change it waits for) pairs that the order keeps.
Result<std::vector<std::size_t>> validateAndOrderUpsert(
    const DataChanges& changes, const domain::RowPage* targetRows, const RowIndex& targetIndex,
    const std::vector<uniqueConstraint>& constraints, const FieldMap& fields,
    const std::vector<std::pair<std::size_t, std::size_t>>& alsoWaits = {});

// The changes in the given order (every change once).
DataChanges reorderChanges(const DataChanges& changes, const std::vector<std::size_t>& order);

}  // namespace velk::planning
