// Row value preparation: what one source row writes into the target table
// and how the target row looks afterwards, every value checked and
// converted for its target column, and the values the target's defaults
// supply on insert.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/plan.h"
#include "planning/row_keys.h"
#include "types/value.h"

namespace velk::planning {

// The values the database supplies on insert that can be predicted.
domain::Row projectedDefaults(const std::vector<domain::Column>& columns, const FieldMap& fields,
                              domain::Engine engine);

// A value as written: the source cell itself or a converted value whose
// bytes live in `storage`.
struct cellValue {
  domain::RowValue value;
  std::string storage;
};

// The value to write for the source value, or false when the target column
// cannot hold it with the same meaning. `out` may not alias `value`.
bool convertDataValue(const domain::RowValue& value, std::string_view table, std::string_view column,
                      const types::fieldType& source, const types::fieldType& target, const PlanConfig& config,
                      cellValue& out, types::convertedValue& scratch);

// How values of a pair of fields that compatibleFields refuses are still
// carried under the plan's settings: boolean and small-integer forms, and
// texts checked against the source type.
enum class carried { none, booleanToInteger, integerAsTargetBoolean, integerAsSourceValue, checkedText };
carried incompatibleConversion(const types::fieldType& source, const types::fieldType& target, std::string_view table,
                               std::string_view column, const PlanConfig& config);

// The preparation of the rows of one source page for one target table; the
// column lookups are made once.
class RowPreparer {
 public:
  RowPreparer(const PlanTable& table, const domain::RowPage& sourceRows, const domain::RowPage* targetRows,
              const domain::Row& defaults, const FieldMap& sourceFields, const FieldMap& targetFields,
              const std::set<std::string, std::less<>>* skipped, const PlanConfig& config);

  // Prepares source row `row` as an insert (no target row) or as an update
  // of target row `target`. The written cells are then writes().
  Status prepare(std::size_t row, std::optional<std::size_t> target);

  struct written {
    std::size_t column;  // position in columns()
    const cellValue* value;
  };
  const std::vector<written>& writes() const { return writes_; }
  // The column names of every image: the target's columns and those of its
  // rows and defaults.
  const std::vector<std::string>& columns() const { return columnNames_; }

  // Adds the prepared row as a change: before = the target row, after =
  // the base row with the writes, write = the writes.
  void addChange(DataChanges& changes, std::string key, ChangeStatus status, std::optional<std::size_t> target) const;

 private:
  struct sourceColumn {
    std::string_view name;
    const types::fieldType* source = nullptr;
    const types::fieldType* target = nullptr;
    const domain::Column* column = nullptr;
    std::size_t out = 0;                    // in columnNames_
    std::optional<std::size_t> targetCell;  // in the target page
    bool skipped = false;
    // What depends on the pair of fields alone, decided once.
    bool compatible = false;
    carried how = carried::none;
    bool dependencyRefused = false;  // custom type dependencies differ
    bool unverifiedFloats = false;   // float collection without exact source floats
    bool duplicateMembers = false;   // exact-text JSON into a type that merges members
    bool bitArray = false;           // KingbaseES compatibility bit array
  };
  // The converted source value and the target's current value.
  struct scratchPair {
    types::convertedValue source;
    types::convertedValue target;
  };
  Status prepareCell(const sourceColumn& c, const domain::RowValue& v, std::optional<std::size_t> target,
                     cellValue& slot, scratchPair& scratch, bool& write);

  const PlanTable& table_;
  const domain::RowPage& source_;
  const domain::RowPage* target_;
  const PlanConfig& config_;
  domain::RowPage defaults_;
  std::vector<sourceColumn> sourceColumns_;
  std::vector<std::string> columnNames_;
  std::vector<std::optional<std::size_t>> targetPositions_;   // out column -> target page column
  std::vector<std::optional<std::size_t>> defaultPositions_;  // out column -> defaults column
  std::vector<bool> dropped_;                                 // generated, not primary key
  std::vector<const domain::Column*> required_;               // insert: must end non-null
  std::vector<cellValue> slots_;
  std::vector<scratchPair> scratches_;  // by source column
  std::vector<written> writes_;
  std::vector<std::optional<std::size_t>> writtenAt_;  // out column -> index in writes_
  bool emptyTextNull_ = false;
};

}  // namespace velk::planning
