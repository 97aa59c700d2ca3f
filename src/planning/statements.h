// Statement building: the statements that write one approved plan table,
// every value bound as an argument, every INSERT and UPDATE expecting one
// affected row and every UPDATE guarded by the values it was planned over;
// in preview mode the same statements with literal values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/engine.h"
#include "planning/plan.h"
#include "types/value.h"

namespace velk::planning {

struct Statement {
  std::string SQL;
  std::vector<types::BindArgument> Args;
  std::optional<std::int64_t> ExpectAffected;
  bool NonTransactional = false;
};

Result<std::vector<Statement>> BuildChanges(const PlanTable& table, const PlanConfig& config);

Result<std::vector<Statement>> buildDataStatements(bool preview, const PlanTable& table, const PlanConfig& config);

// An argument as an SQL literal for the preview.
std::string previewValue(const types::BindArgument& value, domain::Engine engine);

}  // namespace velk::planning

namespace velk::planning {
// The DDL of the chosen structure actions.
Result<std::vector<Statement>> buildStructureStatements(const PlanTable& table, const PlanConfig& config);
}  // namespace velk::planning
