/*
 * Has the server spell collection elements as hexadecimal or doubles, turns the delivered text
 * back into collection text, and re-reads sparse-vector coefficients by primary key. projection
 * and decode are two halves of one format and need the same shape, because the depths that choose
 * the wrapping in the query also tell where hexadecimal is expected in the answer. For sparse
 * vectors, rowColumnIndexes finds the key columns and newOceanSparseRead turns each value into a
 * list of coordinates. readOceanSparseCoefficients then cuts these lists into parts, queries them
 * in batches and writes the finished texts into the page.
 */
#include "database/ocean_collection_rows.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/codec.h"
#include "base/unicode.h"
#include "database/messages.h"
#include "database/row_wire.h"
#include "domain/engine.h"

namespace velk::database {
namespace {

// Coordinates of one re-reading query: 16 parts of 128.
constexpr std::size_t kPartCoordinates = 128;
// One statement is thus a UNION ALL of up to 16 SELECTs and asks for at most 2048 coordinates.
constexpr std::size_t kBatchParts = 16;

// Nests `depth` ARRAY_MAP calls around `e` and puts the innermost variable into `tmpl` at its %s.
// Numbering the variables by depth keeps an inner one from hiding an outer one: depth 2 with
// HEX(%s) gives ARRAY_MAP((v2) -> ARRAY_MAP((v1) -> HEX(v1), v2), e). The depth must be at least
// 1, or the recursion would not end.
std::string oceanArrayMap(std::string_view e, std::string_view tmpl, int depth) {
  const std::string v = "v" + std::to_string(depth);
  std::string body;
  if (depth == 1) {
    const std::size_t at = tmpl.find("%s");
    body.append(tmpl.substr(0, at)).append(v).append(tmpl.substr(at + 2));
  } else {
    body = oceanArrayMap(v, tmpl, depth - 1);
  }
  std::string out = "ARRAY_MAP((";
  out.append(v).append(") -> ").append(body).append(", ").append(e).append(")");
  return out;
}

// An element type is either character or floating, so at most one depth is positive. With neither,
// as for integers, the expression is selected unchanged.
std::string oceanExactElements(std::string_view e, int characterDepth, int floatingDepth) {
  if (floatingDepth > 0) return oceanArrayMap(e, "CAST(%s AS DOUBLE)", floatingDepth);
  if (characterDepth > 0) return oceanArrayMap(e, "HEX(%s)", characterDepth);
  return std::string(e);
}

// The JSON array of a delivered collection text; its elements keep their
// exact number texts.
Result<json::Array> oceanJSONArray(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Collection text writes NULL in capitals, which JSON does not accept. Quotes need no
    // tracking, because hexadecimal strings and numbers cannot contain this word.
    if (text.compare(i, 4, "NULL") == 0) {
      replaced.append("null");
      i += 4;
    } else {
      replaced.push_back(text[i++]);
    }
  }
  auto parsed = json::parse(replaced);
  if (!parsed || !parsed->isArray()) return fail(std::string(messages::badCollectionText));
  return std::move(parsed->items());
}

// `depth` is the number of array levels still expected above a hexadecimal string. At 0 a string
// must come, above 0 another array, and below 0 the collection has no character elements, so
// numbers are taken at whatever nesting they appear. With depth 1 the element ["6162"] is entered
// as an array and its string, at depth 0, decodes to ab. NULL is accepted at every level. On
// failure `out` may hold partial text, which the callers discard.
Status oceanHexArrayPart(std::string& out, const json::Value& element, int depth) {
  switch (element.kind()) {
    case json::Value::Kind::null: out.append("NULL"); return {};
    case json::Value::Kind::array:
      if (depth == 0) break;
      out.push_back('[');
      for (std::size_t i = 0; i < element.items().size(); ++i) {
        if (i > 0) out.push_back(',');
        if (Status ok = oceanHexArrayPart(out, element.items()[i], depth - 1); !ok) return ok;
      }
      out.push_back(']');
      return {};
    case json::Value::Kind::string: {
      if (depth != 0) break;
      auto bytes = hexDecode(element.asString());
      if (!bytes || !validUTF8(*bytes)) break;
      json::appendString(out, *bytes);
      return {};
    }
    case json::Value::Kind::number:
      if (depth >= 0) break;
      // The number's own text is copied, so no digits are lost through a conversion.
      out.append(element.asNumberText());
      return {};
    default: break;
  }
  return fail(std::string(messages::badCollectionElement));
}

// The element texts of a delivered array, each as oceanHexArrayPart gives it.
Result<std::vector<std::string>> oceanHexArray(std::string_view text, int depth) {
  auto items = oceanJSONArray(text);
  if (!items) return std::unexpected(items.error());
  // Each top-level element keeps its own string, so that decode can pair map keys with values.
  std::vector<std::string> out(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (Status ok = oceanHexArrayPart(out[i], (*items)[i], depth); !ok) return std::unexpected(ok.error());
  }
  return out;
}

void appendJoined(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(parts[i]);
  }
}

