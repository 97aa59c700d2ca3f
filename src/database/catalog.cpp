// Catalog operations shared by the engines: scope resolution, listings,
// the table header, views, indexes, primary keys and foreign keys.
#include "database/catalog.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "database/adapter.h"
#include "database/catalog_columns.h"
#include "database/catalog_support.h"
#include "database/dialect.h"
#include "database/messages.h"
#include "database/ocean_collections.h"

namespace velk::database {
namespace {

// Takes the three values of a header row. The rows field is given a default value instead of being
// left absent; nothing is counted or read for it.
domain::DbTable bareTable(std::string_view name, std::string_view kind, std::string_view comment) {
  domain::DbTable table;
  table.name = std::string(name);
  table.kind = tableKind(kind);
  table.comment = std::string(comment);
  table.rows.emplace();
  return table;
}

// Copies the cell, so the string can outlive the QueryResult.
std::string cellText(const QueryResult& r, std::size_t row, std::size_t col) { return std::string(r.text(row, col)); }

// Sets the primary-key flags from the first primary index; on OceanBase a
// sparse vector of such a table is re-read exactly by that key.
void markPrimaryKey(const Dialect& dialect, domain::DbTable& table) {
  // Points into table.indexes, which must not change while the pointer is in use. Without a
  // primary index the columns are left untouched.
  const domain::DbIndex* primary = nullptr;
  for (const domain::DbIndex& index : table.indexes) {
    if (index.primary) {
      primary = &index;
      break;
    }
  }
  if (primary == nullptr) return;
  for (domain::Column& column : table.columns) {
    for (const std::string& name : primary->columns) {
      if (name == column.name) {
        column.primaryKey = true;
        break;
      }
    }
    // Stands outside the name loop on purpose: a sparse column is marked whether or not it is part
    // of the key, as long as the key has columns.
    if (dialect.mysqlSide() && !primary->columns.empty() && oceanSparseType(column.type))
      column.oceanCollectionFloat = true;
  }
}

}  // namespace

// One-letter kinds are PostgreSQL relation kinds, longer ones are MySQL table types. Whatever is
// not recognised counts as a table: "r" and "BASE TABLE" both do. The result also steers the
// readers, since a "view", which includes a materialized one ("m"), gets a definition but no
// indexes or foreign keys.
std::string tableKind(std::string_view kind) {
  if (kind.size() == 1) {
    if (kind == "f") return "foreign-table";
    if (kind == "m" || kind == "v") return "view";
    return "table";
  }
  if (kind == "VIEW" || kind == "SYSTEM VIEW") return "view";
  return "table";
}

Result<std::vector<std::string>> oneColumn(const Context& ctx, Queryer& q, std::string_view sql) {
  auto result = q.query(ctx, sql);
  if (!result) return std::unexpected(result.error());
  std::vector<std::string> out;
  out.reserve(result->rowCount());
  for (std::size_t row = 0; row < result->rowCount(); ++row) out.push_back(cellText(*result, row, 0));
  return out;
}

Result<std::vector<std::string>> databases(const Context& ctx, Queryer& q, CatalogScope scope) {
  return oneColumn(ctx, q, dialectOf(scope.engine).databases);
}

Result<std::vector<std::string>> schemas(const Context& ctx, Queryer& q, CatalogScope scope) {
  const Dialect& dialect = dialectOf(scope.engine);
  // On the MySQL side a schema and a database are the same thing, so the list is the scope's
  // database alone, or empty without one, and no query is sent.
  if (dialect.mysqlSide()) {
    std::vector<std::string> out;
    if (!scope.database.empty()) out.emplace_back(scope.database);
    return out;
  }
  return oneColumn(ctx, q, dialect.schemas);
}

// Turns the caller's schema into the one the catalog statements are given. On the MySQL side with
// the scope database "shop", both "" and "shop" give "shop", and "crm" is refused. On the
// PostgreSQL side a given schema is returned without a check that it exists.
Result<std::string> scopedSchema(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema) {
  if (schema.find('\0') != std::string_view::npos) return fail(std::string(messages::schemaNameInvalid));
  if (dialectOf(scope.engine).mysqlSide()) {
    if (scope.database.empty()) return fail(std::string(messages::chooseDatabase));
    if (!schema.empty() && schema != scope.database) return fail(std::string(messages::databaseOutsideScope));
    return std::string(scope.database);
  }
  if (!schema.empty()) return std::string(schema);
  auto row = q.queryRow(ctx, "SELECT current_schema()");
  if (!row) return std::unexpected(row.error());
  // PostgreSQL returns null here when no schema on the search path exists, so an empty schema
  // cannot be resolved.
  if (row->isNull(0, 0)) return fail(std::string(messages::noSchema));
  return cellText(*row, 0, 0);
}

Result<std::vector<domain::DbTable>> tables(const Context& ctx, Queryer& q, CatalogScope scope,
                                            std::string_view schema) {
  auto resolved = scopedSchema(ctx, q, scope, schema);
  if (!resolved) return std::unexpected(resolved.error());
  const Dialect& dialect = dialectOf(scope.engine);
  std::string sql(dialect.tables);
  // The listing and the single-table header share the statement dialect.tables; the ending
  // differs, with tablesOrder here and tableNamed in readTable.
  sql += dialect.tablesOrder;
  const SqlArg args[] = {SqlArg::ofText(*resolved)};
  auto result = q.query(ctx, sql, args);
  if (!result) return std::unexpected(result.error());
  std::vector<domain::DbTable> out;
  out.reserve(result->rowCount());
  for (std::size_t row = 0; row < result->rowCount(); ++row)
    out.push_back(bareTable(result->text(row, 0), result->text(row, 1), result->text(row, 2)));
  return out;
}

Result<domain::DbTable> readTable(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                  std::string_view name) {
  // A bad name is refused before the scope is resolved, which may take a query. readTables repeats
  // this order.
  if (name.empty() || name.find('\0') != std::string_view::npos) return fail(std::string(messages::tableNameInvalid));
  auto resolved = scopedSchema(ctx, q, scope, schema);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& s = *resolved;
  // Schema first, then name: the header and view statements both take this pair.
  const SqlArg args[] = {SqlArg::ofText(s), SqlArg::ofText(std::string(name))};

  const Dialect& dialect = dialectOf(scope.engine);
  std::string header(dialect.tables);
  header += dialect.tableNamed;
  auto row = q.queryRow(ctx, header, args);
  if (!row) {
    // Only a missing row means that the table does not exist. Other failures, such as a lost
    // connection, pass through unchanged and are not reported as a missing table.
    if (isError(row.error(), errNoRows)) return fail(row.error().wrap(messages::tableMissing(s, name)));
    return std::unexpected(row.error());
  }
  domain::DbTable table = bareTable(row->text(0, 0), row->text(0, 1), row->text(0, 2));

  auto cols = columns(ctx, q, scope, s, name);
  if (!cols) return fail(cols.error().wrap(messages::readColumnsFailed));
  table.columns = std::move(*cols);

  // A view ends here, so its indexes and foreign keys stay empty and no column gets a primary-key
  // flag.
  if (table.kind == "view") {
    auto definition = q.queryRow(ctx, dialect.view, args);
    if (!definition) return std::unexpected(definition.error());
    table.definition = cellText(*definition, 0, 0);
    return table;
  }

  auto idx = indexes(ctx, q, scope, s, name);
  if (!idx) return fail(idx.error().wrap(messages::readIndexesFailed));
  table.indexes = std::move(*idx);
  // Needs both columns and indexes in place, since it reads the key from the indexes and writes
  // flags into the columns.
  markPrimaryKey(dialect, table);

  auto keys = foreignKeys(ctx, q, scope, s, name);
  if (!keys) return fail(keys.error().wrap(messages::readForeignKeysFailed));
  table.foreignKeys = std::move(*keys);
  return table;
}

namespace {

// Rows arrive ordered by index name, then position: a new name starts a
// new index.
std::vector<domain::DbIndex> indexRows(const QueryResult& result, std::span<const std::size_t> rows) {
  // The rows must belong to one table. Only neighbouring names are compared, and MySQL calls every
  // primary key PRIMARY, so rows of two tables in one call could merge into one index.
  std::vector<domain::DbIndex> out;
  for (std::size_t row : rows) {
    std::string_view indexName = result.text(row, 0);
    if (out.empty() || out.back().name != indexName) {
      domain::DbIndex index;
      index.name = std::string(indexName);
      // The flags are taken from the first row of an index; later rows add only columns and the
      // partial mark.
      index.unique = catalogTrue(result.text(row, 1));
      index.primary = catalogTrue(result.text(row, 2));
      out.push_back(std::move(index));
    }
    domain::DbIndex& index = out.back();
    // A part with a null column name is left out of columns but marks the index partial. Parts (a,
    // null) give columns {a} with partial set, so columns must not be taken for the whole index
    // when that flag is on.
    if (catalogTrue(result.text(row, 4)) || result.isNull(row, 3)) index.partial = true;
    if (!result.isNull(row, 3)) index.columns.push_back(cellText(result, row, 3));
  }
  return out;
}

// Groups neighbouring rows by key name as indexRows does, again for one table at a time. Both
// column lists grow together, so position i of one pairs with position i of the other: rows a to x
// and b to y give {a, b} and {x, y}.
std::vector<domain::ForeignKey> foreignKeyRows(const QueryResult& result, std::span<const std::size_t> rows) {
  std::vector<domain::ForeignKey> out;
  for (std::size_t row : rows) {
    std::string_view keyName = result.text(row, 0);
    if (out.empty() || out.back().name != keyName) {
      domain::ForeignKey key;
      key.name = std::string(keyName);
      key.referencedSchema = cellText(result, row, 2);
      key.referencedTable = cellText(result, row, 3);
      out.push_back(std::move(key));
    }
    out.back().columns.push_back(cellText(result, row, 1));
    out.back().referencedColumns.push_back(cellText(result, row, 4));
  }
  return out;
}

// Lists 0 to rowCount - 1, so that a result holding a single table can go through the same row
// builders as a slice of a many-table result.
std::vector<std::size_t> allRows(const QueryResult& result) {
  std::vector<std::size_t> rows(result.rowCount());
  for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = row;
  return rows;
}

}  // namespace

// Expects a schema that scopedSchema has already resolved; an empty one is passed to the statement
// as it is.
Result<std::vector<domain::DbIndex>> indexes(const Context& ctx, Queryer& q, CatalogScope scope,
                                             std::string_view schema, std::string_view name) {
  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(name))};
  auto result = q.query(ctx, dialectOf(scope.engine).indexes, args);
  if (!result) return std::unexpected(result.error());
  return indexRows(*result, allRows(*result));
}

