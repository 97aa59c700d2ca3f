// Info against a recorded server: which setting gives the compatibility
// mode (openGauss knows sql_compatibility, KingbaseES database_mode), and
// what a failure of each query does.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "support/fake_engine.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::FakeReply;
using velk::testing::fakeRows;

// Both texts are registered with onExact, and this one is also compared with the recorded
// statements, so a change to the SQL that Info sends has to be repeated here.
constexpr const char* kServer = "SELECT version(), current_database(), current_schema(), current_user";
// DATABASE() is NULL while no database is selected; COALESCE turns that into an empty string.
constexpr const char* kOceanServer = "SELECT VERSION(), COALESCE(DATABASE(), ''), CURRENT_USER()";

// What a server that lacks the setting answers to SHOW.
Error unknownSetting() { return velk::testing::pgServerError("42704", "unrecognized configuration parameter"); }

TEST(AdapterInfo, CompatibilityModeFromTheFirstSettingTheServerKnows) {
  // One row in the column order of kServer: version, database, schema, user. The nullopt is a NULL
  // schema.
  const FakeReply server = fakeRows({{"KingbaseES V008R030C011", "app", std::nullopt, "system"}});
  struct Case {
    const char* name;
    std::optional<std::string> sqlCompatibility;  // nullopt: the server does not know it
    std::optional<std::string> databaseMode;
    const char* mode;
    // The exact statements in order. In the first case database_mode has a value too, yet it is
    // not in the list: the search must stop at the first setting that answers.
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"openGauss setting", "A", "ignored", "A", {kServer, "SHOW sql_compatibility"}},
      {"KingbaseES setting", std::nullopt, "mysql", "mysql", {kServer, "SHOW sql_compatibility", "SHOW database_mode"}},
      {"neither", std::nullopt, std::nullopt, "", {kServer, "SHOW sql_compatibility", "SHOW database_mode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine rec("KingbaseES");
    rec.onExact(kServer, server);
    // A nullopt becomes a server error, not a row holding NULL, because SHOW fails for a name the
    // server does not know. Info has to treat that error as "try the next one" and still succeed.
    rec.onExact("SHOW sql_compatibility",
                c.sqlCompatibility ? fakeRows({{c.sqlCompatibility}}) : fakeFailure(unknownSetting()));
    rec.onExact("SHOW database_mode", c.databaseMode ? fakeRows({{c.databaseMode}}) : fakeFailure(unknownSetting()));
    auto adapter = rec.adapter("app");
    auto info = adapter->Info(Context().withTimeout(5s));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->mode, c.mode);
    EXPECT_EQ(domain::engineName(info->engine), "KingbaseES");
    EXPECT_EQ(info->protocol, "postgresql");
    EXPECT_EQ(info->version, "KingbaseES V008R030C011");
    EXPECT_EQ(info->database, "app");
    EXPECT_EQ(info->schema, "");  // NULL current schema
    EXPECT_EQ(info->user, "system");
    EXPECT_EQ(rec.statements(), c.asked);
  }
}

TEST(AdapterInfo, FailureOfTheServerQueryIsReturnedUnchanged) {
  for (const char* engine : {"openGauss", "OceanBase"}) {
    SCOPED_TRACE(engine);
    FakeEngine rec(engine);
    // Each engine has its own server query, so the failure must be registered under the text that
    // this engine sends.
    const bool ocean = std::string_view(engine) == "OceanBase";
    rec.onExact(ocean ? kOceanServer : kServer, fakeFailure(Error(errBrokenConnection, "gone")));
    auto adapter = rec.adapter("app");
    auto info = adapter->Info(Context().withTimeout(5s));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "gone");
    EXPECT_TRUE(isError(info.error(), errBrokenConnection));
    // A broken connection ends Info at once, unlike an unknown setting, which lets it go on.
    EXPECT_EQ(rec.statements().size(), 1u);  // no mode query after it
  }
}

}  // namespace
}  // namespace velk::database