// Accepts plain digits only, up to 4294967295; a sign, a blank or a larger number gives nullopt.
std::optional<std::uint32_t> coordinateOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A slice of one value's coordinates, from `start` up to but excluding `end`. `read` points into
// the caller's vector, which must not grow or move while parts exist.
struct oceanSparsePart {
  oceanSparseRead* read = nullptr;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The answer is a JSON array whose single item is the text of the coefficient array, so it is
// parsed twice. For coordinates 3 and 9, ["[1.5,0.25]"] fills entries that begin with "3:" and
// "9:".
Status decodeSparsePart(const oceanSparsePart& part, std::string_view text) {
  auto list = json::parse(text);
  if (!list || !list->isArray() || list->items().size() != 1 || !list->items()[0].isString()) {
    return fail(std::string(messages::sparseNoCoefficientArray));
  }
  auto items = oceanJSONArray(list->items()[0].asString());
  const std::size_t want = part.end - part.start;
  bool complete = items && items->size() == want;
  // A NULL coefficient is no number, so it makes the part incomplete instead of passing as zero.
  for (std::size_t k = 0; complete && k < want; ++k) complete = (*items)[k].isNumber();
  if (!complete) return fail(std::string(messages::sparseCoefficientsIncomplete));
  for (std::size_t k = 0; k < want; ++k) {
    const std::string& number = (*items)[k].asNumberText();
    float v = 0;
    // The server sent the coefficient as a double, and reading it into a float brings it back to
    // the vector's precision. A number beyond float's range is an error.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(v)) {
      return fail(std::string(messages::sparseCoefficientInvalid));
    }
    std::string& entry = part.read->entries[part.start + k];
    entry = part.read->indices[part.start + k];
    entry.push_back(':');
    json::appendDouble(entry, static_cast<double>(v));
  }
  return {};
}

// Multiplying the vector by one that has 1 at a single coordinate yields just that coefficient:
// for coordinate 7 the other operand is '{7:1}'. Every part becomes a SELECT that maps this
// product over its coordinate list.
Status readOceanSparseBatch(const Context& ctx, Queryer& queryer, std::string_view tail, std::string_view alias,
                            std::span<const oceanSparsePart> parts) {
  std::string sql;
  std::vector<SqlArg> args;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const oceanSparsePart& part = parts[i];
    if (i > 0) sql.append(" UNION ALL ");
    // UNION ALL promises no row order, so each SELECT returns its part number to match the answer
    // by.
    sql.append("SELECT ").append(std::to_string(i)).append(", JSON_ARRAY(ARRAY_MAP((").append(alias);
    sql.append(")->CAST(INNER_PRODUCT(").append(domain::quoteIdentifier(domain::Engine::oceanBase, part.read->column));
    sql.append(", CONCAT('{',").append(alias).append(",':1}')) AS DOUBLE),[");
    for (std::size_t c = part.start; c < part.end; ++c) {
      if (c > part.start) sql.push_back(',');
      // Coordinates stand in the SQL as text; newOceanSparseRead made them from parsed integers,
      // so they are digits only.
      sql.append(part.read->indices[c]);
    }
    sql.append("]))").append(tail);
    // Every SELECT repeats the WHERE clause with its placeholders, so the key is bound once per
    // part, in the same order.
    for (const std::string& key : part.read->key) args.push_back(SqlArg::ofText(key));
  }
  auto result = queryer.query(ctx, sql, args);
  if (!result) return fail(result.error().wrap(messages::sparseCoefficientsUnreadable));
  if (result->columnCount() < 2) return fail(std::string(messages::sparseRowIdInvalid));
  std::vector<bool> seen(parts.size(), false);
  for (std::size_t r = 0; r < result->rowCount(); ++r) {
    std::size_t number = 0;
    const std::string_view id = result->text(r, 0);
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (result->isNull(r, 0) || ec != std::errc() || end != id.data() + id.size() || number >= parts.size() ||
        seen[number]) {
      return fail(std::string(messages::sparseRowIdInvalid));
    }
    seen[number] = true;
    if (Status ok = decodeSparsePart(parts[number], result->text(r, 1)); !ok) return ok;
  }
  // A part whose row no longer matches the key returns nothing, and this turns that into an error.
  for (bool s : seen)
    if (!s) return fail(std::string(messages::sparseRowIncomplete));
  return {};
}

}  // namespace

