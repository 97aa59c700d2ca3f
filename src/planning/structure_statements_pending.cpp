// Seam: the choice of structure actions is not built yet, so no structure
// statements are given.
#include "planning/statements.h"

namespace velk::planning {

Result<std::vector<Statement>> buildStructureStatements(const PlanTable&, const PlanConfig&) {
  return fail("暂不能生成结构变更语句，需要手工处理");
}

}  // namespace velk::planning
