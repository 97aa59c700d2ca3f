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
#include "types/ocean_types.h"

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
// the text naming the object on the target (types/catalog_reference_sql.h).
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

// PostgreSQL-family arrays (openGauss and KingbaseES array texts).

// A converted array, or one element of it: the key (a key piece for an
// element) and the array text to write (a converted piece).
struct convertedArray {
  std::string key;
  std::string text;
  bool ok = false;
};
// An array field's value: KingbaseES SYS.BIT arrays by their binary form,
// every other array through pgArrayValueFor with the field on both sides.
convertedValue pgArrayValue(std::string_view text, const fieldType& field);
// An array text of the source array field made into one the target takes.
convertedArray pgArrayValueFor(std::string_view text, const fieldType& source, const fieldType& target);
// The array reader itself, over element fields (no dimensions).
convertedArray pgArrayWireValue(std::string_view text, const fieldType& sourceElement,
                                const fieldType& targetElement);
// One element's text (not NULL), by the source element's conversion.
convertedArray pgArrayElement(std::string_view element, const fieldType& sourceElement,
                              const fieldType& targetElement);
convertedArray pgArrayBinaryElement(std::string_view element, const fieldType& sourceElement,
                                    const fieldType& targetElement);
// A bytea text: "\x" and hexadecimal digits, or the escape form.
std::optional<std::string> pgArrayBytea(std::string_view text);

// KingbaseES native values.

// "0x" and hexadecimal digits, or the standard base64 of such a text.
std::optional<std::string> parseKingbaseBinary(std::string_view text);
// "0x" and upper-case hexadecimal digits.
std::string kingbaseBinaryText(std::string_view bytes);
convertedValue kingbaseBinaryValue(std::string_view text, const fieldType& field);
// SYS.BIT ("0x" and 2 to 16 hexadecimal digits) and REGNAMESPACE values.
convertedValue kingbaseCompatibilityBitValue(std::string_view text, const typeParts& parts);
convertedValue kingbaseNamespaceValue(std::string_view text);
// A "kb-bit-array:" text: the server's binary form of a bit array.
convertedValue kingbaseBitArrayValue(std::string_view text);
// Checks the binary bit array and clears the has-nulls flag of an array
// without nulls, in place.
bool canonicalizeKingbaseBitArray(std::string& bytes);
// A binary wire value re-encoded from the source field's form to the target's.
std::optional<std::string> convertKingbaseBinaryWire(const json::Value& value, const fieldType& source,
                                                     const fieldType& target);

// OceanBase choices, collections and bitmaps.
convertedValue oceanChoiceValue(std::string_view text, const fieldType& field);
convertedValue oceanCollectionValue(std::string_view text, const oceanCollectionType& type, bool textEscapes);
convertedValue oceanBitmapValue(std::string_view text);

// openGauss RAW values and sparse vectors.

// The RAW wire form: base64 of the hexadecimal text of the bytes.
std::optional<std::string> decodeOpenGaussRawWire(std::string_view text);
convertedValue openGaussRawValue(std::string_view text, const fieldType& field);
// A binary wire value carried between a RAW field and another binary field:
// from a RAW source to plain base64, else from plain base64 to the RAW form.
std::optional<std::string> convertOpenGaussRawWire(const json::Value& value, const fieldType& source);
// The server's binary forms of a sparse vector and of an array of them;
// `typmod` is the declared dimension, 0 for none.
bool validSparseVectorBinary(std::string_view bytes, std::int64_t typmod);
bool validSparseArrayBinary(std::string_view bytes, std::int64_t typmod);
convertedValue openGaussSparseValue(std::string_view text, const fieldType& field);

// Intervals, JSON member checks and one-byte char values.

// "+14 mons +3 days +04:05:06.500000" keys and arguments.
convertedValue pgIntervalValue(std::string_view text);
// One clock word ("-04:05:06.5") in microseconds.
std::optional<std::int64_t> intervalClockMicros(std::string_view text);
// The spelling of an interval type for a target, or nullopt when refused.
std::optional<std::string> pgIntervalTypeSQL(const typeParts& parts);
// One of the fourteen interval type names (upper case, without precision).
bool pgIntervalTypeName(std::string_view name);
// Whether the text is one JSON value in which some object repeats a name.
bool duplicateJSONMember(std::string_view text);
// A "char" value: a number -128..127, or a text of at most one ASCII byte.
convertedValue pgCatalogCharValue(const json::Value& value);
// A "char" array: the reader's "pg-char-array:" int4[] text or a "char"[] text.
convertedValue pgCatalogCharArrayValue(std::string_view text, const fieldType& field);

}  // namespace velk::types
