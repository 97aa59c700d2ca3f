// Stand-in until the exact reading of OceanBase collections and sparse
// vectors exists: collections are selected and carried as plain columns and
// sparse vectors keep the server's text. The collection work replaces this
// file.
#include "database/ocean_collection_rows.h"

namespace velk::database {

std::string projection(const oceanWireShape&, std::string_view quotedColumn) { return std::string(quotedColumn); }

Result<json::Value> decode(const oceanWireShape&, const json::Value& wire) { return wire; }

Result<std::vector<std::size_t>> rowColumnIndexes(const std::vector<ResultColumn>&, const std::vector<std::string>&) {
  return std::vector<std::size_t>{};
}

Result<oceanSparseRead> newOceanSparseRead(std::size_t row, std::string_view column, const json::Value&,
                                           const QueryResult&, std::size_t, const std::vector<std::size_t>&) {
  oceanSparseRead read;
  read.row = row;
  read.column = std::string(column);
  return read;
}

Status readOceanSparseCoefficients(const Context&, Queryer&, std::string_view, const std::vector<std::string>&,
                                   const std::vector<domain::Column>&, std::vector<oceanSparseRead>&,
                                   domain::RowPage&) {
  return {};
}

}  // namespace velk::database
