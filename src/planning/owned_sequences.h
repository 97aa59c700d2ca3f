// KingbaseES serial-like columns of a table created anew between KingbaseES
// servers: each gets a sequence of its own, named from the table and column
// names so that planning twice gives the same name.
#pragma once

#include <string>
#include <string_view>

#include "domain/records.h"
#include "planning/plan.h"

namespace velk::planning {

// A KingbaseES serial-like column between KingbaseES servers: an integer
// column whose default is nextval of the sequence it owns.
bool kingbaseOwnedSequence(const domain::Column& column, const PlanConfig& config);
// "velk_seq_" and 32 hexadecimal digits from the two names.
std::string ownedSequenceName(std::string_view table, std::string_view column);
// columnsEqual, ignoring the defaults of two owned-sequence columns.
bool structureColumnsEqual(const domain::Column& desired, const domain::Column& existing, const PlanConfig& config);
// For a created table read back: a planned owned-sequence column must come
// back as one.
bool newStructureColumnsEqual(const domain::Column& planned, const domain::Column& readBack, const PlanConfig& config);

}  // namespace velk::planning
