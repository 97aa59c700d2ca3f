// Pieces shared by the value converters' source files; not for callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/civil_time.h"
#include "base/codec.h"
#include "types/value.h"

namespace velk::types::valuecodec {

inline convertedValue refused() { return {}; }

// A wire value as the converters read it, from a JSON tree or a row page.
struct cellView {
  enum class Kind : std::uint8_t { null, boolean, number, string, container };
  Kind kind = Kind::null;
  bool truth = false;
  std::string_view text;  // number and string

  bool scalar() const { return kind == Kind::number || kind == Kind::string; }
};
cellView cellOf(const json::Value& value);
cellView cellOf(const domain::RowValue& value);

// valueFor over a cell, into `out`.
void convertCell(const cellView& cell, const fieldType& field, convertedValue& out);

// The argument as a text, emptied, keeping the storage it had.
inline std::string& textArgument(BindArgument& argument) {
  if (std::string* s = std::get_if<std::string>(&argument)) {
    s->clear();
    return *s;
  }
  return argument.emplace<std::string>();
}

inline convertedValue accepted(std::string key, BindArgument argument) {
  return convertedValue{std::move(key), std::move(argument), true};
}

inline std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string key;
  key.reserve(prefix.size() + text.size());
  key.append(prefix).append(text);
  return key;
}

// A number read by the grammar of decimalParts, without copying: the
// significant digits are positions [lead, total - trail) of the integer
// digits followed by the fraction digits.
struct decimalView {
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::size_t lead = 0;
  std::size_t trail = 0;
  std::int64_t exponent = 0;  // E of D x 10^E
  bool negative = false;

  bool zero() const { return lead == integerDigits.size() + fractionDigits.size(); }
  std::size_t digitCount() const { return integerDigits.size() + fractionDigits.size() - lead - trail; }
  void appendDigits(std::string& out) const;
  // "0", or the sign, D, "e" and E.
  void appendCanonical(std::string& out) const;
};
bool readDecimal(std::string_view text, decimalView& out);

// numericValue with `prefix` in front of the key ("n:" for valueFor), into `out`.
void numericInto(std::string_view text, const fieldType& field, std::string_view prefix, convertedValue& out);
// Timestamps with and without zone, into `out`.
void timestampInto(std::string_view text, const fieldType& field, convertedValue& out);
// JSON documents, into `out`; `validText` when the text is known to be valid UTF-8.
void jsonInto(std::string_view text, const fieldType& field, bool validText, convertedValue& out);
// A binary float of the width (32 or 64), decimal or hexadecimal, rounded to
// nearest; false when it does not read or overflows the width.
bool readFloat(std::string_view text, int width, double& out);

// Kinds whose conversions live in their topic's file.
convertedValue binaryValue(std::string_view text, const fieldType& field);
convertedValue nativeTextFieldValue(std::string_view text, const fieldType& field);

// One of the interval type names ("INTERVAL", "INTERVAL DAY TO SECOND", ...).
bool intervalTypeName(std::string_view name);
// The null-element catalog types: arrays of them carry only NULLs.
bool nullElementCatalogType(std::string_view name, domain::Engine engine);
// "char" values from a cell.
convertedValue charCellValue(const cellView& cell);
// The quoted key text of an array element's key piece.
void appendQuotedKeyText(std::string& out, std::string_view text);

// Valid UTF-8 without NUL: the condition on every text a text kind takes.
bool cleanText(std::string_view text);

}  // namespace velk::types::valuecodec
