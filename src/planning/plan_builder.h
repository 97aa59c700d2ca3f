// The plan builder: a captured source and the target's tables become one
// plan table per selected source table. Pure: it reads no database and
// writes no file.
#pragma once

#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "planning/plan.h"

namespace velk::planning {

// One plan table per selected table of the snapshot, in snapshot order (an
// empty list when none is selected). A refusal is one sentence with nothing
// wrapped around it, and no plan. `config` is completed on a copy.
Result<std::vector<PlanTable>> MakePlan(const std::vector<domain::DbTable>& targetTables,
                                        const domain::Snapshot& snapshot, PlanConfig config);
// The same plan from tables given up: their rows move into the plan. The
// snapshot's header is left; its tables are not to be read after.
Result<std::vector<PlanTable>> MakePlan(std::vector<domain::DbTable>&& targetTables, domain::Snapshot&& snapshot,
                                        PlanConfig config);

}  // namespace velk::planning
