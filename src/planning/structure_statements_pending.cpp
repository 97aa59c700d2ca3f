// Seam: the choice of structure actions is not built yet, so no structure
// statements are given and no structure write is verified.
#include "planning/statements.h"
#include "planning/verification.h"

namespace velk::planning {

Result<std::vector<Statement>> buildStructureStatements(const PlanTable&, const PlanConfig&) {
  return fail("暂不能生成结构变更语句，需要手工处理");
}

Status verifyStructure(const PlanTable&, const PlanConfig&, const domain::DbTable&) {
  return fail("暂不能核验结构变更，需要手工处理");
}

}  // namespace velk::planning
