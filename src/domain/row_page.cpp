/*
 * Stores table rows as a flat grid of fixed-size cells beside one growing payload buffer. Cells
 * refer to payload bytes by offset, so the buffer can move without breaking them, while the views
 * handed out on reading can be left dangling. The column list stays sorted and unique, which the
 * binary searches, the map building and the JSON member order all rely on. Columns should be in
 * place before rows are added, since the width decides where a cell lies. Setters append payloads
 * and repoint cells; replaced bytes stay in the buffer.
 */
#include "domain/row_page.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/messages.h"

namespace velk::domain {

namespace {

// Marks a failure that belongs to no single row. The JSONForm reader in the header compares with
// the same value to decide whether to add an index to the error path.
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// Numbers and nested JSON compare by their text, not their meaning: 1 and 1.0 differ, as do two
// objects with the same members in another order.
bool equalValues(const RowValue& a, const RowValue& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == RowValue::Kind::boolean) return a.boolean == b.boolean;
  return a.text == b.text;
}

}  // namespace

json::Value RowValue::toValue() const {
  switch (kind) {
    case Kind::absent:
    case Kind::null: return nullptr;
    case Kind::boolean: return boolean;
    case Kind::number: return json::Value::number(std::string(text));
    case Kind::string: return json::Value(text);
    case Kind::json: {
      // Text that does not parse gives a default value instead of an error.
      auto v = json::parse(text);
      return v ? std::move(*v) : json::Value();
    }
  }
  return nullptr;
}

void RowValue::appendJSON(std::string& out) const {
  switch (kind) {
    case Kind::absent:
    case Kind::null: json::appendNull(out); return;
    case Kind::boolean: json::appendBool(out, boolean); return;
    // Both already hold JSON text and go out unescaped, so bad text stored in such a cell would
    // spoil the whole output.
    case Kind::number:
    case Kind::json: out.append(text); return;
    case Kind::string: json::appendString(out, text); return;
  }
}

bool operator==(const RowValue& a, const RowValue& b) { return equalValues(a, b); }

RowPage::RowPage(std::vector<std::string> columns) : columns_(std::move(columns)) {
  // unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a, b,
  // b and then a, b.
  std::sort(columns_.begin(), columns_.end());
  columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
}

RowPage RowPage::fromRows(const std::vector<Row>& rows) {
  // Gathers the names of all rows up front, so the append calls below find each column present and
  // never have to move cells.
  std::vector<std::string> names;
  for (const Row& row : rows) {
    for (const auto& [name, value] : row) names.push_back(name);
  }
  RowPage page(std::move(names));
  page.reserve(rows.size(), 0);
  for (const Row& row : rows) page.append(row);
  return page;
}

