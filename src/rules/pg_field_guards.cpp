/*
 * Decides from a column's type name and properties whether its values can be copied, and turns
 * each refusal into a failed Status with a finished sentence. Type names are parsed, stripped of a
 * catalog prefix and looked up in two constant tables; the reason found there is joined to the
 * column's name. Columns with a type dependency bypass that lookup and are matched against the
 * target table's columns instead. An empty reason or an empty Status means no objection.
 */
#include "rules/pg_field_guards.h"

#include <memory>

#include "domain/pg_protected_types.h"
#include "rules/messages.h"
#include "types/field_kinds.h"
#include "types/opengauss_types.h"
#include "types/pg_dependency_fields.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

using domain::Engine;
namespace typetext = types::typetext;

// Prefixes and table names are compared exactly, so they rely on parseType() giving upper-case
// names.
constexpr std::string_view catalogPrefix = "PG_CATALOG.";
constexpr std::string_view quotedCatalogPrefix = "\"PG_CATALOG\".";

struct manualType {
  std::string_view name;
  std::string_view reason;
};

constexpr manualType manualTypes[] = {
    {"TID", messages::rowPositionReason},    {"XID", messages::transactionReason},
    {"XID32", messages::transactionReason},  {"TXID_SNAPSHOT", messages::transactionReason},
    {"CID", messages::commandReason},        {"OID", messages::objectReason},
    {"OIDVECTOR", messages::objectReason},   {"OIDVECTOR_EXTEND", messages::objectReason},
    {"BFILE", messages::externalFileReason}, {"REFCURSOR", messages::cursorReason},
};

// Kept apart from manualTypes because these names are refused only for KingbaseES, and
// kingbaseOptimizerFieldReason() searches them alone.
constexpr manualType optimizerTypes[] = {
    {"PG_NDISTINCT", messages::optimizerStatisticsReason},
    {"PG_DEPENDENCIES", messages::optimizerStatisticsReason},
    {"PG_MCV_LIST", messages::optimizerStatisticsReason},
    {"PG_NODE_TREE", messages::expressionTreeReason},
};

// Removes the prefix at most once. The result points into the name passed in, so the parsed parts
// must outlive it.
std::string_view withoutPrefix(std::string_view name, std::string_view prefix) {
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return name;
}

// True for no default at all and for the bare word NULL in any letter case. A quoted 'NULL' or a
// cast such as NULL::bytea fails on its length.
bool nullDefault(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string_view text = typetext::trim(*value);
  if (text.size() != 4) return false;
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: n is 0x6E and becomes
  // 0x4E, N. The length check above keeps the index in range.
  for (std::size_t i = 0; i < 4; ++i)
    if ((text[i] & ~0x20) != "NULL"[i]) return false;
  return true;
}

bool plainProtectedColumn(const domain::Column& column) {
  return !column.generated && column.identity.empty() && !column.primaryKey && nullDefault(column.defaultValue);
}

}  // namespace

std::string_view kingbaseOptimizerFieldReason(std::string_view type) {
  const types::typeParts parts = types::parseType(type);
  std::string_view name = withoutPrefix(parts.name, catalogPrefix);
  for (const manualType& t : optimizerTypes)
    if (name == t.name) return t.reason;
  return {};
}

std::string_view pgManualFieldReason(std::string_view type, Engine engine) {
  if (!domain::pgFamily(engine)) return {};
  if (engine == Engine::kingbaseES) {
    if (std::string_view reason = kingbaseOptimizerFieldReason(type); !reason.empty()) return reason;
  }
  const types::typeParts parts = types::parseType(type);
  // Takes off either spelling of the prefix, then the loops below drop quotes left around the
  // name: "PG_CATALOG"."OID" becomes "OID" with its quotes and then OID.
  std::string_view name = withoutPrefix(withoutPrefix(parts.name, catalogPrefix), quotedCatalogPrefix);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  for (const manualType& t : manualTypes)
    if (name == t.name) return t.reason;
  // These two need more than the name. SPARSEVEC is refused only if its definition cannot be
  // confirmed, and TDIGESTDATA only as a scalar; an array of it gets no reason here.
  if (engine == Engine::openGauss) {
    if (name == "SPARSEVEC" && !types::openGaussSparseType(parts)) return messages::sparseVectorUnverifiedReason;
    if (name == "TDIGESTDATA" && parts.dimensions == 0) return messages::digestCentroidsReason;
  }
  return {};
}

