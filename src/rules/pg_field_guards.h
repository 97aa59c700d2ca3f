// Guards on single columns of the PostgreSQL-family engines: system types
// whose values mean something only in the database that made them,
// encrypted columns, and columns of user enum and domain types. They word
// the issue texts that block the table concerned; they keep no state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/engine.h"
#include "domain/records.h"
#include "types/field_type.h"
#include "types/target_settings.h"

namespace velk::rules {

// The reason a KingbaseES optimizer-statistics type is not copied, or "".
std::string_view kingbaseOptimizerFieldReason(std::string_view type);

// The reason a value of this type needs manual handling on the engine, or
// "" (always "" outside openGauss and KingbaseES).
std::string_view pgManualFieldReason(std::string_view type, domain::Engine engine);

// "<label>字段 <name>（<type>）<reason>" for a column of a manual type; none
// for columns with a type dependency.
Status pgManualColumnIssue(domain::Engine engine, std::string_view label, const domain::Column& column);

// The first source column, outside the excepted names, with a manual issue.
Status manualDataSourceIssueExcept(const std::vector<domain::Column>& columns, domain::Engine engine,
                                   const std::set<std::string, std::less<>>* excepted);
Status ManualDataSourceIssue(const std::vector<domain::Column>& columns, domain::Engine engine);

// An encrypted column may travel only as a bare byte column between servers
// of the verified baseline, and only without generation, identity, key or
// a default other than NULL.
Status pgProtectedColumnIssue(domain::Engine engine, std::string_view mode, std::string_view version,
                              std::string_view label, const domain::Column& column);

// The column's field for the settings' target, through its type dependency
// when it has one (never on OceanBase).
types::fieldType pgDependencyColumnField(const domain::Column& column, const types::TargetSettings& config);

// The source column retyped as the target column of the same name whose
// enum or domain dependency can take its values; nullopt when there is none.
// `sourceSettings` carries the source engine and mode as its target.
std::optional<domain::Column> existingPGDependencyColumn(const domain::Column& column,
                                                         const types::TargetSettings& sourceSettings,
                                                         const types::TargetSettings& config,
                                                         const domain::DbTable* target);

// Why a column of a user type cannot be created or converted: this system
// never creates user types.
Error pgDependencyDDLFailure(const domain::Column& column);

}  // namespace velk::rules