std::optional<std::size_t> RowPage::columnIndex(std::string_view name) const {
  auto it = std::lower_bound(columns_.begin(), columns_.end(), name,
                             [](const std::string& c, std::string_view n) { return std::string_view(c) < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different, later
  // name.
  if (it == columns_.end() || *it != name) return std::nullopt;
  return static_cast<std::size_t>(it - columns_.begin());
}

std::size_t RowPage::ensureColumn(std::string_view name) {
  auto it = std::lower_bound(columns_.begin(), columns_.end(), name,
                             [](const std::string& c, std::string_view n) { return std::string_view(c) < n; });
  const auto at = static_cast<std::size_t>(it - columns_.begin());
  if (it != columns_.end() && *it == name) return at;
  const std::size_t oldWidth = columns_.size();
  columns_.insert(it, std::string(name));
  if (rows_ > 0) {
    // The wider row changes the place of nearly every cell, so the grid is rebuilt. Adding b to
    // columns a, c gives at = 1; the c cell of row 1 moves from 1*2+1 = 3 to 1*3+1+1 = 5. The
    // cells of the new column stay absent. Payloads do not move, so the offsets remain right.
    std::vector<Cell> moved(rows_ * columns_.size());
    for (std::size_t r = 0; r < rows_; ++r) {
      for (std::size_t c = 0; c < oldWidth; ++c)
        moved[r * columns_.size() + c + (c >= at ? 1 : 0)] = cells_[r * oldWidth + c];
    }
    cells_ = std::move(moved);
  }
  return at;
}

RowValue RowPage::at(std::size_t row, std::size_t column) const {
  const Cell& c = cell(row, column);
  RowValue v;
  v.kind = c.kind;
  // A boolean keeps its value in the size field and has no payload. Null and absent cells leave
  // the text empty.
  if (c.kind == Kind::boolean) v.boolean = c.size != 0;
  else if (c.kind == Kind::number || c.kind == Kind::string || c.kind == Kind::json)
    v.text = std::string_view(payloads_).substr(c.offset, c.size);
  return v;
}

RowValue RowPage::find(std::size_t row, std::string_view column) const {
  auto at = columnIndex(column);
  if (!at) return {};
  return this->at(row, *at);
}

Row RowPage::row(std::size_t r) const {
  Row out;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    RowValue v = at(r, c);
    // Columns are in byte order like the map's keys, so each insertion belongs at the end and the
    // hint is right.
    if (v.present()) out.emplace_hint(out.end(), columns_[c], v.toValue());
  }
  return out;
}

void RowPage::reserve(std::size_t rows, std::size_t payloadBytes) {
  // Uses the current width, so with no columns yet this sets aside no room for cells.
  cells_.reserve(rows * columns_.size());
  payloads_.reserve(payloadBytes);
}

std::size_t RowPage::addRow() {
  // New cells start as absent by Cell's defaults. A page without columns gains no cells here, yet
  // the row still counts.
  cells_.resize(cells_.size() + columns_.size());
  return rows_++;
}

void RowPage::truncate(std::size_t rows) {
  if (rows >= rows_) return;
  rows_ = rows;
  // Payload bytes of the dropped rows stay in the buffer and in payloadBytes().
  cells_.resize(rows * columns_.size());
}

std::size_t RowPage::append(const Row& row) {
  // All columns are added before the row, so it is created at its final width and the lookups
  // below cannot come back empty.
  for (const auto& [name, value] : row) ensureColumn(name);
  const std::size_t r = addRow();
  for (const auto& [name, value] : row) set(r, *columnIndex(name), value);
  return r;
}

void RowPage::setAbsent(std::size_t row, std::size_t column) { cell(row, column) = Cell{}; }

void RowPage::setNull(std::size_t row, std::size_t column) { cell(row, column) = Cell{0, 0, Kind::null}; }

void RowPage::setBool(std::size_t row, std::size_t column, bool value) {
  cell(row, column) = Cell{0, value ? 1u : 0u, Kind::boolean};
}

void RowPage::setPayload(std::size_t row, std::size_t column, Kind kind, std::string_view bytes) {
  const std::size_t start = payloads_.size();
  payloads_.append(bytes);
  commitPayload(row, column, kind, start);
}

void RowPage::setNumber(std::size_t row, std::size_t column, std::string_view text) {
  setPayload(row, column, Kind::number, text);
}

void RowPage::setString(std::size_t row, std::size_t column, std::string_view bytes) {
  setPayload(row, column, Kind::string, bytes);
}

// Everything from start to the end of the buffer becomes the cell's payload, so bytes appended for
// something else in between would be taken in too. With start 10 and a buffer of 14 bytes, the
// cell gets offset 10 and size 4.
void RowPage::commitPayload(std::size_t row, std::size_t column, Kind kind, std::size_t start) {
  const std::size_t size = payloads_.size() - start;
  // No server delivers a single value of 4 GiB (both protocols stop at 1
  // GiB), and no file reader lets one through.
  cell(row, column) = Cell{start, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), kind};
}

void RowPage::set(std::size_t row, std::size_t column, const json::Value& value) {
  using K = json::Value::Kind;
  switch (value.kind()) {
    case K::null: setNull(row, column); return;
    case K::boolean: setBool(row, column, value.asBool()); return;
    case K::number: setNumber(row, column, value.asNumberText()); return;
    case K::string: setString(row, column, value.asString()); return;
    case K::array:
    case K::object: {
      // Writes the nested value straight into the page buffer, with no temporary string, and then
      // commits what was added.
      const std::size_t start = payloads_.size();
      json::write(payloads_, value);
      commitPayload(row, column, Kind::json, start);
      return;
    }
  }
}

