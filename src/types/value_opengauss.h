// openGauss RAW values and sparse vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "types/value.h"

namespace velk::types {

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

}  // namespace velk::types
