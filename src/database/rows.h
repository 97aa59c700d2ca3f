// The row reader: one page of a table's rows in primary-key order, every
// value turned into its row wire value (database/row_wire.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "database/sql.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::database {

// The most rows one call reads: a task's budget of 100,000 plus one that
// tells whether more follow.
inline constexpr std::int64_t kMaxRowsPerRead = 100001;

// A limit outside 1..kMaxRowsPerRead or a negative offset.
inline constexpr ErrorTag errRowPageRange{"row page out of range"};

// On the adapter's pool. Where the page needs follow-up queries that must
// see the same state (catalog references, OceanBase sparse vectors), it is
// read inside a read-only repeatable-read transaction of its own.
Result<domain::RowPage> Rows(const Context& ctx, Adapter& adapter, std::string_view schema, std::string_view name,
                             std::int64_t limit, std::int64_t offset);
// Inside the caller's transaction, which gives the snapshot.
Result<domain::RowPage> TxRows(const Context& ctx, Adapter& adapter, Tx& tx, std::string_view schema,
                               std::string_view name, std::int64_t limit, std::int64_t offset);

// The same page of a table whose definition the caller has just read
// (`tx` may be null: the pool), without reading the definition again; a
// page that needs a snapshot of its own on the pool is read as Rows reads it.
Result<domain::RowPage> TablePage(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view schema,
                                  const domain::DbTable& table, std::int64_t limit, std::int64_t offset);

// Both of the above: `queryer` is the adapter's pool or a transaction on it.
Result<domain::RowPage> readRows(const Context& ctx, Adapter& adapter, Queryer& queryer, std::string_view schema,
                                 std::string_view name, std::int64_t limit, std::int64_t offset);

// The page of a table already read from the catalog (`schema` resolved),
// on `queryer`, without the snapshot rule.
Result<domain::RowPage> readTablePage(const Context& ctx, Adapter& adapter, Queryer& queryer, std::string_view schema,
                                      const domain::DbTable& table, std::int64_t limit, std::int64_t offset);

// The statement of a page: "SELECT <list> FROM <table> [ORDER BY <primary
// key>] LIMIT ? OFFSET ?" ($1 and $2 off OceanBase).
std::string rowPageStatement(domain::Engine engine, std::string_view selectList, std::string_view qualifiedTable,
                             const domain::DbTable& table);

// Whether a page of the table on the pool needs its own snapshot.
bool rowsNeedSnapshot(domain::Engine engine, const domain::DbTable& table);

}  // namespace velk::database