void RowPage::set(std::size_t row, std::size_t column, const RowValue& value) {
  switch (value.kind) {
    case Kind::absent: setAbsent(row, column); return;
    case Kind::null: setNull(row, column); return;
    case Kind::boolean: setBool(row, column, value.boolean); return;
    case Kind::number:
    case Kind::string:
    case Kind::json: {
      // The text may view this page's own buffer, which appending can move.
      const Kind kind = value.kind;
      if (value.text.data() >= payloads_.data() && value.text.data() < payloads_.data() + payloads_.size()) {
        // Text already in the buffer is not copied: the cell gets the same range, and two cells
        // may share bytes. Changing payload bytes in place would therefore alter both.
        const std::size_t offset = static_cast<std::size_t>(value.text.data() - payloads_.data());
        cell(row, column) = Cell{offset, static_cast<std::uint32_t>(value.text.size()), kind};
        return;
      }
      setPayload(row, column, kind, value.text);
      return;
    }
  }
}

void RowPage::appendRowJSON(std::string& out, std::size_t row) const {
  out.push_back('{');
  // The comma depends on what was written, not on the column number, as leading columns may be
  // absent. A row with no present value gives {}.
  bool first = true;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    RowValue v = at(row, c);
    if (!v.present()) continue;
    if (!first) out.push_back(',');
    first = false;
    json::appendString(out, columns_[c]);
    out.push_back(':');
    v.appendJSON(out);
  }
  out.push_back('}');
}

void RowPage::appendJSON(std::string& out) const {
  // Column names are escaped once for the whole page.
  std::vector<std::string> keys(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    json::appendString(keys[c], columns_[c]);
    keys[c].push_back(':');
  }
  out.push_back('[');
  for (std::size_t r = 0; r < rows_; ++r) {
    if (r > 0) out.push_back(',');
    out.push_back('{');
    bool first = true;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      RowValue v = at(r, c);
      if (!v.present()) continue;
      if (!first) out.push_back(',');
      first = false;
      out.append(keys[c]);
      v.appendJSON(out);
    }
    out.push_back('}');
  }
  out.push_back(']');
}

bool RowPage::readJSON(json::Value&& value, RowPage& out, std::string_view& reason, std::size_t& index) {
  index = kNoIndex;
  // Cleared before any check, so a failed read leaves an empty page and not the caller's old rows.
  out = RowPage();
  if (value.isNull()) return true;
  if (!value.isArray()) {
    reason = velk::messages::needList;
    return false;
  }
  json::Array& items = value.items();
  // The first pass checks all items and collects the names before any row is stored. The second
  // can then rely on objects or nulls, and on each column lookup succeeding.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].isNull()) continue;
    if (!items[i].isObject()) {
      reason = velk::messages::needObject;
      index = i;
      return false;
    }
    for (const json::Member& m : items[i].members()) names.push_back(m.name);
  }
  out = RowPage(std::move(names));
  out.reserve(items.size(), 0);
  for (json::Value& item : items) {
    const std::size_t r = out.addRow();
    if (item.isNull()) continue;  // as a map reads null: an empty row
    // A later duplicate member wins, as it does for a map.
    for (const json::Member& m : item.members()) out.set(r, *out.columnIndex(m.name), m.value);
  }
  return true;
}

// Walks both sorted column lists together, passing over columns whose cells are all absent. With
// columns x, y against y alone, the pages can still be equal if x has no value in any row. A null
// counts as a value, since it shows in the JSON form.
bool operator==(const RowPage& a, const RowPage& b) {
  if (a.rows_ != b.rows_) return false;
  // Columns with no present value do not show in the JSON form.
  std::size_t i = 0;
  std::size_t j = 0;
  auto hasValue = [](const RowPage& p, std::size_t c) {
    for (std::size_t r = 0; r < p.rows_; ++r) {
      if (p.cell(r, c).kind != RowValue::Kind::absent) return true;
    }
    return false;
  };
  while (i < a.columns_.size() || j < b.columns_.size()) {
    if (i < a.columns_.size() && !hasValue(a, i)) {
      ++i;
      continue;
    }
    if (j < b.columns_.size() && !hasValue(b, j)) {
      ++j;
      continue;
    }
    // Both current columns hold a value by now, so one list ending first means the other page has
    // a member this one lacks.
    if (i == a.columns_.size() || j == b.columns_.size()) return false;
    if (a.columns_[i] != b.columns_[j]) return false;
    for (std::size_t r = 0; r < a.rows_; ++r) {
      if (!equalValues(a.at(r, i), b.at(r, j))) return false;
    }
    ++i;
    ++j;
  }
  return true;
}

}  // namespace velk::domain
