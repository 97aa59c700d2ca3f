// A page of table rows: the column names once, every row a flat run of
// cells, every payload (number texts, string bytes, nested JSON) in one
// buffer of the page. Building, reading and freeing a page costs a few
// allocations in all, not a few per cell.
//
// Its JSON form is that of a list of rows, each an object of the row's
// present values with its members in byte order of the column names, so
// that files, plans and answers read the same as a list of maps would.
// A cell can be absent (the row has no such member) as well as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace velk::domain {

// One row as a map: column name to row wire value; keys in byte order.
using Row = std::map<std::string, json::Value>;

// One value of a row, viewing its page (valid until the page changes).
struct RowValue {
  enum class Kind : std::uint8_t { absent, null, boolean, number, string, json };
  Kind kind = Kind::absent;
  bool boolean = false;
  // number: its exact text; string: its bytes; json: the compact JSON text
  // of an array or object.
  std::string_view text;

  bool present() const { return kind != Kind::absent; }
  bool isNull() const { return kind == Kind::null || kind == Kind::absent; }
  bool isString() const { return kind == Kind::string; }
  bool isNumber() const { return kind == Kind::number; }

  // The value as a JSON tree (an absent value as null). Slow path.
  json::Value toValue() const;
  // Its JSON text (an absent value as null).
  void appendJSON(std::string& out) const;
};

bool operator==(const RowValue& a, const RowValue& b);

class RowPage {
 public:
  using Kind = RowValue::Kind;

  RowPage() = default;
  // Columns in any order; they are kept in byte order, each once.
  explicit RowPage(std::vector<std::string> columns);
  // A page of the given rows (tests, small pages).
  static RowPage fromRows(const std::vector<Row>& rows);

  const std::vector<std::string>& columns() const { return columns_; }
  std::size_t width() const { return columns_.size(); }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  // The bytes of all payloads.
  std::size_t payloadBytes() const { return payloads_.size(); }

  // The position of a column, by binary search.
  std::optional<std::size_t> columnIndex(std::string_view name) const;
  // The position of a column, added (cells absent) when missing. Adding a
  // column to a page that has rows moves every cell: add columns first.
  std::size_t ensureColumn(std::string_view name);

  RowValue at(std::size_t row, std::size_t column) const;
  // Absent when the page has no such column.
  RowValue find(std::size_t row, std::string_view column) const;
  // The row as a map of its present values. Slow path.
  Row row(std::size_t row) const;

  // Building. A new row has every cell absent.
  void reserve(std::size_t rows, std::size_t payloadBytes);
  std::size_t addRow();
  // Keeps the first `rows` rows.
  void truncate(std::size_t rows);
  // A row of the map's values; new names become columns.
  std::size_t append(const Row& row);
  void setAbsent(std::size_t row, std::size_t column);
  void setNull(std::size_t row, std::size_t column);
  void setBool(std::size_t row, std::size_t column, bool value);
  // The caller vouches that the text is a JSON number.
  void setNumber(std::size_t row, std::size_t column, std::string_view text);
  void setString(std::size_t row, std::size_t column, std::string_view bytes);
  // Any value; arrays and objects are kept as their compact JSON text.
  void set(std::size_t row, std::size_t column, const json::Value& value);
  void set(std::size_t row, std::size_t column, const RowValue& value);

  // Writing a payload in place: append its bytes to payloads() from
  // payloadStart() on, then commit it to a cell as a number, string or
  // json value. Nothing else may touch the page in between.
  std::size_t payloadStart() const { return payloads_.size(); }
  std::string& payloads() { return payloads_; }
  void commitPayload(std::size_t row, std::size_t column, Kind kind, std::size_t start);

  // The JSON form of one row: an object of its present values.
  void appendRowJSON(std::string& out, std::size_t row) const;
  // The JSON form of the page: a list of its rows.
  void appendJSON(std::string& out) const;
  // Reads the JSON form; null reads as an empty page. On failure `reason`
  // says what was wrong and `index` which row.
  static bool readJSON(json::Value&& value, RowPage& out, std::string_view& reason, std::size_t& index);

  // Pages are equal when their JSON forms are.
  friend bool operator==(const RowPage& a, const RowPage& b);

 private:
  struct Cell {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;  // payload bytes; for booleans the value
    Kind kind = Kind::absent;
  };
  Cell& cell(std::size_t row, std::size_t column) { return cells_[row * columns_.size() + column]; }
  const Cell& cell(std::size_t row, std::size_t column) const { return cells_[row * columns_.size() + column]; }
  void setPayload(std::size_t row, std::size_t column, Kind kind, std::string_view bytes);

  std::vector<std::string> columns_;
  std::vector<Cell> cells_;
  std::string payloads_;
  std::size_t rows_ = 0;
};

}  // namespace velk::domain

// A page in records reads and writes as its JSON form.
template <>
struct velk::json::JSONForm<velk::domain::RowPage> {
  static void write(std::string& out, const velk::domain::RowPage& page) { page.appendJSON(out); }
  static bool read(Value&& value, velk::domain::RowPage& out, detail::DecodeState& st) {
    std::size_t index = 0;
    std::string_view reason;
    if (velk::domain::RowPage::readJSON(std::move(value), out, reason, index)) return true;
    st.reason = reason;
    if (index != static_cast<std::size_t>(-1)) detail::prependIndex(st.path, index);
    return false;
  }
  static bool empty(const velk::domain::RowPage& page) { return page.empty(); }
};
