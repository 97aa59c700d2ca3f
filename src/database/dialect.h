// What differs between OceanBase (the MySQL side) and the PostgreSQL family:
// the catalog statements with their placeholders, the page statement's
// tail, the server description and what follows the column rows. One
// Dialect per engine, chosen once (ocean_dialect.cpp, pg_dialect.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "database/catalog.h"
#include "database/catalog_columns.h"
#include "database/ocean_dialect.h"
#include "database/pg_dialect.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

enum class DialectSide : std::uint8_t {
  // Catalogs from information_schema, "?" placeholders, the scope's database
  // as the only schema, OceanBase row projections and cell forms.
  mysql,
  // pg_catalog, "$1" placeholders, schemas of their own, the native row
  // projections of openGauss and KingbaseES.
  postgres,
};

// A catalog statement over several tables of schema 1: `head`, then
// `nameTest`, the engine's test of the table name against the list
// (catalog.cpp), then `tail`. A row's table name is its last value.
struct ManyTables {
  std::string_view head;
  std::string_view nameTest;
  std::string_view tail;
};

struct Dialect {
  domain::Engine engine;
  DialectSide side;

  // Catalog statements; each binds its arguments in the order the readers
  // give them (schema, then table name).
  std::string_view databases;
  std::string_view schemas;  // empty on the MySQL side
  std::string_view tables;   // of schema 1; the two below complete it
  std::string_view tablesOrder;
  std::string_view tableNamed;  // narrows `tables` to name 2
  std::string_view view;
  std::string_view columns;
  std::string_view indexes;
  std::string_view foreignKeys;
  std::string_view incomingForeignKeys;
  // Set-based forms of `tables` + `tableNamed`, `columns`, `indexes` and
  // `foreignKeys`; the tables' rows name the table first, as `tables` does.
  ManyTables tablesMany;
  ManyTables columnsMany;
  ManyTables indexesMany;
  ManyTables foreignKeysMany;
  // Ends a row page: the limit and offset placeholders.
  std::string_view pageTail;

  // Version, mode, database, schema, protocol and user (not the engine).
  Result<Info> (*info)(const Context& ctx, Queryer& q);
  // What the column rows cannot say, read after them on the same queryer.
  Status (*enrichColumns)(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view schema,
                          std::string_view table, std::vector<domain::Column>& columns,
                          std::span<const pgTypeCandidate> candidates);

  bool mysqlSide() const { return side == DialectSide::mysql; }
};

// OceanBase's, openGauss's or KingbaseES's; an engine of another name gets
// the PostgreSQL-side statements, as every engine but OceanBase does.
inline const Dialect& dialectOf(domain::Engine engine) {
  switch (engine) {
    case domain::Engine::oceanBase: return oceanDialect();
    case domain::Engine::kingbaseES: return kingbaseDialect();
    case domain::Engine::openGauss:
    case domain::Engine::other: break;
  }
  return openGaussDialect();
}

}  // namespace velk::database
