// Info against a recorded server: which setting gives the compatibility
// mode (openGauss knows sql_compatibility, KingbaseES database_mode), and
// what a failure of each query does.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "pgwire/errors.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServer = "SELECT version(), current_database(), current_schema(), current_user";
constexpr const char* kOceanServer = "SELECT VERSION(), COALESCE(DATABASE(), ''), CURRENT_USER()";

// One recorded answer: one row of cells (nullopt is NULL), or an error.
struct Answer {
  std::vector<std::optional<std::string>> row;
  std::optional<Error> error;
};

struct Recording {
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;
};

class RecordedConn : public Conn {
 public:
  explicit RecordedConn(Recording& rec) : rec_(rec) {}
  Result<QueryResult> query(const Context&, std::string_view sql, std::span<const SqlArg>) override {
    rec_.asked.emplace_back(sql);
    auto it = rec_.answers.find(std::string(sql));
    if (it == rec_.answers.end()) {
      return fail(pgwire::errServer, "unrecognized configuration parameter", "42704");
    }
    if (it->second.error) return std::unexpected(*it->second.error);
    QueryResult r;
    for (std::size_t i = 0; i < it->second.row.size(); ++i) r.addColumn({"c" + std::to_string(i), "TEXT"});
    for (const auto& cell : it->second.row) {
      if (cell) r.appendCell(*cell);
      else r.appendNull();
    }
    return r;
  }
  Result<std::int64_t> exec(const Context&, std::string_view, std::span<const SqlArg>) override { return 0; }
  Status begin(const Context&, const TxOptions&) override { return {}; }
  Status commit(const Context&) override { return {}; }
  Status rollback(const Context&) override { return {}; }
  bool broken() const override { return false; }
  void close() override {}

 private:
  Recording& rec_;
};

std::unique_ptr<Adapter> recordedAdapter(Recording& rec, const char* engine) {
  auto pool = Pool::create([&rec](const Context&) -> Result<std::unique_ptr<Conn>> {
    return std::unique_ptr<Conn>(std::make_unique<RecordedConn>(rec));
  });
  return std::make_unique<Adapter>(std::move(pool), domain::engineFromName(engine), "app");
}

TEST(AdapterInfo, CompatibilityModeFromTheFirstSettingTheServerKnows) {
  const Answer server{{"KingbaseES V008R030C011", "app", std::nullopt, "system"}, std::nullopt};
  struct Case {
    const char* name;
    std::optional<std::string> sqlCompatibility;  // nullopt: the server does not know it
    std::optional<std::string> databaseMode;
    const char* mode;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"openGauss setting", "A", "ignored", "A", {kServer, "SHOW sql_compatibility"}},
      {"KingbaseES setting", std::nullopt, "mysql", "mysql", {kServer, "SHOW sql_compatibility", "SHOW database_mode"}},
      {"neither", std::nullopt, std::nullopt, "", {kServer, "SHOW sql_compatibility", "SHOW database_mode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    rec.answers[kServer] = server;
    if (c.sqlCompatibility) rec.answers["SHOW sql_compatibility"] = {{*c.sqlCompatibility}, std::nullopt};
    if (c.databaseMode) rec.answers["SHOW database_mode"] = {{*c.databaseMode}, std::nullopt};
    auto adapter = recordedAdapter(rec, "KingbaseES");
    auto info = adapter->Info(Context().withTimeout(5s));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->mode, c.mode);
    EXPECT_EQ(info->engine, "KingbaseES");
    EXPECT_EQ(info->protocol, "postgresql");
    EXPECT_EQ(info->version, "KingbaseES V008R030C011");
    EXPECT_EQ(info->database, "app");
    EXPECT_EQ(info->schema, "");  // NULL current schema
    EXPECT_EQ(info->user, "system");
    EXPECT_EQ(rec.asked, c.asked);
  }
}

TEST(AdapterInfo, FailureOfTheServerQueryIsReturnedUnchanged) {
  for (const char* engine : {"openGauss", "OceanBase"}) {
    SCOPED_TRACE(engine);
    Recording rec;
    const bool ocean = std::string_view(engine) == "OceanBase";
    rec.answers[ocean ? kOceanServer : kServer] = {{}, Error(errBrokenConnection, "gone")};
    auto adapter = recordedAdapter(rec, engine);
    auto info = adapter->Info(Context().withTimeout(5s));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "gone");
    EXPECT_TRUE(isError(info.error(), errBrokenConnection));
    EXPECT_EQ(rec.asked.size(), 1u);  // no mode query after it
  }
}

}  // namespace
}  // namespace velk::database
