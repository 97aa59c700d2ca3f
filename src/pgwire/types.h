// Database type names of result columns, from their type OIDs.
#pragma once

#include <cstdint>
#include <string_view>

namespace velk::pgwire {

// The upper-case name of a built-in type ("INT8", "_INT4", "TIMESTAMPTZ");
// a server with openGauss's extensions adds "RAW" and "BLOB". Empty for OIDs
// the client does not know (user types, extension types), which callers
// read as plain text.
std::string_view typeName(bool openGauss, std::uint32_t oid);

}  // namespace velk::pgwire
