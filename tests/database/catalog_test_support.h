// What the catalog tests share: JSON-lines case tables, a recorded server
// that answers statements with rows, and adapters on the test servers.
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
#include "support/test_env.h"

namespace velk::database::testing {

using namespace std::chrono_literals;

inline Context testContext() { return Context().withTimeout(30s); }

struct CaseLine {
  int line = 0;
  json::Value value;
  std::string text(const char* key) const {
    const json::Value* v = value.find(key);
    return v && v->isString() ? v->asString() : std::string();
  }
  bool flag(const char* key) const {
    const json::Value* v = value.find(key);
    return v && v->isBool() && v->asBool();
  }
  const json::Value* find(const char* key) const { return value.find(key); }
  std::string where() const { return "line " + std::to_string(line) + ": " + json::encode(value); }
};

inline std::vector<CaseLine> readCases(const std::string& relativePath) {
  std::istringstream in(velk::testing::readTestData(relativePath));
  std::vector<CaseLine> out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    auto v = json::parse(line);
    if (!v) {
      ADD_FAILURE() << relativePath << " line " << n << ": " << v.error().message();
      continue;
    }
    out.push_back({n, std::move(*v)});
  }
  EXPECT_FALSE(out.empty()) << relativePath;
  return out;
}

// One recorded answer: rows of cells (nullopt is NULL), or an error.
using Cells = std::vector<std::optional<std::string>>;
struct Answer {
  std::vector<Cells> rows;
  std::optional<Error> error;
  std::size_t columns = 0;  // when there are no rows
};

inline Answer rowsOf(std::vector<Cells> rows, std::size_t columns = 0) {
  return Answer{std::move(rows), std::nullopt, columns};
}
inline Answer noRows(std::size_t columns) { return Answer{{}, std::nullopt, columns}; }
inline Answer failing(Error err) { return Answer{{}, std::move(err), 0}; }
inline Error mysqlError(const char* number) {
  return Error(errMySQLServer, "server error " + std::string(number), number);
}

// A recorded server. A statement is answered by the first recording whose
// fragment it contains; anything else fails like a syntax error would.
// Every statement asked is logged with its arguments.
class RecordedQueryer : public Queryer {
 public:
  void answer(std::string fragment, Answer a) { answers_.push_back({std::move(fragment), std::nullopt, std::move(a)}); }
  // Only when the first argument is this text (a type's identifier, ...).
  void answer(std::string fragment, std::string firstArgument, Answer a) {
    answers_.push_back({std::move(fragment), std::move(firstArgument), std::move(a)});
  }

  Result<QueryResult> query(const Context&, std::string_view sql, std::span<const SqlArg> args) override {
    statements.emplace_back(sql);
    std::vector<std::string> logged;
    for (const SqlArg& a : args)
      logged.push_back(a.kind == SqlArg::Kind::uint64 ? std::to_string(a.uint64)
                       : a.kind == SqlArg::Kind::int64 ? std::to_string(a.int64)
                                                       : a.text);
    for (const auto& [fragment, first, a] : answers_) {
      if (sql.find(fragment) == std::string_view::npos) continue;
      if (first && (logged.empty() || logged.front() != *first)) continue;
      if (a.error) {
        arguments.push_back(std::move(logged));
        return std::unexpected(*a.error);
      }
      QueryResult r;
      std::size_t width = a.rows.empty() ? a.columns : a.rows.front().size();
      for (std::size_t i = 0; i < width; ++i) r.addColumn({"c" + std::to_string(i), "TEXT"});
      for (const Cells& row : a.rows) {
        EXPECT_EQ(row.size(), width) << "recorded row width for " << fragment;
        for (const auto& cell : row) {
          if (cell) r.appendCell(*cell);
          else r.appendNull();
        }
      }
      arguments.push_back(std::move(logged));
      return r;
    }
    arguments.push_back(std::move(logged));
    return fail(pgwire::errServer, "unexpected statement: " + std::string(sql), "42601");
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    auto r = query(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return 0;
  }

  // How many statements contained the fragment.
  int asked(std::string_view fragment) const {
    int n = 0;
    for (const std::string& s : statements)
      if (s.find(fragment) != std::string::npos) ++n;
    return n;
  }

  std::vector<std::string> statements;
  std::vector<std::vector<std::string>> arguments;

 private:
  struct Recorded {
    std::string fragment;
    std::optional<std::string> firstArgument;
    Answer answer;
  };
  std::vector<Recorded> answers_;
};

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
