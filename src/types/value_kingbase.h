// KingbaseES native values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "types/value.h"

namespace velk::types {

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

}  // namespace velk::types
