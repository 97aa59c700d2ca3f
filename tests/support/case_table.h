// JSON-lines case tables under tests/data: one JSON object a line; blank
// lines and lines starting with "#" are passed over.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/test_env.h"

namespace velk::testing {

struct CaseLine {
  int line = 0;  // in the file, from 1
  json::Value value;

  const json::Value* find(const char* key) const { return value.find(key); }
  bool has(const char* key) const { return value.find(key) != nullptr; }
  std::string text(const char* key, std::string fallback = "") const {
    const json::Value* v = value.find(key);
    return v && v->isString() ? v->asString() : fallback;
  }
  bool isNull(const char* key) const {
    const json::Value* v = value.find(key);
    return v && v->isNull();
  }
  std::int64_t integer(const char* key, std::int64_t fallback = 0) const {
    const json::Value* v = value.find(key);
    return v && v->isNumber() ? v->toInt64().value_or(fallback) : fallback;
  }
  bool flag(const char* key) const {
    const json::Value* v = value.find(key);
    return v && v->isBool() && v->asBool();
  }
  // Where a failure points: the file line and the case itself.
  std::string where() const { return "line " + std::to_string(line) + ": " + json::encode(value); }
};

// Every case of the file; a line that does not read fails the calling test,
// and so does a file without cases.
inline std::vector<CaseLine> readCaseTable(const std::string& relativePath) {
  std::istringstream in(readTestData(relativePath));
  std::vector<CaseLine> cases;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    auto value = json::parse(line);
    if (!value) {
      ADD_FAILURE() << relativePath << " line " << number << ": " << value.error().message();
      continue;
    }
    cases.push_back({number, std::move(*value)});
  }
  EXPECT_FALSE(cases.empty()) << relativePath;
  return cases;
}

}  // namespace velk::testing
