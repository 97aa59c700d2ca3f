// The server's reports: ErrorResponse read into an Error that keeps every
// field, and NoticeResponse checked and passed over.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace velk::pgwire {

// errServer with the server's message (and its detail field in brackets) as
// text, the SQLSTATE as detail(), and every field in serverFields().
// `gaussFields` reads 'c' and 'd' with openGauss's meanings. Nullopt when the
// fields do not fill the body exactly.
std::optional<Error> serverError(std::string_view body, bool gaussFields);

// The fields of a NoticeResponse fill its body exactly.
bool wellFormedNotice(std::string_view body);

}  // namespace velk::pgwire
