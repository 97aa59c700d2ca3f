// The apply and verify workflows: the bodies of "apply_plan" and
// "verify_plan". The apply writes a saved plan table by table, keeping a
// recovery intent in the stored task while a table is written and the
// receipt as the task's result after each table; the verify settles a table
// whose outcome stayed uncertain, by reading it again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "database/adapter.h"
#include "domain/records.h"
#include "planning/plan.h"
#include "planning/statements.h"
#include "sync/plan_file.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk::sync {

// The recovery intent, as JSON text in the stored task's `pending`.
struct applyIntent {
  std::string planId;
  std::string table;
  std::vector<std::string> tables;  // as the request gave them
  std::string beforeHash;
  std::optional<std::int64_t> rowsCleared;
  std::optional<std::vector<std::string>> structureColumns;  // this table's entry only
};
BOOST_DESCRIBE_STRUCT(applyIntent, (), (planId, table, tables, beforeHash, rowsCleared, structureColumns))

taskOutcome apply(const Context& ctx, const job& j, const taskRequest& request);

// A chosen table with the statements that write it.
struct chosenTable {
  const planning::PlanTable* table = nullptr;
  std::vector<planning::Statement> statements;
};
// The apply once its checks passed and its target is reserved: the tables
// written in the given order, each read back and its result checkpointed in
// the stored task, its recovery intent kept while its outcome is uncertain;
// a stop or a failed table skips the rest.
taskOutcome applyTables(const Context& ctx, const job& j, workspace::Repository& store, const taskRequest& request,
                        const savedPlan& plan, database::Adapter& adapter, const std::vector<chosenTable>& tables,
                        domain::SyncRecord receipt);
taskOutcome verify(const Context& ctx, const job& j, const taskRequest& request);

// Sets the job's task's target key, unless another task on that key is
// unfinished or awaiting verification.
Status reserveTarget(const job& j, const std::string& key);

// Referenced tables before the tables that reference them; otherwise the
// given order.
Result<std::vector<const planning::PlanTable*>> dependencyOrder(const std::vector<const planning::PlanTable*>& tables,
                                                                std::string_view targetSchema);

// Fills an applied table's result and adds it to the receipt's totals.
void addSuccess(domain::SyncRecord& receipt, domain::TableResult& result, std::optional<std::int64_t> rowsCleared,
                const planning::PlanTable& table);

// The receipt at the head of the owner's history, replacing an entry of
// the same identifier.
Status saveHistory(workspace::Repository& store, std::string_view owner, const domain::SyncRecord& receipt);

}  // namespace velk::sync

template <>
struct velk::json::RecordRules<velk::sync::applyIntent> {
  static constexpr MemberRule rules[] = {
      {"beforeHash", Omit::whenEmpty},
      {"rowsCleared", Omit::whenNone},
      {"structureColumns", Omit::whenNone},
  };
};
