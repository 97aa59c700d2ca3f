// Reads the JSON-lines case tables of the type model tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/test_env.h"

namespace velk::types::testcases {

struct Case {
  int line = 0;
  json::Value value;

  std::string text(const char* key, std::string fallback = "") const {
    const json::Value* v = value.find(key);
    return v && v->isString() ? v->asString() : fallback;
  }
  bool has(const char* key) const { return value.find(key) != nullptr; }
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
  // Where a failure points: file line and the case itself.
  std::string where() const { return "line " + std::to_string(line) + ": " + json::encode(value); }
};

inline std::vector<Case> load(const std::string& file) {
  std::vector<Case> cases;
  std::istringstream in(velk::testing::readTestData("types/" + file));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto value = json::parse(line);
    if (!value) {
      ADD_FAILURE() << file << " line " << number << ": " << value.error().message();
      continue;
    }
    cases.push_back({number, std::move(*value)});
  }
  EXPECT_FALSE(cases.empty()) << file;
  return cases;
}

}  // namespace velk::types::testcases
