// The compare workflow: the body of "compare_structure" and "compare_data".
// It reads the source and the target, lets the planner build the plan and
// saves it as a plan file; it writes nothing to any database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "domain/records.h"
#include "sync/tasks.h"

namespace velk::sync {

taskOutcome compare(const Context& ctx, const job& j, taskRequest request);

// A rule set by identifier: with `builtIn` among the built-in sets only,
// else among the owner's stored ones.
std::optional<domain::RuleSet> lookupRule(workspace::Repository& store, const std::vector<domain::RuleSet>& builtIns,
                                          std::string_view owner, std::string_view id, bool builtIn);

// The stored rule set when it equals, in every field, the one the request
// carried; none for none.
Result<std::optional<domain::RuleSet>> currentRule(workspace::Repository& store,
                                                   const std::vector<domain::RuleSet>& builtIns, std::string_view owner,
                                                   const std::optional<domain::RuleSet>& rule);

// The catalog references of the snapshot's rows that the target verifies,
// by wire text, with the object identifier the target gave.
std::map<std::string, std::string> previewPGCatalogReferences(const Context& ctx, database::Adapter& adapter,
                                                              const domain::Snapshot& snapshot);

}  // namespace velk::sync
