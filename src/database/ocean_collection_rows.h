// OceanBase collections and sparse vectors in read rows. Collections are
// selected element by element so that the server delivers exact texts;
// sparse vectors are re-read coefficient by coefficient by primary key,
// inside the page's snapshot.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "database/ocean_collections.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::database {

// The select-list expression that delivers a collection column's elements
// exactly (`quotedColumn` already quoted).
std::string projection(const oceanWireShape& shape, std::string_view quotedColumn);
// The collection wire text of a delivered value (from its plain wire value).
Result<json::Value> decode(const oceanWireShape& shape, const json::Value& wire);

// One sparse-vector value awaiting its exact coefficients.
struct oceanSparseRead {
  std::size_t row = 0;  // index of the row in the page
  std::string column;
  std::vector<std::string> key;      // primary-key values as delivered
  std::vector<std::string> indices;  // coordinates in order of appearance
  std::vector<std::string> entries;  // filled by the re-reading
};

// Positions of the primary-key columns among the result's columns.
Result<std::vector<std::size_t>> rowColumnIndexes(const std::vector<ResultColumn>& columns,
                                                  const std::vector<std::string>& keyColumns);

// Registers one value (neither null nor "{}") for re-reading; `resultRow`
// and `keyPositions` locate the row's delivered key values.
Result<oceanSparseRead> newOceanSparseRead(std::size_t row, std::string_view column, const json::Value& value,
                                           const QueryResult& result, std::size_t resultRow,
                                           const std::vector<std::size_t>& keyPositions);

// Re-reads every registered value and replaces it in its row.
Status readOceanSparseCoefficients(const Context& ctx, Queryer& queryer, std::string_view qualifiedTable,
                                   const std::vector<std::string>& keyColumns,
                                   const std::vector<domain::Column>& columns, std::vector<oceanSparseRead>& reads,
                                   domain::RowPage& rows);

}  // namespace velk::database
