/*
 * Checks how version suffixes such as "（v3）" are taken off rule names, from the single string up
 * to a whole stored workspace. The string rule is tested first, then its use on the result of one
 * task, then the migration that openRepository runs over history, events, users and tasks. The
 * plainRuleNames flag in workspace.json decides whether that migration runs, so these tests write
 * the file, open the repository and read the file back.
 */
#include "workspace/history_migration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/record.h"
#include "support/temp_dir.h"

namespace velk::workspace {
namespace {

using velk::testing::TempDir;

// Only one suffix is removed, and only from the very end: "规则（v3）（v4）" keeps its "（v3）", and a
// name that is nothing but a suffix becomes empty.
TEST(VersionSuffix, OnlyAFullWidthVAndDigitsAtTheVeryEnd) {
  struct Case {
    const char* name;
    const char* plain;
  };
  const Case cases[] = {
      {"迁移规则（v3）", "迁移规则"},
      {"规则（v12）", "规则"},
      {"（v0）", ""},
      {"规则（v3）（v4）", "规则（v3）"},
      {"规则(v3)", "规则(v3)"},        // ASCII parentheses
      {"规则（v3） ", "规则（v3） "},  // a blank after it
      {"规则（V3）", "规则（V3）"},    // upper-case V
      {"规则（v）", "规则（v）"},      // no digits
      {"规则（v3a）", "规则（v3a）"},
      {"规则（v3）后缀", "规则（v3）后缀"},
      {"v3）", "v3）"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutVersionSuffix(c.name), c.plain) << c.name;
}

// version and updatedAt get fixed values so that a test can see they were not touched. An empty
// resultJSON leaves the task without a result, which differs from a JSON null.
Task taskWith(std::string kind, std::string resultJSON) {
  Task t;
  t.id = "t";
  t.kind = Decoded<workspace::TaskKind>(kind);
  t.version = 7;
  t.updatedAt = "2026-01-01T00:00:00Z";
  if (!resultJSON.empty()) t.result = *json::parse(resultJSON);
  return t;
}

// A changed result is written with its top-level keys sorted, while nested objects keep their
// order and numbers their text, as with 1.50. An unchanged result is not reordered.
TEST(TaskRuleName, ApplyAndVerifyResultsLoseTheSuffixAndAreWrittenInKeyOrder) {
  struct Case {
    const char* kind;
    const char* result;
    const char* after;  // null: unchanged
  };
  const Case cases[] = {
      {"apply_plan", R"({"tables":[{"b":1,"a":2}],"ruleName":"规则（v3）","applied":1.50})",
       R"({"applied":1.50,"ruleName":"规则","tables":[{"b":1,"a":2}]})"},
      {"verify_plan", R"({"z":null,"ruleName":"x（v9）"})", R"({"ruleName":"x","z":null})"},
      {"apply_plan", R"({"ruleName":"规则"})", nullptr},
      {"apply_plan", R"({"RuleName":"规则（v3）"})", nullptr},  // the key is exact
      {"apply_plan", R"({"ruleName":3})", nullptr},
      {"apply_plan", R"(["ruleName"])", nullptr},
      {"apply_plan", R"("规则（v3）")", nullptr},
      {"compare_data", R"({"ruleName":"规则（v3）","b":1})", nullptr},
  };
  for (const Case& c : cases) {
    Task t = taskWith(c.kind, c.result);
    // Taken before the call, as the expected text for the cases that must stay unchanged.
    const std::string before = json::encode(*t.result);
    bool changed = normalizeTaskRuleName(t);
    EXPECT_EQ(changed, c.after != nullptr) << c.kind << " " << c.result;
    EXPECT_EQ(json::encode(*t.result), c.after != nullptr ? std::string(c.after) : before) << c.result;
    EXPECT_EQ(t.version, 7u);
    EXPECT_EQ(t.updatedAt, "2026-01-01T00:00:00Z");
  }
  // A task without a result reports no change and is not given one.
  Task none = taskWith("apply_plan", "");
  EXPECT_FALSE(normalizeTaskRuleName(none));
  EXPECT_FALSE(none.result);
}

// Puts a removable suffix into each place the migration reaches: history, events, another user's
// history and an apply_plan task. Beside them stand two names that must survive, one with ASCII
// parentheses and one in a compare_data task.
std::string storedWorkspace(bool plain) {
  return std::string(R"json({
  "history": [{"id": "r1", "ruleName": "共享规则（v3）"}, {"id": "r2", "ruleName": "共享规则(v3)"}],
  "events": [{"id": 1, "owner": "local", "task": {"id": "t1", "kind": "apply_plan", "status": "succeeded",
              "version": 2, "result": {"ruleName": "事件规则（v1）", "applied": 1}}}],
  "eventId": 1,
  "users": {"account:bob": {"history": [{"id": "r3", "ruleName": "鲍勃规则（v22）"}], "eventId": 0}},
  "tasks": {
    "t1": {"id": "t1", "kind": "apply_plan", "status": "succeeded", "version": 2, "owner": "local",
           "updatedAt": "2026-01-01T00:00:00Z", "result": {"tables": [], "ruleName": "任务规则（v2）"}},
    "t2": {"id": "t2", "kind": "compare_data", "status": "succeeded", "version": 1, "owner": "local",
           "result": {"ruleName": "比对规则（v2）"}}
  },
  "plainRuleNames": )json") +
         (plain ? "true" : "false") + "}";
}

TEST(RuleNameMigration, RunsOnceWhenTheWorkspaceIsOpened) {
  TempDir dir;
  ASSERT_TRUE(ensureDir(dir.path()));
  std::ofstream(dir / "workspace.json") << storedWorkspace(false);
  {
    // The inner scope ends the repository before its file is read.
    auto repo = openRepository(dir.path());
    ASSERT_TRUE(repo) << repo.error().message();
  }
  auto text = readFile(dir / "workspace.json");
  ASSERT_TRUE(text);
  auto state = json::decodeRecord<diskState>(*text);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->plainRuleNames);
  EXPECT_EQ(state->history[0].ruleName, "共享规则");
  EXPECT_EQ(state->history[1].ruleName, "共享规则(v3)");
  EXPECT_EQ(state->users.at("account:bob").history[0].ruleName, "鲍勃规则");
  // The stored result had "tables" first; the sorted keys show that it was rewritten.
  EXPECT_EQ(json::encode(*state->tasks.at("t1").result), R"({"ruleName":"任务规则","tables":[]})");
  EXPECT_EQ(state->tasks.at("t1").version, 2u) << "the task is not recorded anew";
  EXPECT_EQ(state->tasks.at("t1").updatedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(json::encode(*state->tasks.at("t2").result), R"({"ruleName":"比对规则（v2）"})");
  ASSERT_TRUE(state->events);
  EXPECT_EQ(json::encode(*(*state->events)[0].task.result), R"({"applied":1,"ruleName":"事件规则"})");
}

// With the flag already true, a suffix is part of the name the user chose. Names and key order
// both stay, and a fresh workspace starts with the flag set.
TEST(RuleNameMigration, AMigratedFileKeepsLaterSuffixes) {
  TempDir dir;
  ASSERT_TRUE(ensureDir(dir.path()));
  std::ofstream(dir / "workspace.json") << storedWorkspace(true);
  ASSERT_TRUE(openRepository(dir.path()));
  auto state = json::decodeRecord<diskState>(*readFile(dir / "workspace.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->history[0].ruleName, "共享规则（v3）");
  EXPECT_EQ(state->users.at("account:bob").history[0].ruleName, "鲍勃规则（v22）");
  EXPECT_EQ(json::encode(*state->tasks.at("t1").result), R"({"tables":[],"ruleName":"任务规则（v2）"})");

  TempDir fresh;
  ASSERT_TRUE(openRepository(fresh.path()));
  auto first = json::decodeRecord<diskState>(*readFile(fresh / "workspace.json"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->plainRuleNames) << "a fresh workspace has nothing to migrate";
}

}  // namespace
}  // namespace velk::workspace
