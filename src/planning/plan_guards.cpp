/*
 * Checks one plan table for encrypted columns and sparse vectors, judging columns by the engine,
 * mode and version of the side they belong to. Both functions stop at the first failure and return
 * it, and neither changes the table or the settings.
 */
#include "planning/plan_guards.h"

#include "domain/opengauss_sparse_baseline.h"
#include "domain/pg_protected_types.h"
#include "planning/messages.h"
#include "rules/pg_field_guards.h"

namespace velk::planning {

using domain::Engine;

Status checkPGProtectedPlan(const PlanTable& table, const PlanConfig& config) {
  const Engine source = config.SourceEngine;
  const Engine target = config.TargetEngine;
  for (const domain::Column& column : table.Source.columns) {
    if (Status issue = rules::pgProtectedColumnIssue(source, config.SourceMode, config.SourceVersion,
                                                     messages::sideSource, column);
        !issue)
      return issue;
  }
  for (const domain::Column& column : table.Desired.columns) {
    if (Status issue = rules::pgProtectedColumnIssue(target, config.TargetMode, config.TargetVersion,
                                                     messages::sidePlannedTarget, column);
        !issue)
      return issue;
  }
  // Without a matched target table there are no existing columns to test, and no rows that a
  // truncate could remove.
  if (!table.Target) return {};
  for (const domain::Column& column : table.Target->columns) {
    if (Status issue = rules::pgProtectedColumnIssue(target, config.TargetMode, config.TargetVersion,
                                                     messages::sideTarget, column);
        !issue)
      return issue;
    // The write mode counts only in a data plan. The type tested is that of the existing target
    // column, so one that the source lacks also refuses the truncate.
    if (config.Kind == domain::SyncKind::data && table.WriteMode == domain::WriteMode::truncateInsert &&
        domain::PGProtectedScalarType(column.type))
      return fail(messages::protectedFieldNoTruncate(column.name));
  }
  return {};
}

Status checkOpenGaussSparsePlan(const PlanTable& table, const PlanConfig& config) {
  // Tables without sparse vectors leave here, so the engine rules below do not limit them.
  if (!table.UsesOpenGaussSparseStorage()) return {};
  const Engine source = config.SourceEngine;
  const Engine target = config.TargetEngine;
  if (source != Engine::openGauss || target != Engine::openGauss)
    return fail(std::string(messages::sparseVectorSameEngine));
  // One side off the baseline is enough to refuse, even though both are openGauss.
  if (!domain::OpenGaussSparseBaseline(source, config.SourceMode, config.SourceVersion) ||
      !domain::OpenGaussSparseBaseline(target, config.TargetMode, config.TargetVersion))
    return fail(std::string(messages::sparseVectorVersions));
  return {};
}

}  // namespace velk::planning
