// Optional structure changes (drops and shrinks) and the choice of the
// actions that run: the table is planned afresh, and a chosen column runs
// only when its fresh action is the very one the user reviewed.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "planning/plan.h"

namespace velk::planning {

// The optional drops of target columns the source no longer has.
void planColumnDrops(PlanTable& table, const PlanConfig& config);
// The actions to execute: the table planned afresh, with the user's chosen
// columns checked against the reviewed plan.
Result<std::vector<StructureAction>> SelectedStructureActions(PlanTable table, const PlanConfig& config);
// The table the target should be after the actions, and the column names it
// must not have.
std::pair<domain::DbTable, std::set<std::string>> selectedStructureMetadata(const std::vector<StructureAction>& actions,
                                                                            const PlanTable& table);

}  // namespace velk::planning
