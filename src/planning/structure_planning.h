// Structure planning of one plan table: the DDL that brings the target
// table's definition to the desired one, with the issues that need manual
// handling.
#pragma once

#include "planning/plan.h"

namespace velk::planning {

// Fills Structure, StructureIssues and StructureFieldIssues from the plan
// table's Target and Desired.
void planStructure(PlanTable& table, const PlanConfig& config);

}  // namespace velk::planning