std::string projection(const oceanWireShape& shape, std::string_view q) {
  if (!shape.mapping) return oceanExactElements(q, shape.value, shape.floatValue);
  const std::string column(q);
  // Without the CASE a NULL map would arrive as a JSON array of two nulls and no longer be NULL.
  std::string out = "CASE WHEN " + column + " IS NULL THEN NULL ELSE JSON_ARRAY(";
  // MAP_KEYS and MAP_VALUES put one array around the key or value type, hence the + 1: a VARCHAR
  // key of depth 0 is mapped at depth 1, and -1 becomes 0, which leaves the expression plain.
  out.append(oceanExactElements("MAP_KEYS(" + column + ")", shape.key + 1, shape.floatKey + 1));
  out.append(", ");
  out.append(oceanExactElements("MAP_VALUES(" + column + ")", shape.value + 1, shape.floatValue + 1));
  out.append(") END");
  return out;
}

Result<json::Value> decode(const oceanWireShape& shape, const json::Value& wire) {
  if (wire.isNull()) return json::Value();
  if (!wire.isString()) return fail(std::string(messages::unsupportedCollection));
  std::string out;
  if (!shape.mapping) {
    // shape.value counts the outer array, which oceanHexArray has already taken off:
    // ARRAY(VARCHAR(5)) has 1, so its elements are read at depth 0. Without character elements the
    // depth just stays negative.
    auto elements = oceanHexArray(wire.asString(), shape.value - 1);
    if (!elements) return std::unexpected(elements.error());
    out.push_back('[');
    appendJoined(out, *elements);
    out.push_back(']');
    return json::Value(std::move(out));
  }
  auto pair = json::parse(wire.asString());
  if (!pair || !pair->isArray() || pair->items().size() != 2 || !pair->items()[0].isString() ||
      !pair->items()[1].isString()) {
    return fail(std::string(messages::badMap));
  }
  // No - 1 here: the array that oceanHexArray takes off was added by MAP_KEYS or MAP_VALUES and is
  // not counted in the shape.
  auto keys = oceanHexArray(pair->items()[0].asString(), shape.key);
  if (!keys) return std::unexpected(keys.error());
  auto values = oceanHexArray(pair->items()[1].asString(), shape.value);
  if (!values) return std::unexpected(values.error());
  if (keys->size() != values->size()) return fail(std::string(messages::mapCountsDiffer));
  out.push_back('{');
  for (std::size_t i = 0; i < keys->size(); ++i) {
    if (i > 0) out.push_back(',');
    // Keys and values are paired by position: keys ["6B"] with values [1] make the key k with the
    // value 1.
    out.append((*keys)[i]).append(":").append((*values)[i]);
  }
  out.push_back('}');
  return json::Value(std::move(out));
}

// The positions follow the order of `keyColumns`, and names must match exactly, including letter
// case. That order carries over to the key values and on to the placeholders they are bound to.
Result<std::vector<std::size_t>> rowColumnIndexes(const std::vector<ResultColumn>& columns,
                                                  const std::vector<std::string>& keyColumns) {
  std::vector<std::size_t> positions;
  positions.reserve(keyColumns.size());
  for (const std::string& key : keyColumns) {
    std::size_t at = 0;
    while (at < columns.size() && columns[at].name != key) ++at;
    if (at == columns.size()) return fail(messages::resultMissingKey(key));
    positions.push_back(at);
  }
  return positions;
}

