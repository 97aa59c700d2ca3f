// Data-change planning of one plan table: the inserts and updates that bring
// the target rows to the source rows in the table's write mode.
#pragma once

#include <string_view>

#include "base/error.h"
#include "planning/plan.h"

namespace velk::planning {

// Fills the data fields of the plan table; an error is the one data issue
// that blocks the table.
Status planData(PlanTable& table, domain::Engine sourceEngine, std::string_view sourceMode, const PlanConfig& config);

// The table's entry in WriteModes, upsert when absent or not given.
Decoded<domain::WriteMode> writeModeFor(const PlanConfig& config, const std::string& table);

}  // namespace velk::planning
