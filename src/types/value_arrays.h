// PostgreSQL-family arrays (openGauss and KingbaseES array texts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace velk::types {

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
convertedArray pgArrayWireValue(std::string_view text, const fieldType& sourceElement, const fieldType& targetElement);
// One element's text (not NULL), by the source element's conversion.
convertedArray pgArrayElement(std::string_view element, const fieldType& sourceElement, const fieldType& targetElement);
convertedArray pgArrayBinaryElement(std::string_view element, const fieldType& sourceElement,
                                    const fieldType& targetElement);
// A bytea text: "\x" and hexadecimal digits, or the escape form.
std::optional<std::string> pgArrayBytea(std::string_view text);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// The quoted key text of an array element's key piece.
void appendQuotedKeyText(std::string& out, std::string_view text);

}  // namespace velk::types::valuecodec