Result<oceanSparseRead> newOceanSparseRead(std::size_t row, std::string_view column, const json::Value& value,
                                           const QueryResult& result, std::size_t resultRow,
                                           const std::vector<std::size_t>& keyPositions) {
  std::string_view text;
  if (value.isString()) text = trimSpace(value.asString());
  // Without key columns the row could not be found again, so that is refused along with malformed
  // text.
  if (!value.isString() || !text.starts_with('{') || !text.ends_with('}') || text.size() < 2 || keyPositions.empty()) {
    return fail(std::string(messages::badSparseValue));
  }
  oceanSparseRead read;
  read.row = row;
  read.column = std::string(column);
  read.key.reserve(keyPositions.size());
  for (std::size_t at : keyPositions) read.key.emplace_back(result.text(resultRow, at));
  std::string_view body = trimSpace(text.substr(1, text.size() - 2));
  std::set<std::uint32_t> seen;
  while (!body.empty()) {
    const std::size_t comma = body.find(',');
    const std::string_view piece = body.substr(0, comma);
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return fail(std::string(messages::badSparseCoordinates));
    auto coordinate = coordinateOf(trimSpace(piece.substr(0, colon)));
    // The delivered coefficient only has to be present, since its value is read anew. Duplicates
    // are compared as numbers, so 7 and 07 count as the same coordinate.
    if (!coordinate || trimSpace(piece.substr(colon + 1)).empty() || !seen.insert(*coordinate).second) {
      return fail(std::string(messages::badSparseCoordinates));
    }
    read.indices.push_back(std::to_string(*coordinate));
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  // Sized in advance because decodeSparsePart stores each entry by its index.
  read.entries.resize(read.indices.size());
  return read;
}

Status readOceanSparseCoefficients(const Context& ctx, Queryer& queryer, std::string_view qualifiedTable,
                                   const std::vector<std::string>& keyColumns,
                                   const std::vector<domain::Column>& columns, std::vector<oceanSparseRead>& reads,
                                   domain::RowPage& rows) {
  if (reads.empty()) return {};
  std::string tail = " FROM ";
  tail.append(qualifiedTable).append(" WHERE ");
  for (std::size_t i = 0; i < keyColumns.size(); ++i) {
    if (i > 0) tail.append(" AND ");
    tail.append(domain::quoteIdentifier(domain::Engine::oceanBase, keyColumns[i])).append(" = ?");
  }
  std::set<std::string, std::less<>> lowerNames;
  for (const domain::Column& column : columns) lowerNames.insert(toLowerSimple(column.name));
  // The lambda variable needs a name that no column of the table has. The comparison is made in
  // lower case, as MySQL column names ignore case.
  std::string alias = "velk_coordinate";
  for (int n = 1; lowerNames.contains(alias); ++n) alias = "velk_coordinate_" + std::to_string(n);

  std::vector<oceanSparsePart> parts;
  for (oceanSparseRead& read : reads) {
    // A value with 300 coordinates gives the parts 0-128, 128-256 and 256-300. One without
    // coordinates gives none and is written back as "{}".
    for (std::size_t start = 0; start < read.indices.size(); start += kPartCoordinates) {
      parts.push_back({&read, start, std::min(start + kPartCoordinates, read.indices.size())});
    }
  }
  // Parts of different values may share a batch, as each carries its own column and key.
  for (std::size_t at = 0; at < parts.size(); at += kBatchParts) {
    const std::size_t count = std::min(kBatchParts, parts.size() - at);
    if (Status ok = readOceanSparseBatch(ctx, queryer, tail, alias, std::span(parts).subspan(at, count)); !ok) {
      return ok;
    }
  }
  // The page is changed only after all batches have succeeded, so a failed reading leaves it as it
  // was.
  for (const oceanSparseRead& read : reads) {
    std::string text = "{";
    appendJoined(text, read.entries);
    text.push_back('}');
    auto column = rows.columnIndex(read.column);
    if (column) rows.setString(read.row, *column, text);
  }
  return {};
}

}  // namespace velk::database
