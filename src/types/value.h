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

#include <boost/multiprecision/cpp_int.hpp>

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
    std::variant<std::monostate, std::int64_t, std::uint64_t, std::string, double, bool, Bytes,
                 oceanSpatialArgument, oceanBitmapArgument, kingbaseBitLiteral, kingbaseBlobArgument,
                 kingbaseBitArrayArgument, pgCharArgument, pgCharArrayArgument, openGaussSparseArgument>;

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

// A number as significant digits D and exponent E (value = D x 10^E),
// without leading or trailing zeros in D; zero has no digits, exponent 0 and
// no sign.
struct decimalNumber {
  std::string digits;
  std::int64_t exponent = 0;
  bool negative = false;
};
// Reads the number grammar: sign, digits with an optional point (or a point
// and digits), optional exponent; at most 10240 bytes, exponent within
// +-100000.
std::optional<decimalNumber> decimalParts(std::string_view text);
std::optional<decimalNumber> decimalParts(const json::Value& value);

// Integer and decimal fields. The key is the canonical number without the
// "n:" prefix ("0", "15e-1", "-25e-3").
convertedValue numericValue(const json::Value& value, const fieldType& field);
convertedValue numericValue(std::string_view text, const fieldType& field);

// The exclusive upper bound of an integer field's magnitude: 2^(size-1)
// signed, 2^size unsigned (0 for a size that gives no bits).
boost::multiprecision::cpp_int integerMagnitudeLimit(const fieldType& field);

// The shortest digits that read back to the same value at 32 or 64 bits,
// in exponent form ("1e+06", "1.5e-07") below 1e-4 or from 1e6 on, else plain.
void appendFloatText(std::string& out, double value, int width);
std::string floatText(double value, int width);

convertedValue bitValue(std::string_view text, const fieldType& field);
convertedValue oceanSpatialValue(std::string_view text, std::string_view typeName);

// A text equal to one of the field's enum labels.
convertedValue pgEnumValue(std::string_view text, const fieldType& field);
// A reference wire text (a reference array wire text for array fields) of
// the field's reference kind. The key is the text itself; the argument is
// the text naming the object on the target (types/pg_catalog_references.h).
convertedValue pgCatalogReferenceValue(std::string_view text, const fieldType& field);

// Times of day, timestamps, with and without zone.
convertedValue timeValue(std::string_view text, const fieldType& field);

// A point in time: seconds since 1970-01-01T00:00:00 UTC plus nanoseconds,
// and the offset of the zone it was written in.
struct instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;  // seconds east of UTC
};
// A PostgreSQL-family timestamp with zone ("2024-01-02 08:00:00+08"). A text
// without a zone is read as UTC only when allowNoZone is set.
std::optional<instant> parsePGInstant(std::string_view text, bool allowNoZone);
// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped.
void appendCanonicalInstant(std::string& out, const instant& at);

// NUMRANGE and TSTZRANGE values and their endpoints.
convertedValue portableRangeValue(std::string_view text, const fieldType& field);
std::optional<std::string> normalizeRangeEndpoint(std::string_view text, const fieldType& field);

// JSON documents: "j:" + the normalised document, or "jtext:" + the text for
// the types that keep their text as entered.
convertedValue jsonValue(std::string_view text, const fieldType& field);

}  // namespace velk::types
