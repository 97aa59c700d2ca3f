/*
 * Writes the chosen tables of a saved plan to the target database and settles writes whose outcome
 * stayed uncertain. apply checks plan, rule set, selection and connection, reserves the target,
 * orders the tables and hands them to applyTables, which writes and reads back one after another
 * and stores a checkpoint with the task. The two entry points are linked by the task's pending
 * intent: applyTables leaves it in place after an uncertain failure, and verify reads it to decide
 * whether the table was written. Both store the receipt through saveHistory under the apply task's
 * id, so a verified receipt replaces the earlier one.
 */
#include "sync/apply.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/ids.h"
#include "planning/statements.h"
#include "planning/verification.h"
#include "rules/builtin_rule_sets.h"
#include "sync/compare.h"
#include "sync/messages.h"
#include "sync/plan_file.h"
#include "sync/scopes.h"
#include "sync/table_write.h"

namespace velk::sync {
namespace {

using domain::ReceiptStatus;
using domain::SyncRecord;
using domain::TableResult;
using domain::TableStatus;
using planning::ChangeStatus;
using planning::PlanTable;
using workspace::TaskStatus;

// Covers one table's presence check, write and read back together.
constexpr auto tableDeadline = std::chrono::minutes(5);
constexpr auto planLifetime = std::chrono::hours(24);

taskOutcome failWith(std::string_view message) { return failedOutcome(Error(std::string(message))); }

// The receipt so far together with the error that ended the apply.
taskOutcome receiptAndError(const SyncRecord& receipt, Error error) {
  taskOutcome out = receiptOutcome(receipt);
  out.error = std::move(error);
  return out;
}

// A creation time that cannot be parsed counts as expired; a plan exactly 24 hours old is still
// accepted.
bool planExpired(std::string_view createdAt) {
  auto created = parseRFC3339(createdAt);
  return !created || currentTime() - *created > planLifetime;
}

// The receipt's head. The apply names its source and target with the
// database and schema, the verify's fallback with less.
SyncRecord receiptHead(const savedPlan& plan, std::string id, std::string actor, std::string createdAt,
                       std::string source, std::string target) {
  SyncRecord r;
  r.id = std::move(id);
  r.actor = std::move(actor);
  r.label = plan.snapshot.name;
  r.kind = plan.config.Kind.text();
  r.source = std::move(source);
  r.target = std::move(target);
  r.createdAt = std::move(createdAt);
  if (plan.config.Rule) r.ruleName = plan.config.Rule->name;
  return r;
}

TableResult resultOf(const PlanTable& table, bool structure) {
  TableResult r;
  r.table = table.Name;
  r.writeMode = table.WriteMode;
  r.structure = structure;
  return r;
}

// The receipt's status once every table has its result, and the task's.
TaskStatus settleStatus(SyncRecord& receipt, std::size_t tables) {
  // Skipped and failed tables both count as not applied: of three tables, three applied give
  // success, none gives failed, one or two give partial.
  if (receipt.applied == static_cast<std::int64_t>(tables)) {
    receipt.status = ReceiptStatus::success;
    return TaskStatus::succeeded;
  }
  if (receipt.applied == 0) {
    receipt.status = ReceiptStatus::failed;
    return TaskStatus::failed;
  }
  receipt.status = ReceiptStatus::partial;
  return TaskStatus::partiallyApplied;
}

}  // namespace

// Claims the target for this task. The check and the claim happen under one store lock, so two
// tasks cannot both find the target free.
Status reserveTarget(const job& j, const std::string& key) {
  Status out;
  j.service->store().withLock([&](workspace::Repository::Locked& locked) {
    auto& tasks = locked.state().tasks;
    for (const auto& [id, task] : tasks) {
      if (id == j.taskId || task.targetKey != key) continue;
      // A task awaiting verification blocks like a running one, because another write could change
      // the table state that verify has to compare.
      if (!terminal(task.status) || task.status == TaskStatus::verificationRequired) {
        out = fail(std::string(messages::targetBusy));
        return;
      }
    }
    auto own = tasks.find(j.taskId);
    if (own == tasks.end()) {
      out = fail(std::string(messages::targetBusy));
      return;
    }
    own->second.targetKey = key;
    // A claim that could not be saved is taken back in memory, so it does not block later tasks.
    if (Status saved = locked.save(); !saved) {
      own->second.targetKey.clear();
      out = std::move(saved);
    }
  });
  return out;
}

// Puts a referenced table before the one that references it: orders with a key to customers gives
// customers, orders. Each round takes the first table that references none still waiting, so
// equally ready tables keep their input order. If none is ready, the remaining tables contain a
// cycle and the call fails.
Result<std::vector<const PlanTable*>> dependencyOrder(const std::vector<const PlanTable*>& tables,
                                                      std::string_view targetSchema) {
  std::vector<const PlanTable*> remaining = tables, ordered;
  ordered.reserve(tables.size());
  auto references = [&](const PlanTable& table, const PlanTable& other) {
    // A table with a key to itself must not wait for itself, or it would be reported as a cycle.
    if (!table.Target || &table == &other || other.Name == table.Name) return false;
    // A key without a schema is taken to point into the target schema.
    for (const domain::ForeignKey& fk : table.Target->foreignKeys)
      if (fk.referencedTable == other.Name && (fk.referencedSchema.empty() || fk.referencedSchema == targetSchema))
        return true;
    return false;
  };
  while (!remaining.empty()) {
    auto ready = std::find_if(remaining.begin(), remaining.end(), [&](const PlanTable* table) {
      return std::none_of(remaining.begin(), remaining.end(),
                          [&](const PlanTable* other) { return references(*table, *other); });
    });
    if (ready == remaining.end()) return fail(std::string(messages::foreignKeyCycle));
    ordered.push_back(*ready);
    remaining.erase(ready);
  }
  return ordered;
}

// Books one applied table in its result and in the receipt's totals, for applyTables and verify
// alike. The row counts come from the change statuses in the plan, not from the database. It adds
// to the totals, so it must run once per table.
void addSuccess(SyncRecord& receipt, TableResult& result, std::optional<std::int64_t> rowsCleared,
                const PlanTable& table) {
  result.status = TableStatus::applied;
  const bool preserves = !table.PreservedFields.empty();
  result.message = preserves ? messages::appliedPreserving : messages::applied;
  if (preserves) {
    result.preservedFields = table.PreservedFields;
    result.unmatchedSourceRows = table.UnmatchedSourceRows;
  }
  result.inserts = result.updates = 0;
  for (std::size_t i = 0; i < table.Data.size(); ++i) {
    if (table.Data.status(i) == ChangeStatus::insert) ++result.inserts;
    else if (table.Data.status(i) == ChangeStatus::update) ++result.updates;
  }
  // No value leaves the receipt's total as it is, possibly unset, which stays distinct from zero.
  // With 40 already booked, a further 2 make 42.
  if (rowsCleared) {
    result.rowsCleared = rowsCleared;
    receipt.rowsCleared = receipt.rowsCleared.value_or(0) + *rowsCleared;
  }
  receipt.applied += 1;
  receipt.rowsInserted += result.inserts;
  receipt.rowsUpdated += result.updates;
}

// Puts the receipt at the head of the owner's history and drops an older entry of the same id, so
// saving it again does not duplicate it.
Status saveHistory(workspace::Repository& store, std::string_view owner, const SyncRecord& receipt) {
  Status out;
  store.withLock([&](workspace::Repository::Locked& locked) {
    workspace::Workspace& ws = locked.workspace(owner);
    std::vector<SyncRecord> old = std::move(ws.history);
    ws.history.clear();
    ws.history.reserve(old.size() + 1);
    ws.history.push_back(receipt);
    // Copied rather than moved, so that old is still whole for the rollback when the save fails.
    for (const SyncRecord& entry : old)
      if (entry.id != receipt.id) ws.history.push_back(entry);
    if (!locked.save()) {
      ws.history = std::move(old);
      out = fail(std::string(messages::saveReceiptFailed));
    }
  });
  return out;
}

// Expects the receipt with status success, since another status would skip the tables from the
// first on. The status then leaves success at most once in the loop, for failed or cancelled, and
// becomes partial at the end if a table was applied: after two of three tables and a stop, the
// receipt says partial, not cancelled.
taskOutcome applyTables(const Context& ctx, const job& j, workspace::Repository& store, const taskRequest& request,
                        const savedPlan& plan, database::Adapter& adapter, const std::vector<chosenTable>& tables,
                        SyncRecord receipt) {
  const std::vector<std::string> requestTables = request.tables.value_or(std::vector<std::string>{});
  const planning::PlanConfig& config = plan.config;
  const bool structure = config.Kind == domain::SyncKind::structure;
  const auto n = static_cast<std::int64_t>(tables.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const chosenTable& chosen = tables[static_cast<std::size_t>(i)];
    const PlanTable& table = *chosen.table;
    // A stop, or a failed table, skips the rest.
    if (ctx.done() || receipt.status != ReceiptStatus::success) {
      TableResult skipped = resultOf(table, false);
      skipped.status = TableStatus::skipped;
      skipped.message = messages::notRun;
      // Just the first table skipped by a stop carries the stop message; after it the status is
      // cancelled, and the rest say they were not run.
      if (ctx.done() && receipt.status == ReceiptStatus::success) {
        receipt.status = ReceiptStatus::cancelled;
        skipped.message = messages::stoppedOnRequest;
      }
      receipt.skipped += 1;
      receipt.results.push_back(std::move(skipped));
      continue;
    }
    j.progress(messages::stepApplying, table.Name, i, n);
    // The table's own deadline: a stop waits for the table to end.
    const Context tableCtx = Context().withTimeout(tableDeadline);

    std::optional<std::int64_t> cleared;
    bool intentKept = false;
    writeOutcome written;
    auto presence = tablePresence(tableCtx, adapter, plan.target.schema);
    if (!presence) {
      written.error = std::move(presence.error());
    } else {
      // Stores with the task what verify needs: plan, table, requested names, the hash to compare
      // with, cleared rows and chosen columns. It refers to locals of this loop pass, so it must
      // not be kept beyond the writeTarget call. Its status tells writeTarget whether the intent
      // was saved.
      auto recorder = [&](const std::string& beforeHash, std::optional<std::int64_t> rowsCleared) -> Status {
        cleared = rowsCleared;
        applyIntent intent;
        intent.planId = plan.id;
        intent.table = table.Name;
        intent.tables = requestTables;
        intent.beforeHash = beforeHash;
        intent.rowsCleared = rowsCleared;
        if (auto entry = request.structureColumns.find(table.Name); entry != request.structureColumns.end())
          intent.structureColumns = entry->second;
        const std::string text = json::encodeRecord(intent);
        return store.taskUpdate(j.taskId, [&](workspace::storedTask& t) { t.pending = text; });
      };
      written = writeTarget(tableCtx, adapter, plan.target, table, config, chosen.statements,
                            presence->contains(table.Name), recorder);
      // Read back on the pool; a failure now may follow a write.
      if (!written.error) {
        j.progress(messages::stepReadBack, table.Name, i, n);
        // The table is taken as present, even if this write has just created it; presence was read
        // before the write.
        auto back = tableState(tableCtx, adapter, nullptr, table.Name, config.Kind, true, plan.target);
        Status verified = back ? verifyTable(table, config, *back) : Status(std::unexpected(back.error()));
        if (!verified) written.error = std::move(verified.error());
      }
    }

    // The table's result; an uncertain failure keeps its recovery intent.
    TableResult result = resultOf(table, structure);
    if (written.error) {
      result.status = TableStatus::failed;
      result.message = written.possiblyWritten ? std::string(messages::uncertainPrefix) + written.error->message()
                                               : written.error->message();
      receipt.status = ReceiptStatus::failed;
      intentKept = written.possiblyWritten;
    } else {
      addSuccess(receipt, result, cleared, table);
    }
    receipt.results.push_back(std::move(result));

    // The checkpoint: the receipt so far, stored with the task.
    const json::Value stored = json::toValue(receipt);
    // Result and intent change in one update, so the intent is not cleared without the table's
    // result being set. If the update fails, the loop ends at once, before a further table is
    // written.
    Status saved = store.taskUpdate(j.taskId, [&](workspace::storedTask& t) {
      t.result = stored;
      if (!intentKept) t.pending.clear();
    });
    if (!saved)
      return receiptAndError(receipt, Error::wrapped(std::string(messages::saveCheckpointFailed), saved.error()));
  }

  // The final status, and the receipt at the head of the history.
  if (receipt.status != ReceiptStatus::success && receipt.applied > 0) receipt.status = ReceiptStatus::partial;
  if (Status saved = saveHistory(store, j.owner, receipt); !saved)
    return receiptAndError(receipt, std::move(saved.error()));
  j.progress(messages::stepApplyEnded, "", receipt.applied, n);
  return receiptOutcome(receipt);
}

// The refusals in this function come before applyTables, so none of the tables has been written by
// then and a refusal carries no receipt. The pointers in chosen and statementsOf lead into
// plan.tables, which must not be resized once they are taken.
taskOutcome apply(const Context& ctx, const job& j, const taskRequest& request) {
  workspace::Repository& store = j.service->store();
  // A fresh plan under an unchanged rule set; only the chosen tables are
  // read from it.
  const auto chosenNames = selectedNames(request.tables);
  auto loaded = getPlanTables(store.dir(), j.owner, request.planId, chosenNames);
  if (!loaded) return failedOutcome(std::move(loaded.error()));
  savedPlan& plan = *loaded;
  if (planExpired(plan.createdAt)) return failWith(messages::previewExpired);
  planning::PlanConfig& config = plan.config;
  if (config.Rule) {
    auto rule = currentRule(store, rules::BuiltInRuleSets(), j.owner, config.Rule);
    if (!rule || !*rule) return failWith(messages::ruleSetChanged);
  }

  // The chosen tables and structure columns.
  std::vector<const PlanTable*> chosen;
  for (const PlanTable& t : plan.tables)
    if (chosenNames.contains(t.Name)) chosen.push_back(&t);
  // A requested name that the plan lacks makes the counts differ: three names with two tables
  // found refuse the whole apply.
  if (chosen.empty() || chosen.size() != chosenNames.size()) return failWith(messages::chooseTables);
  const bool structure = config.Kind == domain::SyncKind::structure;
  for (const auto& [name, columns] : request.structureColumns)
    if (!structure || !chosenNames.contains(name)) return failWith(messages::structureColumnsOnly);
  // Has to be set before BuildChanges, which is given this config.
  config.StructureColumns = request.structureColumns;

  // Every chosen table must still give its statements, which the write
  // then runs.
  std::map<const PlanTable*, std::vector<planning::Statement>> statementsOf;
  // The statements of the whole selection are built before the first write, so one table without
  // any stops the apply before the target is opened.
  for (const PlanTable* t : chosen) {
    auto statements = planning::BuildChanges(*t, config);
    if (!statements && structure)
      return failedOutcome(Error::wrapped(t->Name + "：" + statements.error().message(), statements.error()));
    if (!statements || statements->empty()) return failedOutcome(Error(messages::changesPending(t->Name)));
    statementsOf.emplace(t, std::move(*statements));
  }

  // The same target, reserved.
  auto opened = openScope(ctx, store, j.owner, plan.target);
  if (!opened) return failedOutcome(std::move(opened.error()));
  database::Adapter& adapter = *opened->adapter;
  const domain::Connection& connection = opened->connection;
  // The key is computed again from the connection as it is now; a difference means that it no
  // longer leads to the target the plan was made for.
  if (scopeKey(plan.target, connection) != plan.targetKey) return failWith(messages::targetConnectionChanged);
  if (Status reserved = reserveTarget(j, plan.targetKey); !reserved) return failedOutcome(std::move(reserved.error()));

  // Data tables in the order of their foreign keys, structure by name.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const PlanTable* a, const PlanTable* b) { return a->Name < b->Name; });
  // The sort by name above decides between tables that are equally ready, so the same selection
  // gives the same order.
  if (!structure) {
    auto ordered = dependencyOrder(chosen, config.TargetSchema);
    if (!ordered) return failedOutcome(std::move(ordered.error()));
    chosen = std::move(*ordered);
  }

  // The task's id becomes the receipt's id, by which saveHistory finds the entry to replace after
  // a verify.
  SyncRecord receipt =
      receiptHead(plan, j.taskId, j.actor, now(), plan.snapshot.connectionName + " / " + plan.snapshot.database,
                  connection.name + " / " + plan.target.database + "." + plan.target.schema);
  receipt.status = ReceiptStatus::success;
  receipt.sourceCapturedAt = plan.snapshot.createdAt;

  std::vector<chosenTable> tables;
  tables.reserve(chosen.size());
  for (const PlanTable* t : chosen) tables.push_back({t, std::move(statementsOf.at(t))});
  return applyTables(ctx, j, store, request, plan, adapter, tables, std::move(receipt));
}

// Settles an apply task that ended in doubt by reading its table, without repeating the write.
// Tables that the apply skipped stay skipped. A return before the final task update leaves the
// task awaiting verification, so verify can be run again.
taskOutcome verify(const Context& ctx, const job& j, const taskRequest& request) {
  workspace::Repository& store = j.service->store();
  // The apply task awaiting verification.
  std::optional<workspace::storedTask> original;
  store.read([&](const workspace::Repository::View& view) {
    auto it = view.state.tasks.find(request.originalTaskId);
    if (it != view.state.tasks.end()) original = it->second;
  });
  if (!original || original->owner != j.owner || original->status != TaskStatus::verificationRequired ||
      original->pending.empty())
    return failWith(messages::verificationTaskMissing);

  // Its intent, plan, target and table.
  auto intent = json::decodeRecord<applyIntent>(original->pending);
  if (!intent) return failWith(messages::intentUnreadable);
  auto loaded = getPlanTables(store.dir(), j.owner, intent->planId, {intent->table});
  if (!loaded) return failedOutcome(std::move(loaded.error()));
  savedPlan& plan = *loaded;
  planning::PlanConfig& config = plan.config;
  // apply sets its column choice on the loaded plan without saving it, so the choice is restored
  // from the intent; otherwise the comparison could use other columns.
  config.StructureColumns.clear();
  if (intent->structureColumns) config.StructureColumns[intent->table] = *intent->structureColumns;
  auto opened = openScope(ctx, store, j.owner, plan.target);
  if (!opened) return failedOutcome(std::move(opened.error()));
  database::Adapter& adapter = *opened->adapter;
  const domain::Connection& connection = opened->connection;
  if (scopeKey(plan.target, connection) != plan.targetKey) return failWith(messages::recoveryTargetChanged);
  const PlanTable* table = nullptr;
  for (const PlanTable& t : plan.tables)
    if (t.Name == intent->table) table = &t;
  if (table == nullptr) return failWith(messages::verificationTableMissing);

  // Read the table: applied as planned, or unchanged since before the write.
  j.progress(messages::stepVerifyTarget, table->Name, 0, 1);
  auto presence = tablePresence(ctx, adapter, plan.target.schema);
  if (!presence) return failedOutcome(std::move(presence.error()));
  auto current =
      tableState(ctx, adapter, nullptr, table->Name, config.Kind, presence->contains(table->Name), plan.target);
  if (!current) return failedOutcome(std::move(current.error()));
  const bool applied = *current && planning::VerifyTable(*table, config, **current).has_value();
  // Unchanged means absent where the plan has no target table either, or present with the
  // fingerprint kept in the intent. An empty hash proves nothing and does not count.
  const bool unchanged = (!*current && !table->Target) || (*current && !intent->beforeHash.empty() &&
                                                           intent->beforeHash == planning::Fingerprint(**current));
  // Neither state fits, so the question stays open: the task keeps its intent, and reserveTarget
  // goes on refusing the target to other tasks.
  if (!applied && !unchanged) return failWith(messages::targetStateUnknown);

  // The receipt, without the table's earlier result.
  SyncRecord receipt;
  if (original->result) {
    auto decoded = json::fromValue<SyncRecord>(*original->result);
    if (decoded) receipt = std::move(*decoded);
  }
  if (receipt.id.empty())
    receipt = receiptHead(plan, original->id, original->actor, original->createdAt, plan.snapshot.connectionName,
                          connection.name + " / " + plan.target.database);
  auto earlier = std::find_if(receipt.results.begin(), receipt.results.end(),
                              [&](const TableResult& r) { return r.table == table->Name; });
  // A failed result added nothing to the receipt's totals, so removing it needs no subtraction.
  if (earlier != receipt.results.end()) receipt.results.erase(earlier);

  // The table's new result and the receipt's and task's statuses.
  TableResult result = resultOf(*table, config.Kind == domain::SyncKind::structure);
  if (applied) {
    addSuccess(receipt, result, intent->rowsCleared, *table);
  } else {
    result.status = TableStatus::failed;
    result.message = messages::targetKeptBefore;
  }
  receipt.results.push_back(std::move(result));
  // The apply treats its tables as a set: a repeated name is one table.
  const std::set<std::string> distinct(intent->tables.begin(), intent->tables.end());
  // Names a, a and b count as two tables. With two applied that is success, where the length of
  // the list would give partial.
  const TaskStatus taskStatus = settleStatus(receipt, distinct.size());
  receipt.verifiedBy = j.actor;

  // The receipt in the history, then the original task settled.
  if (Status saved = saveHistory(store, j.owner, receipt); !saved) return failedOutcome(std::move(saved.error()));
  const json::Value stored = json::toValue(receipt);
  // The new status and the cleared intent go together. Leaving verificationRequired also lifts the
  // block that this status puts on the target in reserveTarget.
  Status updated = store.taskUpdate(original->id, [&](workspace::storedTask& t) {
    t.result = stored;
    t.pending.clear();
    t.status = taskStatus;
    t.phase = messages::phaseVerified;
    t.message.clear();
  });
  if (!updated) return failedOutcome(std::move(updated.error()));
  j.progress(messages::stepVerified, table->Name, 1, 1);
  return resultOutcome(receipt);
}

}  // namespace velk::sync
