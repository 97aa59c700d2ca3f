// The value codec: every cell value, as the row reader carries it, becomes a
// canonical key (equal exactly when two values are the same value of the
// field) and an argument to bind when it is written. Converters are pure,
// keep no state and never word a refusal: they say ok or not, and the caller
// reports the value in its own words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "domain/row_page.h"
#include "types/field_type.h"

namespace velk::types {

// Bind argument records. Each is its own type so that the statement builder
// can recognise it and render it into SQL.

// A byte string, as distinct from a text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
// OceanBase geometry: the well-known binary and its spatial reference id.
struct oceanSpatialArgument {
  std::string wkb;
  std::uint32_t srid = 0;
  bool operator==(const oceanSpatialArgument&) const = default;
};
// OceanBase roaring bitmap: comma-separated increasing members, maybe empty.
struct oceanBitmapArgument {
  std::string members;
  bool operator==(const oceanBitmapArgument&) const = default;
};
// Binary digits of a fixed-length BIT value written to KingbaseES.
struct kingbaseBitLiteral {
  std::string digits;
  bool operator==(const kingbaseBitLiteral&) const = default;
};
// Bytes of a KingbaseES native binary field.
struct kingbaseBlobArgument {
  std::string bytes;
  bool operator==(const kingbaseBlobArgument&) const = default;
};
// A KingbaseES bit array in the server's binary array form.
struct kingbaseBitArrayArgument {
  std::string bytes;
  bool operator==(const kingbaseBitArrayArgument&) const = default;
};
// A one-byte "char" value, -128..127.
struct pgCharArgument {
  std::int64_t value = 0;
  bool operator==(const pgCharArgument&) const = default;
};
// An int4[] array text standing for a "char" array.
struct pgCharArrayArgument {
  std::string text;
  bool operator==(const pgCharArrayArgument&) const = default;
};
// A sparse vector, or an array of them, in the server's binary form.
struct openGaussSparseArgument {
  std::string bytes;
  bool operator==(const openGaussSparseArgument&) const = default;
};

// The value to bind. monostate is SQL NULL; uint64 carries OceanBase BIT
// values, which may not fit a signed integer.
using BindArgument =
    std::variant<std::monostate, std::int64_t, std::uint64_t, std::string, double, bool, Bytes, oceanSpatialArgument,
                 oceanBitmapArgument, kingbaseBitLiteral, kingbaseBlobArgument, kingbaseBitArrayArgument,
                 pgCharArgument, pgCharArrayArgument, openGaussSparseArgument>;

// Key, argument and whether the field can carry the value. When ok is false
// the key and the argument mean nothing.
struct convertedValue {
  std::string key;
  BindArgument argument;
  bool ok = false;
};

// The one converter every cell passes through.
convertedValue valueFor(const json::Value& value, const fieldType& field);
// A cell of a row page, read in place (no JSON tree is built).
convertedValue valueFor(const domain::RowValue& value, const fieldType& field);
// The same into `out`, whose key and text argument keep their storage: cell
// after cell converted into one record allocates nothing once warm.
void valueFor(const json::Value& value, const fieldType& field, convertedValue& out);
void valueFor(const domain::RowValue& value, const fieldType& field, convertedValue& out);

// The text of a text or number value (numbers keep their exact text);
// nullopt for null, booleans, arrays and objects. Views into the value.
std::optional<std::string_view> scalarText(const json::Value& value);

// A text equal to one of the field's enum labels.
convertedValue pgEnumValue(std::string_view text, const fieldType& field);

}  // namespace velk::types