// Has the same precondition as indexes: the schema must be resolved before the call.
Result<std::vector<domain::ForeignKey>> foreignKeys(const Context& ctx, Queryer& q, CatalogScope scope,
                                                    std::string_view schema, std::string_view name) {
  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(name))};
  auto result = q.query(ctx, dialectOf(scope.engine).foreignKeys, args);
  if (!result) return std::unexpected(result.error());
  return foreignKeyRows(*result, allRows(*result));
}

namespace {

// At most this many names go into one statement.
constexpr std::size_t kNamesPerStatement = 500;

// The row numbers of each table, by the table name in the last value; a
// table's rows keep their order.
using tableRows = std::map<std::string, std::vector<std::size_t>, std::less<>>;

// nameColumn is 0 for headers and the last column for the other results. Rows are appended in
// ascending order, which keeps the rows of one index or key adjacent, as the row builders need.
tableRows rowsByTable(const QueryResult& result, std::size_t nameColumn) {
  tableRows out;
  for (std::size_t row = 0; row < result.rowCount(); ++row) {
    std::string_view name = result.text(row, nameColumn);
    // The map's transparent comparison lets a string_view be looked up directly; a string is built
    // only for a new name.
    auto it = out.find(name);
    if (it == out.end()) it = out.emplace(std::string(name), std::vector<std::size_t>()).first;
    it->second.push_back(row);
  }
  return out;
}

// The span points into the map and must not outlive it. A name without rows gives an empty span,
// which is normal for a table that has no indexes or foreign keys.
std::span<const std::size_t> rowsOf(const tableRows& rows, std::string_view name) {
  auto it = rows.find(name);
  if (it == rows.end()) return {};
  return it->second;
}

// The statement for `count` names, and its arguments: the schema, then on
// the MySQL side one placeholder per name, on the PostgreSQL side one
// array of names.
struct manyStatement {
  std::string sql;
  std::vector<SqlArg> args;
};

// Names travel as arguments and never as SQL text, so quotes in them cannot change the statement.
// There must be at least one name, because the MySQL form would otherwise end in an empty IN list.
// Two names give " IN (?, ?)" with the arguments schema, first name, second name.
manyStatement many(const Dialect& dialect, const ManyTables& form, std::string_view schema,
                   std::span<const std::string> names) {
  manyStatement out;
  out.sql.append(form.head).append(form.nameTest);
  out.args.push_back(SqlArg::ofText(std::string(schema)));
  if (dialect.mysqlSide()) {
    out.sql.append(" IN (");
    for (std::size_t i = 0; i < names.size(); ++i) {
      out.sql.append(i == 0 ? "?" : ", ?");
      out.args.push_back(SqlArg::ofText(names[i]));
    }
    out.sql.append(")");
  } else {
    // An array literal: every element quoted, its quotes and backslashes
    // escaped.
    std::string array = "{";
    // The names a and b"c become {"a","b\"c"}. Quoting each element also keeps a comma inside its
    // name and stops a table called NULL from being read as a null element.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) array.push_back(',');
      array.push_back('"');
      for (char c : names[i]) {
        if (c == '"' || c == '\\') array.push_back('\\');
        array.push_back(c);
      }
      array.push_back('"');
    }
    array.push_back('}');
    // The schema is $1 and the whole array is $2, so the SQL text stays the same for any number of
    // names.
    out.sql.append(" = ANY($2::pg_catalog.name[])");
    out.args.push_back(SqlArg::ofText(std::move(array)));
  }
  out.sql.append(form.tail);
  return out;
}

