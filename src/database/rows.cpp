/*
 * Reads one page of a table and turns each cell into its wire form. The public entry points check
 * the range, resolve the schema and hand over to readTablePage, which builds the statement,
 * chooses one ColumnReader per result column and converts row by row. Some columns need follow-up
 * queries once the rows are in place; rowsNeedSnapshot detects them, and without a caller's
 * transaction the whole read then runs inside one of its own. A single cell that cannot be
 * converted fails the whole page.
 */
#include "database/rows.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "database/catalog.h"
#include "database/catalog_reference_capture.h"
#include "database/dialect.h"
#include "database/messages.h"
#include "database/ocean_collection_rows.h"
#include "database/ocean_row_projection.h"
#include "database/pg_row_projection.h"
#include "database/row_wire.h"
#include "domain/catalog_reference_wire.h"

namespace velk::database {

namespace {

// A primary index without columns is passed over, since it would leave an ORDER BY with nothing
// after it. A null result means that the table is paged without a defined order.
const domain::DbIndex* primaryIndex(const domain::DbTable& table) {
  for (const domain::DbIndex& index : table.indexes) {
    if (index.primary && !index.columns.empty()) return &index;
  }
  return nullptr;
}

bool isSpatialName(std::string_view t) {
  for (std::string_view s : {"POINT", "POLYGON", "GEOMETRY", "LINESTRING", "MULTIPOINT", "MULTIPOLYGON",
                             "GEOMCOLLECTION", "MULTILINESTRING", "GEOMETRYCOLLECTION"}) {
    if (t == s) return true;
  }
  return false;
}

// How the values of one result column become wire values; worked out once
// per page so that the row loop does no name comparisons.
struct ColumnReader {
  enum class Rule : std::uint8_t { collection, oceanTimestamp, oceanBit, oceanSpatial, vector, charArray, plain };
  Rule rule = Rule::plain;
  CellKind cell = CellKind::bytes;
  WireType wire = WireType::plain;
  // Set for the collection rule alone. It points into the shapes of the OceanRowProjection given
  // to columnReaders, so that projection must outlive the readers.
  const oceanWireShape* shape = nullptr;
};

// The result has one reader for each result column, in the same order. Rules found by column name
// come before those found by type, so an OceanBase column with a shape is a collection whatever
// its database type says. A column that matches nothing keeps the plain rule.
std::vector<ColumnReader> columnReaders(bool ocean, const std::vector<ResultColumn>& columns,
                                        const OceanRowProjection& oceanProjection,
                                        const PGNativeProjection& pgProjection) {
  using Rule = ColumnReader::Rule;
  std::vector<ColumnReader> readers(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ResultColumn& c = columns[i];
    ColumnReader& r = readers[i];
    r.wire = wireTypeOf(c.databaseType);
    r.cell = ocean ? oceanCellKind(c.databaseType) : pgCellKind(c.databaseType);
    if (ocean) {
      if (auto it = oceanProjection.shapes.find(c.name); it != oceanProjection.shapes.end()) {
        r.rule = Rule::collection;
        r.shape = &it->second;
      } else if (c.databaseType == "TIMESTAMP") {
        r.rule = Rule::oceanTimestamp;
      } else if (c.databaseType == "BIT") {
        r.rule = Rule::oceanBit;
      } else if (isSpatialName(c.databaseType)) {
        r.rule = Rule::oceanSpatial;
      }
    } else if (pgProjection.vectorColumns.contains(c.name)) {
      r.rule = Rule::vector;
    } else if (pgProjection.charArrayColumns.contains(c.name)) {
      r.rule = Rule::charArray;
    }
  }
  return readers;
}

// Writes the wire value of one cell of the result into the page cell.
Status convert(const ColumnReader& r, const QueryResult& result, std::size_t row, std::size_t col, PageCell to,
               std::string& scratch) {
  using Rule = ColumnReader::Rule;
  const bool null = result.isNull(row, col);
  // Plain cells go straight to putCell, which can copy canonical texts. The other rules need a
  // CellValue first, and a NULL reaches them as a default CellValue of kind null.
  if (r.rule == Rule::plain) {
    if (null) {
      to.page->setNull(to.row, to.column);
      return {};
    }
    return putCell(to, r.cell, r.wire, result.text(row, col), scratch);
  }
  CellValue value;
  // Cells of kind bytes need no parsing, so they view the result's buffer directly and leave
  // scratch alone.
  if (!null && r.cell == CellKind::bytes) {
    value = CellValue::ofBytes(result.text(row, col));
  } else if (!null) {
    auto cell = readCell(r.cell, result.text(row, col), scratch);
    if (!cell) return std::unexpected(cell.error());
    value = *cell;
  }
  switch (r.rule) {
    case Rule::collection: {
      // The page cell serves as an intermediate store: the ordinary wire value is written first,
      // read back for decode and then replaced by the decoded value.
      if (Status ok = putWire(to, r.wire, value); !ok) return ok;
      auto decoded = decode(*r.shape, to.page->at(to.row, to.column).toValue());
      if (!decoded) return std::unexpected(decoded.error());
      to.page->set(to.row, to.column, *decoded);
      return {};
    }
    case Rule::oceanTimestamp: return putOceanTimestamp(to, value);
    case Rule::oceanBit: return putOceanBit(to, value);
    case Rule::oceanSpatial: return putOceanSpatial(to, value);
    case Rule::vector: return putOpenGaussVector(to, value);
    case Rule::charArray: {
      // The offset has to be taken before putWire appends the text, because it marks where the
      // prefix is inserted and where the new payload begins.
      const std::size_t start = to.page->payloadStart();
      if (Status ok = putWire(to, r.wire, value); !ok) return ok;
      // The value is inspected before the insertion below, which moves the payload bytes. A NULL
      // stays NULL without a prefix, and anything else that is not a string is refused.
      const domain::RowValue wire = to.page->at(to.row, to.column);
      if (wire.isNull()) return {};
      if (!wire.isString()) return fail(std::string(messages::unsupportedCharArray));
      // The text was the last payload written: the prefix goes in front.
      to.page->payloads().insert(start, "pg-char-array:");
      // The cell is committed a second time from the same offset, so that it covers both prefix
      // and text: "{a,b}" becomes "pg-char-array:{a,b}".
      to.page->commitPayload(to.row, to.column, domain::RowValue::Kind::string, start);
      return {};
    }
    case Rule::plain: break;
  }
  return putWire(to, r.wire, value);
}

// Adds the column name to the message, since the conversion functions do not know which column
// they are working on.
Error valueError(std::string_view column, const Error& cause) {
  return Error(messages::valueUnreadable(column, cause.message()));
}

}  // namespace

// True when filling the page takes further queries after the first: sparse vectors on the
// OceanBase side, catalog references on the PostgreSQL side. Separate statements on the pool could
// each see a different state of the data.
bool rowsNeedSnapshot(domain::Engine engine, const domain::DbTable& table) {
  const bool ocean = dialectOf(engine).mysqlSide();
  for (const domain::Column& column : table.columns) {
    if (ocean) {
      if (column.oceanCollectionFloat && oceanSparseType(column.type)) return true;
    } else {
      const std::string t = toLowerSimple(trimSpace(column.type));
      if (t.starts_with("pg_catalog.") && !domain::PGCatalogReferenceColumn(t).kind.empty()) return true;
    }
  }
  return false;
}

// The order by primary key gives pages with different offsets a common sequence; without such a
// key, rows may repeat or go missing between pages. The dialect's tail comes last, and
// readTablePage binds the limit first and the offset second.
std::string rowPageStatement(domain::Engine engine, std::string_view selectList, std::string_view qualifiedTable,
                             const domain::DbTable& table) {
  std::string sql;
  sql.reserve(selectList.size() + qualifiedTable.size() + 64);
  sql.append("SELECT ").append(selectList).append(" FROM ").append(qualifiedTable);
  if (const domain::DbIndex* pk = primaryIndex(table)) {
    sql.append(" ORDER BY ");
    for (std::size_t i = 0; i < pk->columns.size(); ++i) {
      if (i > 0) sql.append(", ");
      sql.append(domain::quoteIdentifier(engine, pk->columns[i]));
    }
  }
  sql.append(dialectOf(engine).pageTail);
  return sql;
}

Result<domain::RowPage> readTablePage(const Context& ctx, Adapter& adapter, Queryer& queryer, std::string_view schema,
                                      const domain::DbTable& table, std::int64_t limit, std::int64_t offset) {
  const domain::Engine engine = adapter.engine();
  const bool ocean = dialectOf(engine).mysqlSide();
  const std::string qualified = adapter.Qualified(schema, table.name);

  OceanRowProjection oceanProjection;
  PGNativeProjection pgProjection;
  // This views the selectList string inside one of the two projections above, which therefore must
  // stay alive and unchanged until the statement is built.
  std::string_view selectList = "*";
  if (ocean) {
    oceanProjection = oceanRowProjection(table.columns);
    selectList = oceanProjection.selectList;
  } else {
    pgProjection = pgNativeProjection(engine, table.columns);
    selectList = pgProjection.selectList;
  }

  const std::string sql = rowPageStatement(engine, selectList, qualified, table);
  const SqlArg args[] = {SqlArg::ofInt(limit), SqlArg::ofInt(offset)};
  auto result = queryer.query(ctx, sql, args);
  if (!result) return std::unexpected(result.error());
  const std::vector<ResultColumn>& resultColumns = result->columns();
  const std::size_t width = resultColumns.size();

  // OceanBase sparse vectors are re-read by primary key after the page.
  std::vector<std::size_t> sparseColumns;
  std::vector<std::string> keyColumns;
  std::vector<std::size_t> keyPositions;
  std::vector<oceanSparseRead> sparseReads;
  if (ocean) {
    for (const domain::Column& column : table.columns) {
      if (!column.oceanCollectionFloat || !oceanSparseType(column.type)) continue;
      int at = result->columnIndex(column.name);
      // A sparse column that the result does not contain is left out instead of failing the read.
      if (at >= 0) sparseColumns.push_back(static_cast<std::size_t>(at));
    }
    if (!sparseColumns.empty()) {
      for (const domain::DbIndex& index : table.indexes) {
        if (!index.primary) continue;
        keyColumns = index.columns;
        break;
      }
      // The positions of the key columns let each row's key be taken from the result itself. If
      // they cannot be worked out, the read ends before a row is converted.
      auto positions = rowColumnIndexes(resultColumns, keyColumns);
      if (!positions) return std::unexpected(positions.error());
      keyPositions = std::move(*positions);
    }
  }

  const std::vector<ColumnReader> readers = columnReaders(ocean, resultColumns, oceanProjection, pgProjection);
  // A result column's place among the page's columns (byte order of names;
  // of two columns of one name the first is kept).
  std::vector<std::string> names;
  names.reserve(width);
  for (const ResultColumn& c : resultColumns) names.push_back(c.name);
  // The names have been moved away at this point, so the lookups below go back to resultColumns.
  domain::RowPage rows(std::move(names));
  std::vector<std::size_t> pageColumn(width);
  std::vector<bool> shadowed(width, false);
  for (std::size_t c = 0; c < width; ++c) {
    pageColumn[c] = *rows.columnIndex(resultColumns[c].name);
    // A column is shadowed when an earlier one maps to the same place. With result columns id,
    // name, id the third is shadowed and the first id keeps the cell.
    for (std::size_t e = 0; e < c; ++e) shadowed[c] = shadowed[c] || pageColumn[e] == pageColumn[c];
  }

  // Payloads are about the size of the delivered texts (base64 grows
  // bytes by a third where hexadecimal shrinks them by a third).
  rows.reserve(result->rowCount(), result->dataBytes() + result->dataBytes() / 8);
  // One buffer serves all cells. This works because convert copies a decoded value into the page
  // before the next cell is read.
  std::string scratch;
  // A later column of a name already taken is read (it must still read
  // losslessly) into a cell of its own and dropped.
  domain::RowPage spare(std::vector<std::string>{std::string()});
  spare.addRow();
  for (std::size_t r = 0; r < result->rowCount(); ++r) {
    const std::size_t row = rows.addRow();
    for (std::size_t c = 0; c < width; ++c) {
      PageCell to{&rows, row, pageColumn[c]};
      if (shadowed[c]) {
        // The spare page keeps a single row, and emptying its payloads each time stops it from
        // growing with the number of rows.
        spare.payloads().clear();
        to = PageCell{&spare, 0, 0};
      }
      if (Status ok = convert(readers[c], *result, r, c, to, scratch); !ok) {
        return std::unexpected(valueError(resultColumns[c].name, ok.error()));
      }
    }
    for (std::size_t c : sparseColumns) {
      const json::Value v = rows.at(row, pageColumn[c]).toValue();
      // A NULL or an empty vector has no coefficients to fetch, so it causes no second read.
      if (v.isNull() || (v.isString() && v.asString() == "{}")) continue;
      // Two row numbers are passed: row is the place in the page, and r is the row of the result
      // that holds the key values. The reads are collected here and run together after the loop.
      auto read = newOceanSparseRead(row, resultColumns[c].name, v, *result, r, keyPositions);
      if (!read) {
        return std::unexpected(
            Error::wrapped(messages::valueUnreadable(resultColumns[c].name, read.error().message()), read.error()));
      }
      sparseReads.push_back(std::move(*read));
    }
  }

  if (!ocean) {
    // The references are added once all rows are in place, through the same queryer as the page,
    // so inside a transaction they see the same snapshot.
    if (Status ok = addPGCatalogReferences(ctx, adapter, queryer, rows, pgProjection.referenceColumns); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (ocean && !sparseReads.empty()) {
    if (Status ok = readOceanSparseCoefficients(ctx, queryer, qualified, keyColumns, table.columns, sparseReads, rows);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  return rows;
}

Result<domain::RowPage> readRows(const Context& ctx, Adapter& adapter, Queryer& queryer, std::string_view schema,
                                 std::string_view name, std::int64_t limit, std::int64_t offset) {
  // The range is checked before any query is sent. The limit must lie between 1 and
  // kMaxRowsPerRead, both included, and the offset may be zero.
  if (limit < 1 || limit > kMaxRowsPerRead || offset < 0) {
    return fail(errRowPageRange, std::string(messages::pageRangeInvalid));
  }
  const CatalogScope scope{adapter.engine(), adapter.database()};
  auto resolved = scopedSchema(ctx, queryer, scope, schema);
  if (!resolved) return std::unexpected(resolved.error());
  auto table = readTable(ctx, queryer, scope, *resolved, name);
  if (!table) return std::unexpected(table.error());

  // Follow-up queries must see the page's state: on the pool the page gets
  // a read-only snapshot of its own; a caller's transaction already is one.
  if (&queryer == static_cast<Queryer*>(&adapter.db()) && rowsNeedSnapshot(adapter.engine(), *table)) {
    auto tx = adapter.db().begin(ctx, TxOptions{Isolation::repeatableRead, true});
    if (!tx) return std::unexpected(tx.error());
    // The table description is read again inside the snapshot, so that the columns and the rows
    // come from the same state. The one read above served to decide whether a snapshot is needed.
    auto rows = readRows(ctx, adapter, **tx, *resolved, name, limit, offset);
    // The rollback's own result is ignored, so that the caller gets the error that stopped the
    // read.
    if (!rows) {
      (void)(*tx)->rollback(ctx);
      return rows;
    }
    // A failed commit discards the page, even though its rows were read.
    if (Status ok = (*tx)->commit(ctx); !ok) return std::unexpected(ok.error());
    return rows;
  }
  return readTablePage(ctx, adapter, queryer, *resolved, *table, limit, offset);
}

// Uses the caller's table description and so saves a catalog read. The exception is a table that
// needs a snapshot when no transaction is given: readRows then looks it up again by name and does
// its own range check.
Result<domain::RowPage> TablePage(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                  const domain::DbTable& table, std::int64_t limit, std::int64_t offset) {
  if (tx == nullptr && rowsNeedSnapshot(adapter.engine(), table)) {
    return readRows(ctx, adapter, adapter.db(), schema, table.name, limit, offset);
  }
  if (limit < 1 || limit > kMaxRowsPerRead || offset < 0) {
    return fail(errRowPageRange, std::string(messages::pageRangeInvalid));
  }
  // With a transaction, all queries go through it, and no snapshot is opened even if follow-up
  // queries are needed. Their consistency then depends on the caller's isolation level.
  Queryer& queryer = tx != nullptr ? static_cast<Queryer&>(*tx) : static_cast<Queryer&>(adapter.db());
  auto resolved = scopedSchema(ctx, queryer, {adapter.engine(), adapter.database()}, schema);
  if (!resolved) return std::unexpected(resolved.error());
  return readTablePage(ctx, adapter, queryer, *resolved, table, limit, offset);
}

// Passing the pool as the queryer is what allows readRows to open a snapshot of its own.
Result<domain::RowPage> Rows(const Context& ctx, Adapter& adapter, std::string_view schema, std::string_view name,
                             std::int64_t limit, std::int64_t offset) {
  return readRows(ctx, adapter, adapter.db(), schema, name, limit, offset);
}

// Since the queryer is the caller's transaction, readRows neither begins, commits nor rolls back
// anything here.
Result<domain::RowPage> TxRows(const Context& ctx, Adapter& adapter, Tx& tx, std::string_view schema,
                               std::string_view name, std::int64_t limit, std::int64_t offset) {
  return readRows(ctx, adapter, tx, schema, name, limit, offset);
}

}  // namespace velk::database