Status pgManualColumnIssue(Engine engine, std::string_view label, const domain::Column& column) {
  // Such columns are judged through their dependency, not by type name.
  if (column.pgType) return {};
  std::string_view reason = pgManualFieldReason(column.type, engine);
  if (reason.empty()) return {};
  return fail(std::string(label) + messages::columnWithType(column.name, column.type) + std::string(reason));
}

// Stops at the first failure in column order, so later issues stay unreported. A null set means
// that no name is excepted.
Status manualDataSourceIssueExcept(const std::vector<domain::Column>& columns, Engine engine,
                                   const std::set<std::string, std::less<>>* excepted) {
  for (const domain::Column& column : columns) {
    if (excepted != nullptr && excepted->contains(column.name)) continue;
    if (Status issue = pgManualColumnIssue(engine, messages::sourceSide, column); !issue) return issue;
  }
  return {};
}

Status ManualDataSourceIssue(const std::vector<domain::Column>& columns, Engine engine) {
  return manualDataSourceIssueExcept(columns, engine, nullptr);
}

Status pgProtectedColumnIssue(Engine engine, std::string_view mode, std::string_view version, std::string_view label,
                              const domain::Column& column) {
  if (!domain::PGProtectedScalarType(column.type)) return {};
  // Storage must read exactly "bare"; an empty or other value is refused before the server
  // baseline is even asked.
  if (column.pgProtectedStorage != "bare" || !domain::PGProtectedBaseline(engine, mode, version))
    return fail(messages::protectedUnproven(label, column.name));
  if (!plainProtectedColumn(column)) return fail(messages::protectedNotPlain(label, column.name));
  return {};
}

types::fieldType pgDependencyColumnField(const domain::Column& column, const types::TargetSettings& config) {
  types::fieldType field = types::classifyTarget(column.type, config);
  // The dependency is copied into shared ownership, so the field does not depend on the lifetime
  // of the column.
  if (column.pgType && config.TargetEngine != Engine::oceanBase)
    return types::pgDependencyField(std::make_shared<const domain::PGTypeDependency>(*column.pgType), field, config);
  return field;
}

std::optional<domain::Column> existingPGDependencyColumn(const domain::Column& column,
                                                         const types::TargetSettings& sourceSettings,
                                                         const types::TargetSettings& config,
                                                         const domain::DbTable* target) {
  if (!column.pgType || target == nullptr) return std::nullopt;
  const types::fieldType source = pgDependencyColumnField(column, sourceSettings);
  for (const domain::Column& candidate : target->columns) {
    if (candidate.name != column.name) continue;
    // An incompatible candidate does not end the search; the loop goes on to the next column.
    if (!types::compatiblePGDependency(source, pgDependencyColumnField(candidate, config))) continue;
    // Starts from the source column and replaces only the type and its dependency, so name,
    // default and key flags stay those of the source.
    domain::Column result = column;
    result.type = candidate.type;
    result.pgType = candidate.pgType;
    return result;
  }
  return std::nullopt;
}

Error pgDependencyDDLFailure(const domain::Column& column) {
  // Stands in when the column has no dependency, so the sentence can still be built without
  // dereferencing nothing.
  const domain::PGTypeDependency none;
  const domain::PGTypeDependency& dependency = column.pgType ? *column.pgType : none;
  return Error(messages::dependencyFirst(column.name, dependency.namespace_, dependency.name));
}

}  // namespace velk::rules
