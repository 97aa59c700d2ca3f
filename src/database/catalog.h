// Catalog reading: databases, schemas, the tables and views of a schema and
// one table in full, from the system catalogs of the three engines.
//
// Every read goes through a Queryer (the adapter's pool or a transaction the
// caller holds); arguments are always bound, never spliced into the text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

class Adapter;

// What the statements depend on: the engine (its dialect, dialect.h) and,
// on OceanBase, the scope's database, which is also its only schema.
struct CatalogScope {
  domain::Engine engine = domain::Engine::other;
  std::string_view database;
};

// ---- Adapter operations (on the adapter's pool unless a transaction is given)

Result<std::vector<std::string>> Databases(const Context& ctx, Adapter& adapter);
Result<std::vector<std::string>> Schemas(const Context& ctx, Adapter& adapter);
// One entry per table, view and foreign table, with name, kind and comment
// only (columns, indexes and rows empty).
Result<std::vector<domain::DbTable>> Tables(const Context& ctx, Adapter& adapter, std::string_view schema);
Result<domain::DbTable> Table(const Context& ctx, Adapter& adapter, std::string_view schema, std::string_view name);
Result<domain::DbTable> TxTable(const Context& ctx, Adapter& adapter, Tx& tx, std::string_view schema,
                                std::string_view name);
// readTables on the pool, or in the transaction when `tx` is not null.
Result<std::vector<domain::DbTable>> TablesNamed(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                                 std::span<const std::string> names,
                                                 std::string* failedTable = nullptr);
// Whether any foreign key (self-references included) references the table.
// `tx` may be null: then the pool answers.
Result<bool> HasIncomingForeignKey(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                   std::string_view name);

// ---- The same on any queryer

Result<std::vector<std::string>> databases(const Context& ctx, Queryer& q, CatalogScope scope);
Result<std::vector<std::string>> schemas(const Context& ctx, Queryer& q, CatalogScope scope);
Result<std::vector<domain::DbTable>> tables(const Context& ctx, Queryer& q, CatalogScope scope,
                                            std::string_view schema);
Result<bool> hasIncomingForeignKey(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                   std::string_view name);

// The schema later queries use: OceanBase's scope database, a PostgreSQL
// family schema as given, or the connection's current schema when empty.
Result<std::string> scopedSchema(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema);
Result<domain::DbTable> readTable(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                  std::string_view name);

// The tables named (each once), in the order given, as readTable reads
// each, from a few set-based statements for the schema rather than several
// per table. A name the schema lacks fails as readTable fails; on failure
// `failedTable`, when given, names the table the failure is reported for.
Result<std::vector<domain::DbTable>> readTables(const Context& ctx, Queryer& q, CatalogScope scope,
                                                std::string_view schema, std::span<const std::string> names,
                                                std::string* failedTable = nullptr);

// Below, the schema is already resolved.
Result<std::vector<domain::DbIndex>> indexes(const Context& ctx, Queryer& q, CatalogScope scope,
                                             std::string_view schema, std::string_view name);
Result<std::vector<domain::ForeignKey>> foreignKeys(const Context& ctx, Queryer& q, CatalogScope scope,
                                                    std::string_view schema, std::string_view name);

// The first value of every row of a statement without arguments.
Result<std::vector<std::string>> oneColumn(const Context& ctx, Queryer& q, std::string_view sql);

// "table", "view" or "foreign-table" from a catalog kind text (a relkind
// letter or information_schema's TABLE_TYPE).
std::string tableKind(std::string_view kind);

}  // namespace velk::database
