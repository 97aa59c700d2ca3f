// Reads the JSON-lines case tables of the type model tests.
#pragma once

#include <string>
#include <vector>

#include "support/case_table.h"

namespace velk::types::testcases {

using Case = velk::testing::CaseLine;

inline std::vector<Case> load(const std::string& file) { return velk::testing::readCaseTable("types/" + file); }

}  // namespace velk::types::testcases
