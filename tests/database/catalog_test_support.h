// What the catalog tests share: JSON-lines case tables, adapters on the
// test servers, golden JSON files, and the fake engine (support/fake_engine.h)
// for what the stand-in servers cannot show.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/record.h"
#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "database/sql.h"
#include "pgwire/errors.h"
#include "support/case_table.h"
#include "support/fake_engine.h"
#include "support/test_env.h"

namespace velk::database::testing {

using namespace std::chrono_literals;

inline Context testContext() { return Context().withTimeout(30s); }

using velk::testing::CaseLine;

inline std::vector<CaseLine> readCases(const std::string& relativePath) {
  return velk::testing::readCaseTable(relativePath);
}

inline std::unique_ptr<Adapter> openAdapter(const domain::Connection& c, const std::string& password,
                                            std::string_view database = "") {
  auto a = Adapter::Open(testContext(), password, database, c);
  EXPECT_TRUE(a) << c.engine << ": " << a.error().message();
  return a ? std::move(*a) : nullptr;
}

// Runs statements one by one; the first failure fails the test.
inline bool execAll(Adapter& a, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    auto r = a.ExecContext(testContext(), sql);
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message();
      return false;
    }
  }
  return true;
}

// The record's JSON form must equal the golden file under tests/data (one
// line, a final newline allowed). VELK_UPDATE_GOLDEN=1 rewrites the file
// instead, for review in the diff.
template <class T>
void expectGolden(const T& record, const std::string& relativePath) {
  std::string actual = json::encodeRecord(record);
  if (const char* update = std::getenv("VELK_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::ofstream(velk::testing::testDataPath(relativePath), std::ios::binary) << actual << "\n";
    return;
  }
  std::string golden = velk::testing::readTestData(relativePath);
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(actual, golden) << relativePath;
}

}  // namespace velk::database::testing
