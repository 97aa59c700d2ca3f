/*
 * Describes the user-defined types that table columns depend on and attaches the descriptions to
 * the columns. Each candidate names a column by position and a type by oid; the type is read once
 * per call, cached, and copied to the columns that use it. What is read depends on the kind:
 * labels for an enum, a plain base type for an unconstrained domain, just the names for a
 * composite. On openGauss one composite type is recognized by name and shape and becomes a type
 * text instead.
 */
#include "database/pg_type_dependencies.h"

#include <string>
#include <unordered_map>

#include "database/catalog_support.h"
#include "database/messages.h"
#include "domain/engine.h"

namespace velk::database {
namespace {

// Value 4 is set only for a domain directly over a pg_catalog base type, with no NOT NULL and no
// default. A domain over varchar(20) gives "character varying(20)", one over another domain gives
// NULL.
constexpr std::string_view kTypeDescription =
    "SELECT n.nspname, t.typname, t.typtype::text,"
    " CASE WHEN t.typtype = 'd' AND bn.nspname = 'pg_catalog' AND b.typtype = 'b'"
    " AND NOT t.typnotnull AND t.typdefault IS NULL AND t.typdefaultbin IS NULL"
    " THEN pg_catalog.format_type(b.oid, t.typtypmod) END"
    " FROM pg_catalog.pg_type t"
    " JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace"
    " LEFT JOIN pg_catalog.pg_type b ON b.oid = t.typbasetype"
    " LEFT JOIN pg_catalog.pg_namespace bn ON bn.oid = b.typnamespace"
    " WHERE t.oid = $1";
constexpr std::string_view kDomainConstrained =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint WHERE contypid = $1)";
// Sorted by enumsortorder because a label added later can stand before older ones, so neither oid
// nor row order would do.
constexpr std::string_view kEnumLabels =
    "SELECT enumlabel FROM pg_catalog.pg_enum WHERE enumtypid = $1 ORDER BY enumsortorder";

// openGauss's DB4AI snapshot-name type is carried as a type text of its own
// only when its shape is exactly (schema name, name name), both nullable.
constexpr std::string_view kSnapshotNameShape =
    "SELECT (SELECT COUNT(*) FROM pg_catalog.pg_attribute a"
    " WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped) = 2"
    " AND EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = t.typrelid AND a.attnum = 1"
    " AND NOT a.attisdropped AND a.attname = 'schema'"
    " AND a.atttypid = 'pg_catalog.name'::pg_catalog.regtype AND a.atttypmod = -1 AND NOT a.attnotnull)"
    " AND EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = t.typrelid AND a.attnum = 2"
    " AND NOT a.attisdropped AND a.attname = 'name'"
    " AND a.atttypid = 'pg_catalog.name'::pg_catalog.regtype AND a.atttypmod = -1 AND NOT a.attnotnull)"
    " FROM pg_catalog.pg_type t WHERE t.oid = $1";

bool snapshotNameType(const domain::PGTypeDependency& type) {
  return type.kind == "composite" && type.name == "snapshot_name" && type.namespace_ == "db4ai";
}

// The shape check's answer is cached with the description, so it too is asked once per type.
struct CachedType {
  domain::PGTypeDependency description;
  bool snapshotName = false;
};

}  // namespace

Result<domain::PGTypeDependency> readPGTypeDependency(const Context& ctx, Queryer& q, std::uint64_t oid) {
  // All the statements below take the type's oid as $1, so they share this one argument.
  const SqlArg args[] = {SqlArg::ofUint(oid)};
  auto row = q.queryRow(ctx, kTypeDescription, args);
  if (!row) return std::unexpected(row.error());
  domain::PGTypeDependency type;
  type.namespace_ = std::string(row->text(0, 0));
  type.name = std::string(row->text(0, 1));
  std::string_view kind = row->text(0, 2);
  if (kind == "c") {
    type.kind = "composite";
  } else if (kind == "d") {
    type.kind = "domain";
    // A NULL base already rules the domain out, and the constraint query is skipped. With a base,
    // any recorded constraint still leaves plainBase unset.
    if (auto base = row->value(0, 3)) {
      auto constrained = q.queryRow(ctx, kDomainConstrained, args);
      if (!constrained) return std::unexpected(constrained.error());
      if (!catalogTrue(constrained->text(0, 0))) type.plainBase = std::string(*base);
    }
  } else if (kind == "e") {
    type.kind = "enum";
    auto labels = q.query(ctx, kEnumLabels, args);
    if (!labels) return std::unexpected(labels.error());
    type.labels.reserve(labels->rowCount());
    for (std::size_t i = 0; i < labels->rowCount(); ++i) type.labels.emplace_back(labels->text(i, 0));
  } else {
    // The column query admits only these three kinds: the type was changed
    // in between.
    return fail(std::string(messages::typeDependenciesChanged));
  }
  return type;
}

Status readPGTypeDependencies(const Context& ctx, Queryer& q, domain::Engine engine,
                              std::vector<domain::Column>& columns, std::span<const pgTypeCandidate> candidates) {
  std::unordered_map<std::uint64_t, CachedType> cache;
  for (const pgTypeCandidate& candidate : candidates) {
    // The position is used unchecked, so every candidate must refer to an existing element of
    // `columns`.
    domain::Column& column = columns[candidate.position];
    auto it = cache.find(candidate.oid);
    if (it == cache.end()) {
      auto description = readPGTypeDependency(ctx, q, candidate.oid);
      // The error names the column that first needed the type, since an oid alone would tell the
      // user little.
      if (!description) return fail(description.error().wrap(messages::readTypeDependenciesFailed(column.name)));
      CachedType entry{std::move(*description), false};
      if (engine == domain::Engine::openGauss && snapshotNameType(entry.description)) {
        const SqlArg args[] = {SqlArg::ofUint(candidate.oid)};
        auto shape = q.queryRow(ctx, kSnapshotNameShape, args);
        if (!shape) return fail(shape.error().wrap(messages::checkSnapshotNameTypeFailed(column.name)));
        entry.snapshotName = catalogTrue(shape->text(0, 0));
      }
      it = cache.emplace(candidate.oid, std::move(entry)).first;
    }
    // Only a scalar column takes the type text, and its pgType is cleared so that the two forms do
    // not stand side by side. An array of the same type falls through and keeps the full
    // description.
    if (it->second.snapshotName && !candidate.array) {
      column.type = "db4ai.snapshot_name";
      column.pgType.reset();
      continue;
    }
    // The description is copied before the array flag is set, so the cached entry stays neutral:
    // columns of an enum and of its array share one entry yet end up with false and true.
    column.pgType = it->second.description;
    column.pgType->array = candidate.array;
  }
  return {};
}

}  // namespace velk::database
