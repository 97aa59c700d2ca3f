// The built-in default mapping and its reasons, from one case table; the
// per-engine decimal limits.
#include <gtest/gtest.h>

#include "rules/default_mapping.h"
#include "rules/rule_trial_result.h"
#include "support/case_table.h"
#include "types/field_kinds.h"
#include "types/type_parts.h"

namespace velk::rules {
namespace {

using velk::testing::CaseLine;

// Each table line yields up to three independent checks: the mapped type, the basis noted in the
// trial, and the reason given when no default exists.
TEST(DefaultMapping, FollowsTheDecisionTable) {
  for (const CaseLine& c : velk::testing::readCaseTable("rules/default_mapping.jsonl")) {
    SCOPED_TRACE(c.where());
    types::TargetSettings config;
    config.TargetEngine = domain::engineFromName(c.text("to"));
    config.TargetMode = c.text("toMode");
    RuleTrialResult trial;
    auto mapped = defaultMapping(c.text("type"), domain::engineFromName(c.text("from")), &trial, config);
    // A null want means the mapping must be refused. The streamed *mapped is evaluated only when
    // the expectation fails, so an empty optional is not dereferenced.
    if (c.isNull("want")) {
      EXPECT_FALSE(mapped) << *mapped;
    } else {
      // Fatal because the next line dereferences the optional; a failure here ends the whole test,
      // so later table lines do not run.
      ASSERT_TRUE(mapped);
      EXPECT_EQ(*mapped, c.text("want"));
    }
    if (c.has("basis")) {
      EXPECT_EQ(trial.Basis, c.text("basis"));
    }
    if (c.has("reason")) {
      types::TargetSettings source;
      source.TargetEngine = domain::engineFromName(c.text("from"));
      EXPECT_EQ(missingDefaultMapping(config.TargetEngine, types::classifyTarget(c.text("type"), source)),
                c.text("reason"));
    }
  }
}

// An empty want means no issue. The scale limit is the smaller of the engine's own limit and the
// declared precision: on OceanBase (40,31) is held to 30, but (10,12) to 10.
TEST(DefaultMapping, DecimalLimitsPerEngine) {
  struct Row {
    const char* type;
    const char* engine;
    const char* want;
  } rows[] = {
      {"NUMERIC(66,2)", "OceanBase", "精度需为 1 至 65"},
      {"NUMERIC(40,31)", "OceanBase", "小数位需为 0 至 30"},
      {"NUMERIC(10,12)", "OceanBase", "小数位需为 0 至 10"},
      {"NUMERIC(10,12)", "KingbaseES", ""},
      {"NUMERIC(10,12)", "openGauss", "小数位需为 0 至 10"},
      {"NUMERIC(0)", "openGauss", "精度需为 1 至 1000"},
      {"NUMERIC(1000,1000)", "KingbaseES", ""},
      {"NUMERIC(1001)", "KingbaseES", "精度需为 1 至 1000"},
      {"DECIMAL(65,30)", "OceanBase", ""},
      {"NUMERIC", "OceanBase", ""},
      {"VARCHAR(70)", "OceanBase", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(decimalTargetLimitIssue(types::parseType(r.type), domain::engineFromName(r.engine)), r.want)
        << r.type << " " << r.engine;
}

}  // namespace
}  // namespace velk::rules
