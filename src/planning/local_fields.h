// Preserved target-local fields: columns of system identifier types whose
// target values are kept while the rest of each matched row is updated.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/plan.h"
#include "planning/row_keys.h"

namespace velk::planning {

using NameSet = std::set<std::string, std::less<>>;

std::vector<std::string> PreservableLocalFields(const std::vector<domain::Column>& source,
                                                const std::vector<domain::Column>& target, domain::Engine sourceEngine,
                                                std::string_view sourceMode, domain::Engine targetEngine,
                                                std::string_view targetMode);
bool verifiedLocalColumn(const domain::Column& column);
bool isProtectedPGArray(std::string_view type, domain::Engine engine);
std::vector<std::string> localPreservationCandidates(const PlanTable& table, const PlanConfig& config);
Result<NameSet> preservedLocalFieldsForExecution(const PlanTable& table, const PlanConfig& config);
// The digest-encoding bytes of null, a text or a number; false otherwise.
bool localWireValue(const domain::RowValue& value, std::string& out);
// Rows as (page, row); a null page is a missing row.
Status verifyPreservedLocalWires(const std::vector<std::string>& names, const domain::RowPage* a, std::size_t rowA,
                                 const domain::RowPage* b, std::size_t rowB);
Result<DataChanges> validatePreservedChanges(const FieldMap& fields, const PlanTable& table);

}  // namespace velk::planning
