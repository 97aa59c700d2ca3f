// The table write: one plan table carried into the target, with every
// assumption of the preview checked again inside the write's transaction,
// a recovery intent recorded before the first statement and an answer that
// tells a clean failure from one that may have changed the target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "database/sql.h"
#include "domain/records.h"
#include "planning/plan.h"
#include "planning/statements.h"
#include "types/value.h"

namespace velk::sync {

// Whether the target may have been changed, and the error. Not written with
// an error: nothing changed. Possibly written with an error: the outcome is
// uncertain and the table must be verified.
struct writeOutcome {
  bool possiblyWritten = false;
  std::optional<Error> error;
};

// Called once, after every check and before the first statement, with the
// target's fingerprint (empty for an absent table) and, in truncate-insert
// mode, the rows the write empties.
using IntentRecorder = std::function<Status(const std::string& beforeHash, std::optional<std::int64_t> rowsCleared)>;

writeOutcome writeTarget(const Context& ctx, database::Adapter& adapter, const domain::Scope& target,
                         const planning::PlanTable& table, const planning::PlanConfig& config, bool present,
                         const IntentRecorder& recordIntent);
// The same with the table's statements already built (planning::BuildChanges).
writeOutcome writeTarget(const Context& ctx, database::Adapter& adapter, const domain::Scope& target,
                         const planning::PlanTable& table, const planning::PlanConfig& config,
                         const std::vector<planning::Statement>& statements, bool present,
                         const IntentRecorder& recordIntent);

// Whether the current target is the one the preview read.
bool matchTarget(const std::optional<domain::DbTable>& current, const planning::PlanTable& table);
// The same, except that a truncate-insert table is matched on its
// definition only.
bool matchesPreview(const std::optional<domain::DbTable>& current, const planning::PlanTable& table);

Status checkOptionalStructureChanges(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                     domain::Engine engine, std::string_view schema, std::string_view table,
                                     const std::vector<planning::StructureAction>& actions);
Status recheckPGCatalogReferences(const Context& ctx, database::Adapter& adapter, database::Tx* tx,
                                  const planning::PlanTable& table, const planning::PlanConfig& config);

// VerifyTable, with a table that was not read back refused.
Status verifyTable(const planning::PlanTable& table, const planning::PlanConfig& config,
                   const std::optional<domain::DbTable>& readBack);

// A statement's arguments as the drivers take them.
std::vector<database::SqlArg> sqlArgs(const std::vector<types::BindArgument>& args);

}  // namespace velk::sync
