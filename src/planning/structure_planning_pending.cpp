// Seam: structure planning is not built yet. Every table is blocked with an
// issue, so that no plan ever looks as if the target were already in step.
#include "planning/structure_planning.h"

namespace velk::planning {

void planStructure(PlanTable& table, const PlanConfig&) {
  table.StructureIssues.push_back("暂不能生成结构变更，需要手工处理");
}

}  // namespace velk::planning
