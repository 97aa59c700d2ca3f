// Whole-table guards: encrypted columns on every side of a plan table and
// openGauss sparse vectors.
#include "planning/plan_guards.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::planning {
namespace {

using domain::Column;

constexpr const char* kKingbase = "KingbaseES V008R030C011";
constexpr const char* kSparseBuild =
    "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025-03-21 18:39:45 commit 0 last mr  release";

// The type and the "bare" mark go together: blanking pgProtectedStorage later in the tests is
// enough for the guard to reject the column.
Column protectedColumn(std::string name) {
  Column c;
  c.name = std::move(name);
  c.type = "pg_catalog.byteawithoutordercol";
  c.pgProtectedStorage = "bare";
  return c;
}

// Both ends get the same engine, mode and version, so a test can spoil one setting and know which
// side caused the message.
PlanConfig kingbase(std::string kind = "data") {
  PlanConfig c;
  c.Kind = Decoded<domain::SyncKind>(kind);
  c.SourceEngine = c.TargetEngine = domain::Engine::kingbaseES;
  c.SourceMode = c.TargetMode = "mysql";
  c.SourceVersion = c.TargetVersion = kKingbase;
  return c;
}

// An empty string means the guard passed, which lets one EXPECT_EQ cover both outcomes.
std::string issue(const Status& s) { return s ? "" : s.error().message(); }

// Faults pile up from target to desired to source and are not undone, so each new message also
// proves that its side is checked before the ones already broken.
TEST(CheckPGProtectedPlan, ChecksSourceDesiredAndTargetInTurn) {
  PlanTable t;
  t.Source.columns = {protectedColumn("s")};
  t.Desired.columns = {protectedColumn("d")};
  t.Target = domain::DbTable{};
  t.Target->columns = {protectedColumn("t")};
  PlanConfig c = kingbase();
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)), "");

  t.WriteMode = domain::WriteMode::truncateInsert;
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)), "字段 t 是密态字段，不能清空目标表");
  // The write mode is still truncateInsert here; a structure plan passes with it, a data plan does
  // not.
  c.Kind = domain::SyncKind::structure;
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)), "");
  c.Kind = domain::SyncKind::data;
  t.WriteMode = domain::WriteMode::upsert;

  t.Target->columns[0].primaryKey = true;
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)), "目标字段 t 的密态列带有生成、默认值或主键定义，需要手工处理");
  // The target's primary key stays set, yet the message names d.
  t.Desired.columns[0].pgProtectedStorage = "";
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)),
            "拟写入的目标字段 d 的密态列缺少裸列及无密钥绑定证明，请重新采集或手工处理");
  // Column s still carries "bare", but with C012 as the source version that mark no longer counts
  // as proof.
  c.SourceVersion = "KingbaseES V008R030C012";
  EXPECT_EQ(issue(checkPGProtectedPlan(t, c)), "来源字段 s 的密态列缺少裸列及无密钥绑定证明，请重新采集或手工处理");
}

TEST(UsesPGProtectedStorage, IgnoresTheSource) {
  PlanTable t;
  t.Source.columns = {protectedColumn("s")};
  EXPECT_FALSE(t.UsesPGProtectedStorage());
  // Desired stays empty, so the target column alone turns the answer to true.
  t.Target = domain::DbTable{};
  t.Target->columns = {protectedColumn("t")};
  EXPECT_TRUE(t.UsesPGProtectedStorage());
}

TEST(CheckOpenGaussSparsePlan, OnlyBetweenVerifiedOpenGaussServers) {
  Column vector;
  vector.name = "v";
  vector.type = "pg_catalog.sparsevec(100)";
  PlanTable t;
  PlanConfig c;
  c.SourceEngine = c.TargetEngine = domain::Engine::openGauss;
  c.SourceMode = c.TargetMode = "A";
  c.SourceVersion = c.TargetVersion = kSparseBuild;
  EXPECT_EQ(issue(checkOpenGaussSparsePlan(t, c)), "");
  t.Target = domain::DbTable{};
  t.Target->columns = {vector};
  EXPECT_TRUE(t.UsesOpenGaussSparseStorage());
  EXPECT_EQ(issue(checkOpenGaussSparsePlan(t, c)), "");
  // The mode match is case-sensitive: "A" passed just above, "a" fails.
  c.TargetMode = "a";
  EXPECT_EQ(issue(checkOpenGaussSparsePlan(t, c)),
            "来源和目标需要使用已验证的 openGauss Lite 7.0.0-RC1 A 模式，请重新采集或手工处理稀疏向量");
  // TargetMode is still "a", so this message shows that differing engines are reported before the
  // mode.
  c.SourceEngine = domain::Engine::kingbaseES;
  EXPECT_EQ(issue(checkOpenGaussSparsePlan(t, c)), "openGauss 原生稀疏向量仅支持同库同步");
}

}  // namespace
}  // namespace velk::planning
