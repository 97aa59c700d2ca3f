// JSON documents.
#pragma once

#include <string_view>

#include "types/value.h"

namespace velk::types {

// JSON documents: "j:" + the normalised document, or "jtext:" + the text for
// the types that keep their text as entered.
convertedValue jsonValue(std::string_view text, const fieldType& field);
// Whether the text is one JSON value in which some object repeats a name.
bool duplicateJSONMember(std::string_view text);

}  // namespace velk::types

// For the codec's own files.
namespace velk::types::valuecodec {

// JSON documents, into `out`; `validText` when the text is known to be valid UTF-8.
void jsonInto(std::string_view text, const fieldType& field, bool validText, convertedValue& out);

}  // namespace velk::types::valuecodec