Result<QueryResult> queryMany(const Context& ctx, Queryer& q, const Dialect& dialect, const ManyTables& form,
                              std::string_view schema, std::span<const std::string> names) {
  manyStatement statement = many(dialect, form, schema, names);
  return q.query(ctx, statement.sql, statement.args);
}

// One chunk of names; nullopt when one of them is missing, and the chunk
// is then read table by table, which names the missing table as before.
// A failed statement fails as readTable's would (inside a transaction the
// server refuses anything after it).
Result<std::optional<std::vector<domain::DbTable>>> readChunk(const Context& ctx, Queryer& q, CatalogScope scope,
                                                              std::string_view schema,
                                                              std::span<const std::string> names, std::string& failed) {
  using chunk = std::optional<std::vector<domain::DbTable>>;
  // A statement over all of them fails for the first, as one by one.
  failed = names.front();
  const Dialect& dialect = dialectOf(scope.engine);
  // Headers are read first, so a missing table is noticed after one statement and the three larger
  // reads are skipped.
  auto headers = queryMany(ctx, q, dialect, dialect.tablesMany, schema, names);
  if (!headers) return std::unexpected(headers.error());
  const tableRows headerRows = rowsByTable(*headers, 0);
  for (const std::string& name : names) {
    // An empty optional is a success that asks for the fallback, not an error. Names are compared
    // byte by byte: if "Orders" is requested and the server reports "orders", the chunk also takes
    // this path.
    if (rowsOf(headerRows, name).empty()) return chunk();
  }
  auto columnResult = queryMany(ctx, q, dialect, dialect.columnsMany, schema, names);
  if (!columnResult) return fail(columnResult.error().wrap(messages::readColumnsFailed));
  auto indexResult = queryMany(ctx, q, dialect, dialect.indexesMany, schema, names);
  if (!indexResult) return fail(indexResult.error().wrap(messages::readIndexesFailed));
  auto keyResult = queryMany(ctx, q, dialect, dialect.foreignKeysMany, schema, names);
  if (!keyResult) return fail(keyResult.error().wrap(messages::readForeignKeysFailed));
  // These statements carry the table name in their last column, which leaves the leading positions
  // as the row builders expect them.
  const tableRows columnRowsOf = rowsByTable(*columnResult, columnResult->columns().size() - 1);
  const tableRows indexRowsOf = rowsByTable(*indexResult, indexResult->columns().size() - 1);
  const tableRows keyRowsOf = rowsByTable(*keyResult, keyResult->columns().size() - 1);

  std::vector<domain::DbTable> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    // From here a failure concerns a single table, so the reported name moves along with the loop.
    failed = name;
    // front() is valid because the loop above returned early if any name had no header row.
    const std::size_t header = rowsOf(headerRows, name).front();
    domain::DbTable table = bareTable(headers->text(header, 0), headers->text(header, 1), headers->text(header, 2));
    auto cols = columnRows(ctx, q, scope, schema, name, *columnResult, rowsOf(columnRowsOf, name));
    if (!cols) return fail(cols.error().wrap(messages::readColumnsFailed));
    table.columns = std::move(*cols);
    if (table.kind == "view") {
      // Definitions have no many-table form here: each view in the chunk costs one more statement.
      const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(name)};
      auto definition = q.queryRow(ctx, dialect.view, args);
      if (!definition) return std::unexpected(definition.error());
      table.definition = cellText(*definition, 0, 0);
    } else {
      table.indexes = indexRows(*indexResult, rowsOf(indexRowsOf, name));
      // The same order as in readTable: columns and indexes first, then the flags.
      markPrimaryKey(dialect, table);
      table.foreignKeys = foreignKeyRows(*keyResult, rowsOf(keyRowsOf, name));
    }
    out.push_back(std::move(table));
  }
  return chunk(std::move(out));
}

}  // namespace

