// Quoting of identifiers for the three engines.
#pragma once

#include <string>
#include <string_view>

namespace velk::types {

// Backquotes on OceanBase, double quotes elsewhere; the quote doubled inside.
std::string quoteIdentifier(std::string_view name, std::string_view engine);

}  // namespace velk::types
