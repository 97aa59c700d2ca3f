// Structure planning of one plan table: the DDL that brings the target
// table's definition to the desired one, with the issues that need manual
// handling (owned_sequences.h has the KingbaseES sequences of a created
// table's serial columns, structure_selection.h the optional drops and
// shrinks that the user chooses column by column).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "planning/plan.h"
#include "planning/row_keys.h"

namespace velk::planning {

// Fills Structure, StructureIssues and StructureFieldIssues from the plan
// table's Target and Desired.
void planStructure(PlanTable& table, const PlanConfig& config);

// The column's definition in CREATE TABLE and ADD COLUMN.
Result<std::string> columnSQL(domain::Engine engine, const domain::Column& column);
// CREATE [UNIQUE] INDEX without the final ";".
Result<std::string> indexSQL(const domain::DbIndex& index, std::string_view table, const PlanConfig& config);

// Whether b has the same definition as a on the target engine (names and
// comments not compared).
bool columnsEqual(const domain::Column& a, const domain::Column& b, const PlanConfig& config);
// Nullability, key, generation, identity and default.
bool columnQualifiersEqual(domain::Engine engine, const domain::Column& a, const domain::Column& b);
// The widening or shrinking action, when the difference is one.
std::optional<StructureAction> resizeColumn(std::string_view table, const domain::Column& existing,
                                            const domain::Column& desired, const PlanConfig& config);
// Same unique and partial flags and columns in order.
bool indexesEqual(const domain::DbIndex& a, const domain::DbIndex& b);
// Every key of `keys` has its like in `in`.
bool foreignKeysCovered(const std::vector<domain::ForeignKey>& keys, const std::vector<domain::ForeignKey>& in);

}  // namespace velk::planning