// Returns the tables in the order of names, and a name given twice appears twice. A chunk costs
// four statements plus one for each view, apart from what columnRows may need. Any failure
// discards the tables already read and reports the table it belongs to through failedTable, which
// may be null.
Result<std::vector<domain::DbTable>> readTables(const Context& ctx, Queryer& q, CatalogScope scope,
                                                std::string_view schema, std::span<const std::string> names,
                                                std::string* failedTable) {
  std::vector<domain::DbTable> out;
  out.reserve(names.size());
  auto failedAt = [&](const std::string& name) {
    if (failedTable != nullptr) *failedTable = name;
  };
  auto oneByOne = [&](std::span<const std::string> some) -> Status {
    // Appends straight to out, so it must run when the tables of all earlier chunks are already
    // there.
    for (const std::string& name : some) {
      auto table = readTable(ctx, q, scope, schema, name);
      if (!table) {
        failedAt(name);
        return std::unexpected(table.error());
      }
      out.push_back(std::move(*table));
    }
    return {};
  };
  // No names give an empty result without any query or scope check; a single name gains nothing
  // from the grouped statements.
  if (names.size() < 2) {
    if (Status read = oneByOne(names); !read) return std::unexpected(read.error());
    return out;
  }
  // The checks readTable makes first, in its order.
  auto resolved = scopedSchema(ctx, q, scope, schema);
  // All names are checked before any table is read, so a bad last name costs no reads. The scope
  // error is raised inside the loop, after the name test, because readTable would report an
  // invalid first name before a bad scope. With a valid first name, that name is reported for the
  // scope error.
  for (const std::string& name : names) {
    if (name.empty() || name.find('\0') != std::string::npos) {
      failedAt(name);
      return fail(std::string(messages::tableNameInvalid));
    }
    if (!resolved) {
      failedAt(name);
      return std::unexpected(resolved.error());
    }
  }
  for (std::size_t at = 0; at < names.size(); at += kNamesPerStatement) {
    // 1200 names make chunks of 500, 500 and 200; min keeps the last one within the list.
    const auto some = names.subspan(at, std::min(kNamesPerStatement, names.size() - at));
    std::string failed;
    auto read = readChunk(ctx, q, scope, *resolved, some, failed);
    if (!read) {
      failedAt(failed);
      return std::unexpected(read.error());
    }
    // read holds a result here, and *read is the optional inside it. When that is empty the chunk
    // added nothing to out, so reading it again one by one creates no duplicates.
    if (!*read) {
      if (Status one = oneByOne(some); !one) return std::unexpected(one.error());
      continue;
    }
    for (domain::DbTable& table : **read) out.push_back(std::move(table));
  }
  return out;
}

