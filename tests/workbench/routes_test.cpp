/*
 * Tests the two tables-like decisions behind the routes: whether a path fits a pattern and which
 * parameters it yields, and which status and code an error chain turns into. Both are called
 * directly, without a server.
 */
#include "workbench/routes.h"

#include <gtest/gtest.h>

#include "workbench/problems.h"

namespace velk::workbench {
namespace {

TEST(RoutePattern, LiteralsParametersAndTails) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    std::vector<std::string> parameters;
  };
  // A {id} takes exactly one segment, even an empty one, as in connections/ with its trailing
  // slash. A closing ** takes any number of segments, including none, and adds no parameter.
  const Case cases[] = {
      {"workspace", "workspace", true, {}},
      {"workspace", "workspace/", false, {}},
      {"workspace", "workspaces", false, {}},
      {"connections/{id}", "connections/c1", true, {"c1"}},
      {"connections/{id}", "connections/", true, {""}},
      {"connections/{id}", "connections", false, {}},
      {"connections/{id}", "connections/c1/catalog", false, {}},
      {"connections/{id}/catalog", "connections/c1/catalog", true, {"c1"}},
      {"connections/{id}/catalog", "connections/c1/table", false, {}},
      {"connections/{id}/**", "connections/c1", true, {"c1"}},
      {"connections/{id}/**", "connections/c1/a/b", true, {"c1"}},
      {"connections/{id}/**", "connections", false, {}},
      {"rules/**", "rules", true, {}},
      {"rules/**", "rules/trial/x", true, {}},
      {"rules/**", "rulesx", false, {}},
      {"updates", "updates/", false, {}},
  };
  for (const Case& c : cases) {
    const auto segments = pathSegments(c.path);
    // Starts with an entry, to show that a match appends its parameters and does not clear the
    // list.
    std::vector<std::string> parameters{"earlier"};
    EXPECT_EQ(matchPattern(c.pattern, segments, parameters), c.matches) << c.pattern << " " << c.path;
    std::vector<std::string> expected{"earlier"};
    expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
    EXPECT_EQ(parameters, expected) << c.pattern << " " << c.path << ": a failed match adds nothing";
  }
}

TEST(ProblemKind, TheFirstRouteConditionOfTheChainDecides) {
  const Error cause(errConnectionMissing, "连接已删除或不可用。");
  // The cause alone would give 404, as checked next, but the outer condition comes first in the
  // chain.
  const ProblemKind outer = problemKind(Error::wrapped(sync::errTaskStoreFailed, "保存连接失败。", cause));
  EXPECT_EQ(outer.status, 500);
  EXPECT_EQ(outer.code, "STORE_FAILED");

  // wrap() adds only text, so the condition of the cause still decides.
  const ProblemKind inner = problemKind(cause.wrap("删除连接"));
  EXPECT_EQ(inner.status, 404);
  EXPECT_EQ(inner.code, "CONNECTION_MISSING");

  const ProblemKind database = problemKind(Error::wrapped(errDatabaseLoginFailed, "登录失败", Error(errNetwork, "x")));
  EXPECT_EQ(database.status, 502);
  EXPECT_EQ(database.code, "DB_AUTH_FAILED");

  // errNetwork has no status of its own and falls back to 500.
  const ProblemKind untagged = problemKind(Error(errNetwork, "网络中断"));
  EXPECT_EQ(untagged.status, 500);
  EXPECT_EQ(untagged.code, "INTERNAL_ERROR");
}

}  // namespace
}  // namespace velk::workbench
