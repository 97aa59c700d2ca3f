// Guards over a whole plan table: encrypted columns on every side, and
// openGauss sparse vectors, which are written only between verified
// openGauss servers.
#pragma once

#include "base/error.h"
#include "planning/plan.h"

namespace velk::planning {

// The encrypted-column checks of the source, desired and target columns,
// and the refusal to empty a target that holds encrypted columns.
Status checkPGProtectedPlan(const PlanTable& table, const PlanConfig& config);

// Sparse vectors only from openGauss to openGauss, both on the verified
// build and mode.
Status checkOpenGaussSparsePlan(const PlanTable& table, const PlanConfig& config);

}  // namespace velk::planning