Result<bool> hasIncomingForeignKey(const Context& ctx, Queryer& q, CatalogScope scope, std::string_view schema,
                                   std::string_view name) {
  auto resolved = scopedSchema(ctx, q, scope, schema);
  if (!resolved) return std::unexpected(resolved.error());
  const SqlArg args[] = {SqlArg::ofText(*resolved), SqlArg::ofText(std::string(name))};
  auto row = q.queryRow(ctx, dialectOf(scope.engine).incomingForeignKeys, args);
  // The existence of a row is the whole answer and its values are not looked at. No row means
  // false, while any other failure stays an error, so a caller cannot mistake a failed query for
  // the absence of references.
  if (!row) {
    if (isError(row.error(), errNoRows)) return false;
    return std::unexpected(row.error());
  }
  return true;
}

// ---- Adapter operations

namespace {
// Ties catalog reads to the database the adapter was opened on; on the MySQL side scopedSchema
// then refuses any other.
CatalogScope scopeOf(const Adapter& adapter) { return {adapter.engine(), adapter.database()}; }
}  // namespace

Result<std::vector<std::string>> Databases(const Context& ctx, Adapter& adapter) {
  return databases(ctx, adapter.db(), scopeOf(adapter));
}

Result<std::vector<std::string>> Schemas(const Context& ctx, Adapter& adapter) {
  return schemas(ctx, adapter.db(), scopeOf(adapter));
}

