// Seam: data-change planning is not built yet; every table is blocked with
// a data issue.
#include "planning/data_planning.h"

namespace velk::planning {

Status planData(PlanTable&, std::string_view, std::string_view, const PlanConfig&) {
  return fail("暂不能生成数据变更，需要手工处理");
}

}  // namespace velk::planning
