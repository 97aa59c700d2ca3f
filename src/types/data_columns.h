// The fields of one table's columns.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/engine.h"
#include "types/field_type.h"

namespace velk::domain {  // domain/records.h
struct Column;
}  // namespace velk::domain

namespace velk::types {

// The fields of one table's columns on one engine and mode, by column name
// (a later column of the same name replaces an earlier one).
std::map<std::string, fieldType, std::less<>> dataColumns(const std::vector<domain::Column>& columns,
                                                          domain::Engine engine, std::string_view mode);

}  // namespace velk::types
