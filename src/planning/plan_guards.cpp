#include "planning/plan_guards.h"

#include "domain/opengauss_sparse_baseline.h"
#include "domain/pg_protected_types.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {

using domain::Engine;

Status checkPGProtectedPlan(const PlanTable& table, const PlanConfig& config) {
  const Engine source = domain::engineFromName(config.SourceEngine);
  const Engine target = domain::engineFromName(config.TargetEngine);
  for (const domain::Column& column : table.Source.columns) {
    if (Status issue =
            rules::pgProtectedColumnIssue(source, config.SourceMode, config.SourceVersion, "来源", column);
        !issue)
      return issue;
  }
  for (const domain::Column& column : table.Desired.columns) {
    if (Status issue =
            rules::pgProtectedColumnIssue(target, config.TargetMode, config.TargetVersion, "拟写入的目标", column);
        !issue)
      return issue;
  }
  if (!table.Target) return {};
  for (const domain::Column& column : table.Target->columns) {
    if (Status issue = rules::pgProtectedColumnIssue(target, config.TargetMode, config.TargetVersion, "目标", column);
        !issue)
      return issue;
    if (config.Kind == "data" && table.WriteMode == "truncate-insert" && domain::PGProtectedScalarType(column.type))
      return fail("字段 " + column.name + " 是密态字段，不能清空目标表");
  }
  return {};
}

Status checkOpenGaussSparsePlan(const PlanTable& table, const PlanConfig& config) {
  if (!table.UsesOpenGaussSparseStorage()) return {};
  const Engine source = domain::engineFromName(config.SourceEngine);
  const Engine target = domain::engineFromName(config.TargetEngine);
  if (source != Engine::openGauss || target != Engine::openGauss)
    return fail("openGauss 原生稀疏向量仅支持同库同步");
  if (!domain::OpenGaussSparseBaseline(source, config.SourceMode, config.SourceVersion) ||
      !domain::OpenGaussSparseBaseline(target, config.TargetMode, config.TargetVersion))
    return fail("来源和目标需要使用已验证的 openGauss Lite 7.0.0-RC1 A 模式，请重新采集或手工处理稀疏向量");
  return {};
}

}  // namespace velk::planning
