// Rows of a table with foreign keys to itself: a change whose row refers to
// a row that another change of the same plan writes runs after it, since
// each statement checks its references when it runs.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "planning/messages.h"
#include "planning/plan.h"
#include "planning/row_keys.h"

namespace velk::planning {

inline constexpr std::string_view kSelfReferenceCycle = messages::selfReferenceCycle;

// The waits of the changes over the target's foreign keys to itself, by
// their after-images; a row referring to itself waits for nothing. Fails
// when the waits form a cycle.
Result<ChangeWaits> selfReferenceWaits(const DataChanges& changes, const domain::DbTable& target,
                                       const FieldMap& fields, const PlanConfig& config);

}  // namespace velk::planning