Result<std::vector<domain::DbTable>> Tables(const Context& ctx, Adapter& adapter, std::string_view schema) {
  return tables(ctx, adapter.db(), scopeOf(adapter), schema);
}

Result<domain::DbTable> Table(const Context& ctx, Adapter& adapter, std::string_view schema, std::string_view name) {
  return readTable(ctx, adapter.db(), scopeOf(adapter), schema, name);
}

// Reads on the transaction's own connection, so it sees changes made there that are not yet
// committed. On PostgreSQL a failed statement here also leaves the transaction refusing further
// statements until it is rolled back.
Result<domain::DbTable> TxTable(const Context& ctx, Adapter& adapter, Tx& tx, std::string_view schema,
                                std::string_view name) {
  return readTable(ctx, tx, scopeOf(adapter), schema, name);
}

Result<std::vector<domain::DbTable>> TablesNamed(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                                 std::span<const std::string> names, std::string* failedTable) {
  // The casts give both branches the common base type that the conditional operator needs. Without
  // a transaction the pool serves the reads, and uncommitted changes made elsewhere are not
  // visible.
  Queryer& q = tx != nullptr ? static_cast<Queryer&>(*tx) : static_cast<Queryer&>(adapter.db());
  return readTables(ctx, q, scopeOf(adapter), schema, names, failedTable);
}

Result<bool> HasIncomingForeignKey(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                   std::string_view name) {
  // Pass the open transaction when it has added or dropped foreign keys; a read through the pool
  // would miss those changes until commit.
  Queryer& q = tx != nullptr ? static_cast<Queryer&>(*tx) : static_cast<Queryer&>(adapter.db());
  return hasIncomingForeignKey(ctx, q, scopeOf(adapter), schema, name);
}

}  // namespace velk::database
