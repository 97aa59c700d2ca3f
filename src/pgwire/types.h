// Database type names of result columns, from their type OIDs.
#pragma once

#include <cstdint>
#include <string_view>

namespace velk::pgwire {

enum class Engine : std::uint8_t { postgres, openGauss, kingbase };

// The upper-case name of a built-in type ("INT8", "_INT4", "TIMESTAMPTZ");
// openGauss adds "RAW" and "BLOB". Empty for OIDs the client does not know
// (user types, extension types), which callers read as plain text.
std::string_view typeName(Engine engine, std::uint32_t oid);

}  // namespace velk::pgwire
