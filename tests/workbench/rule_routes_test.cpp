// The rule routes through the front door: trial, save and delete with their
// refusals, coverage, examples and the learning baseline.
#include <filesystem>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "rules/builtin_rule_sets.h"
#include "rules/rule_examples.h"

namespace velk::workbench {
namespace {

using testing::Answer;
using testing::call;
using testing::problemJSON;
using velk::testing::TempDir;

// A set that passes every save check, so a test can change one thing and know what caused the
// answer. Calls with the same arguments give equal sets, which the tests use as the client's
// previous copy.
domain::RuleSet userSet(std::string id = "mine", std::string name = "A") {
  domain::RuleSet set;
  set.id = std::move(id);
  set.name = std::move(name);
  set.sourceEngine = domain::Engine::oceanBase;
  set.targetEngine = domain::Engine::kingbaseES;
  set.mode = "MySQL → mysql";
  domain::RuleMapping m;
  m.id = "m1";
  m.sourceType = "VARCHAR";
  m.targetType = "TEXT";
  m.parameters = "fixed";
  set.mappings.push_back(m);
  return set;
}

std::string saveBody(const domain::RuleSet& set, const domain::RuleSet* previous = nullptr) {
  std::string out = json::encodeRecord(set);
  if (previous != nullptr) {
    // Drops the closing brace to add one more member: {...} becomes {...,"previousRule":{...}}.
    // This needs the encoded record to end in its brace, with no newline after it.
    out.pop_back();
    out += ",\"previousRule\":" + json::encodeRecord(*previous) + "}";
  }
  return out;
}

// The rule member is the client's copy of the set, which the server compares with its own. Without
// a pointer the member is left out and no copy is sent.
std::string trialBody(std::string_view ruleId, bool builtIn, std::string_view sourceType,
                      const domain::RuleSet* rule = nullptr) {
  std::string out = "{\"ruleId\":";
  json::appendString(out, ruleId);
  out += builtIn ? ",\"builtIn\":true" : ",\"builtIn\":false";
  out += ",\"sourceType\":";
  json::appendString(out, sourceType);
  if (rule != nullptr) out += ",\"rule\":" + json::encodeRecord(*rule);
  return out + "}";
}

// Each test starts a server on an empty data folder, so only the built-in sets exist until a test
// saves one.
class RuleRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::startServer(dir_ / "data");
    ASSERT_TRUE(server_);
  }
  Answer save(const domain::RuleSet& set, const domain::RuleSet* previous = nullptr) {
    return call(*server_, "POST", "rules", saveBody(set, previous));
  }
  // Reads the rules from the running server's store and returns a copy, so a test sees what the
  // server holds now and not what an answer claimed.
  std::map<std::string, domain::RuleSet> stored() { return server_->workspaceStore().workspaceOf("local").rules; }

  TempDir dir_;
  std::unique_ptr<Server> server_;
};

// The whole success body, newline included, since answers are compared as exact text.
const std::string saved = "{\"saved\":true}\n";

TEST_F(RuleRoutes, SaveRefusals) {
  const std::string incomplete = problemJSON("INVALID_RULE", "规则集配置不完整。");
  std::vector<std::pair<std::string, std::string>> cases;  // what, request body
  // Each case starts from a fresh valid set and changes one thing, so a refusal can be traced to
  // that change.
  auto with = [&](std::string what, auto change) {
    domain::RuleSet set = userSet();
    change(set);
    cases.emplace_back(std::move(what), saveBody(set));
  };
  // An engine text the record cannot hold, put into the body of userSet.
  auto withText = [&](std::string what, std::string_view member, std::string_view engine) {
    std::string body = saveBody(userSet());
    const std::string key = "\"" + std::string(member) + "\":";
    // Points just past the colon. The value up to the next comma is replaced, so the member must
    // not be the last in its object and its old value must not contain a comma.
    const std::size_t at = body.find(key) + key.size();
    body.replace(at, body.find(',', at) - at, "\"" + std::string(engine) + "\"");
    cases.emplace_back(std::move(what), std::move(body));
  };
  with("empty id", [](domain::RuleSet& s) { s.id.clear(); });
  with("built-in id", [](domain::RuleSet& s) { s.id = "built-in-OceanBase-KingbaseES"; });
  // The whole prefix is reserved, even for an id that no built-in set has.
  with("any built-in- id", [](domain::RuleSet& s) { s.id = "built-in-x"; });
  with("slash in id", [](domain::RuleSet& s) { s.id = "a/b"; });
  with("built-in flag", [](domain::RuleSet& s) { s.builtIn = true; });
  with("blank name", [](domain::RuleSet& s) { s.name = " \t"; });
  withText("unknown source", "sourceEngine", "MySQL");
  with("same engines", [](domain::RuleSet& s) { s.targetEngine = domain::Engine::oceanBase; });
  withText("unknown target", "targetEngine", "oceanbase");
  with("no mappings", [](domain::RuleSet& s) { s.mappings.clear(); });
  for (const auto& [what, body] : cases) {
    const Answer a = call(*server_, "POST", "rules", body);
    EXPECT_EQ(a.status, 400) << what;
    EXPECT_EQ(a.body, incomplete) << what;
  }
  domain::RuleSet limited = userSet();
  // Four equal mappings, of which the third is tied to a column and the fourth to a table. The
  // message counts from 1 and names the first offender, mapping 3.
  limited.mappings.resize(4, limited.mappings[0]);
  limited.mappings[2].column = "c";
  limited.mappings[3].table = "t";
  const Answer a = save(limited);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body,
            problemJSON("INVALID_RULE", "第 3 条映射限定了表或字段。请删除该映射，或按源类型和适用条件重新配置。"));
  // A body that is not complete JSON is refused with 400 as well.
  EXPECT_EQ(call(*server_, "POST", "rules", "{").status, 400);
  // None of the refused requests left a set behind.
  EXPECT_TRUE(stored().empty());
}

TEST_F(RuleRoutes, SaveIsOptimisticAndNamesAreUniquePerDirection) {
  domain::RuleSet set = userSet();
  // This policy is sent but not stored, so the stored set equals first, which has none. That is
  // why first can serve as the previous copy further down.
  set.commonTypePolicies.push_back({"BIGINT", {"BIGINT"}, "n"});
  const domain::RuleSet first = userSet();
  const std::string stale = problemJSON("RULE_STALE", "规则集已更新或删除，请重新打开。");
  // No set with this id exists yet, so a previous copy means that the client's set has been
  // deleted meanwhile.
  EXPECT_EQ(save(set, &first).body, stale) << "a new set with a previous copy";
  EXPECT_EQ(save(set).body, saved);
  EXPECT_TRUE(stored().at("mine").commonTypePolicies.empty()) << "policies are dropped";
  // Without a previous copy the request reads as a new set, and it must not overwrite the one that
  // is there.
  EXPECT_EQ(save(set).body, stale) << "an existing set without a previous copy";
  domain::RuleSet old = first;
  old.description = "other";
  EXPECT_EQ(save(set, &old).body, stale) << "a previous copy that differs";
  domain::RuleSet changed = first;
  changed.description = "changed";
  EXPECT_EQ(save(changed, &first).body, saved);
  EXPECT_EQ(stored().at("mine").description, "changed");
  // The store now holds the changed description, so first no longer matches and the later save
  // cannot undo the earlier one.
  EXPECT_EQ(save(changed, &first).body, stale) << "the second of two saves from one copy";

  EXPECT_EQ(save(userSet("two", "A")).body, problemJSON("RULE_EXISTS", "该方向已有同名规则集。"));
  EXPECT_EQ(save(userSet("two", "A ")).body, saved) << "names are compared as they are";
  domain::RuleSet back = userSet("three", "A");
  // With source and target swapped the set belongs to another direction, where the name A is still
  // free.
  std::swap(back.sourceEngine, back.targetEngine);
  EXPECT_EQ(save(back).body, saved) << "the opposite direction";
  // The sets mine, two and three; the refused saves added nothing.
  EXPECT_EQ(stored().size(), 3U);
}

TEST_F(RuleRoutes, DeleteAndRouteMisses) {
  ASSERT_EQ(save(userSet()).body, saved);
  const std::string missing = problemJSON("RULE_MISSING", "规则集已删除或不可用。");
  // Built-in sets are not among the stored ones, so deleting one is answered as a missing set.
  EXPECT_EQ(call(*server_, "DELETE", "rules/built-in-OceanBase-KingbaseES").body, missing);
  // For DELETE the word trial is an ordinary id; it names the trial route only for POST.
  EXPECT_EQ(call(*server_, "DELETE", "rules/trial").body, missing) << "a set with the id trial";
  EXPECT_EQ(call(*server_, "DELETE", "rules/mine").body, saved);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(call(*server_, "DELETE", "rules/mine").body, missing);
  const std::string notFound = problemJSON("NOT_FOUND", "找不到此规则接口。");
  // A wrong method on a known path gets the same 404 as an unknown path.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{{"GET", "rules"},
                                                                              {"PUT", "rules/mine"},
                                                                              {"GET", "rules/mine"},
                                                                              {"GET", "rules/a/b/c"},
                                                                              {"GET", "rules/trial"},
                                                                              {"POST", "rules/x"}}) {
    const Answer a = call(*server_, method, path);
    EXPECT_EQ(a.status, 404) << method << " " << path;
    EXPECT_EQ(a.body, notFound) << method << " " << path;
  }
}

TEST_F(RuleRoutes, AFailedWriteChangesNothing) {
  ASSERT_EQ(save(userSet()).body, saved);
  const std::filesystem::path file = std::filesystem::path(dir_ / "data") / "workspace.json";
  // The server keeps running with the saved set in memory; only its file on disk is taken away.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocked");  // no file can replace it
  const std::string failed = problemJSON("STORE_FAILED", "保存工作区失败。");
  const domain::RuleSet before = userSet();
  domain::RuleSet changed = before;
  changed.description = "changed";
  // The previous copy is right and the request passes the other checks, so the write is what
  // fails.
  EXPECT_EQ(save(changed, &before).body, failed);
  // Memory must match what was last written: a failed save leaves the old description, a failed
  // new set does not appear, and a failed delete keeps the set.
  EXPECT_EQ(stored().at("mine").description, "");
  EXPECT_EQ(save(userSet("two", "B")).body, failed);
  EXPECT_FALSE(stored().contains("two"));
  EXPECT_EQ(call(*server_, "DELETE", "rules/mine").body, failed);
  EXPECT_TRUE(stored().contains("mine"));
}

TEST_F(RuleRoutes, Trial) {
  const std::vector<domain::RuleSet> builtIns = rules::BuiltInRuleSets();
  const std::string invalid = problemJSON("INVALID_RULE_TRIAL", "请选择规则集并填写源类型声明。");
  const std::string changed = problemJSON("RULE_CHANGED", "规则集已变化或不可用，请重新打开后试算。");
  // A blank rule id or source type counts as not filled in.
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody("  ", true, "INT")).body, invalid);
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody(builtIns[0].id, true, " ")).body, invalid);
  // The declaration may be 256 characters long. The next call shows that 256 is accepted even
  // though the text is no real type, since a trial without a match is still a valid answer.
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody(builtIns[0].id, true, std::string(257, 'A'))).body,
            invalid);
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody(builtIns[0].id, true, std::string(256, 'A'))).status, 200);
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody("nothing", false, "INT")).body, changed);
  // The builtIn flag chooses where the id is looked up, so a built-in id sent as a user set is not
  // found.
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody(builtIns[0].id, false, "INT")).body, changed)
      << "built-in ids are not user sets";

  // Each built-in set's own copy, as the workspace view gives it, is accepted.
  for (const domain::RuleSet& set : builtIns) {
    // The server compares the copy with its own set, so the encoded record must come back equal
    // after the round trip.
    const Answer a = call(*server_, "POST", "rules/trial", trialBody(set.id, true, "BIGINT", &set));
    EXPECT_EQ(a.status, 200) << set.id;
    EXPECT_TRUE(a.json.find("available")->asBool()) << set.id << a.body;
  }
  domain::RuleSet edited = builtIns[0];
  // One mapping less makes the copy differ from the server's set, as if it came from an outdated
  // page.
  edited.mappings.pop_back();
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody(edited.id, true, "INT", &edited)).body, changed);

  // The blanks around the type are trimmed, as the answer's sourceType shows.
  const Answer bigint = call(*server_, "POST", "rules/trial", trialBody(builtIns[0].id, true, " BIGINT "));
  EXPECT_EQ(bigint.text("sourceType"), "BIGINT");
  EXPECT_EQ(bigint.text("match"), "general") << "the sample mapping agrees with the default";
  EXPECT_EQ(bigint.json.find("mapping")->find("id")->asString(), "built-in-OceanBase-KingbaseES-4");

  domain::RuleSet set = userSet();
  set.mappings[0].sourceType = "DECIMAL";
  set.mappings[0].targetType = "NUMERIC";
  // inherit carries the source's length or precision over to the target, so DECIMAL(10,2) becomes
  // NUMERIC(10,2).
  set.mappings[0].parameters = "inherit";
  ASSERT_EQ(save(set).body, saved);
  const Answer decimal = call(*server_, "POST", "rules/trial", trialBody("mine", false, "DECIMAL(10,2)", &set));
  EXPECT_EQ(decimal.status, 200);
  EXPECT_EQ(decimal.text("match"), "general") << decimal.body;
  EXPECT_EQ(decimal.text("targetType"), "NUMERIC(10,2)");
  // Precision 10 with scale 2 leaves 10 - 2 = 8 integer digits.
  EXPECT_NE(decimal.body.find("\"sourceShape\":{\"integerDigits\":8,\"fractionalDigits\":2}"), std::string::npos);
  domain::RuleSet old = set;
  // A changed name is enough to make the copy count as outdated, even with the same mappings.
  old.name = "old";
  EXPECT_EQ(call(*server_, "POST", "rules/trial", trialBody("mine", false, "INT", &old)).body, changed);
}

TEST_F(RuleRoutes, CoverageAndExamples) {
  const Answer report = call(*server_, "GET", "rules/built-in-OceanBase-KingbaseES/coverage");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.text("evidenceVersion"), "R16");
  EXPECT_TRUE(report.json.find("recommendations")->isArray());
  EXPECT_FALSE(report.json.find("commonTypes")->items().empty());
  ASSERT_EQ(save(userSet()).body, saved);
  // The set exists but has no coverage report, since those belong to built-in sets. The problem
  // code therefore differs from that of a missing set.
  EXPECT_EQ(call(*server_, "GET", "rules/mine/coverage").body,
            problemJSON("RULE_COVERAGE_MISSING", "找不到该内置规则的类型清册。"));

  const Answer builtIn = call(*server_, "GET", "rules/built-in-OceanBase-KingbaseES/examples");
  ASSERT_EQ(builtIn.status, 200);
  // Refers into the answer's parsed JSON, so builtIn must stay alive while groups is used.
  const auto& groups = builtIn.json.find("groups")->items();
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].find("sourceType")->asString(), "TINYINT");
  EXPECT_NE(builtIn.body.find("\"sourceType\":\"DECIMAL(18,4)\""), std::string::npos) << "the sample, narrowed";
  EXPECT_EQ(builtIn.body.find("\"sourceType\":\"DECIMAL(26,8)\""), std::string::npos);

  const Answer mine = call(*server_, "GET", "rules/mine/examples");
  EXPECT_EQ(mine.status, 200);
  // Examples work for user sets too, so here an unknown id is reported as a missing set.
  EXPECT_EQ(call(*server_, "GET", "rules/gone/examples").body, problemJSON("RULE_MISSING", "规则集已删除或不可用。"));
}

TEST_F(RuleRoutes, ExampleProbesOfLengthConditions) {
  domain::RuleMapping m;
  m.sourceType = "VARCHAR";
  m.condition = "长度<=10";
  // The probes sit on both sides of the limit: 10 still meets the condition and 11 no longer does.
  EXPECT_EQ(rules::ruleExampleProbes(true, m), (std::vector<std::string>{"VARCHAR(10)", "VARCHAR(11)"}));
  m.condition = "长度>=0";
  // Just below the limit would be a length of -1, which no type can have, so only the limit itself
  // is left.
  EXPECT_EQ(rules::ruleExampleProbes(true, m), (std::vector<std::string>{"VARCHAR(0)"}));
  EXPECT_TRUE(rules::ruleExampleProbes(false, m).empty()) << "built-in sets have no probes";
  // This condition concerns an attribute and not a length, so the probes are the type without it
  // and with it.
  m.condition = "unsigned";
  m.sourceType = "INT";
  EXPECT_EQ(rules::ruleExampleProbes(true, m), (std::vector<std::string>{"INT", "INT UNSIGNED"}));
}

// The engines and the mode are put in without escaping and must be free of quotes and backslashes;
// the type declarations are escaped and may hold any text.
std::string learningBody(std::string_view from, std::string_view to, std::string_view fromMode,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "{\"sourceEngine\":\"" + std::string(from) + "\",\"targetEngine\":\"" + std::string(to) +
                    "\",\"sourceMode\":\"" + std::string(fromMode) + "\",\"pairs\":[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"sourceType\":";
    json::appendString(out, pairs[i].first);
    out += ",\"targetType\":";
    json::appendString(out, pairs[i].second);
    out += "}";
  }
  return out + "]}";
}

TEST_F(RuleRoutes, LearningBaseline) {
  const std::string badBatch =
      problemJSON("INVALID_LEARNING_BASELINE", "请选择两个不同数据库类型，或减少本批需比较的类型数量。");
  // An empty batch is valid and gives an empty list.
  EXPECT_EQ(call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "KingbaseES", "", {})).body,
            "{\"assessments\":[]}\n");
  // Equal engines, an engine the server does not know and too many pairs all share one message.
  EXPECT_EQ(call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "OceanBase", "", {})).body,
            badBatch);
  EXPECT_EQ(call(*server_, "POST", "rules/learning-baseline", learningBody("MySQL", "OceanBase", "", {})).body,
            badBatch);
  // 2049 pairs are one too many, while 2048 of the same pair pass below, so the count alone
  // decides.
  const std::vector<std::pair<std::string, std::string>> many(2049, {"INT", "INTEGER"});
  EXPECT_EQ(call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "openGauss", "", many)).body,
            badBatch);
  const std::vector<std::pair<std::string, std::string>> limit(2048, {"INT", "INTEGER"});
  EXPECT_EQ(call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "openGauss", "", limit)).status,
            200);
  // A blank type has its own message under the same code, so the batch limits are not blamed for
  // it.
  EXPECT_EQ(
      call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "openGauss", "", {{"INT", " "}}))
          .body,
      problemJSON("INVALID_LEARNING_BASELINE", "来源和目标类型声明不能为空。"));

  // One pair for each outcome, with the answers in the same order: covered, not covered but
  // harmless, and two different refusals.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"BIGINT", "BIGINT"}, {"INT", "BIGINT"}, {"DECIMAL(10,2)", "INTEGER"}, {"INT", "SMALLINT"}};
  const Answer a =
      call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "KingbaseES", "MySQL 兼容", pairs));
  ASSERT_EQ(a.status, 200);
  const Answer plain =
      call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "KingbaseES", "MySQL", pairs));
  const Answer empty =
      call(*server_, "POST", "rules/learning-baseline", learningBody("OceanBase", "KingbaseES", "", pairs));
  // MySQL with an added word, MySQL alone and an empty mode all lead to the same baseline.
  EXPECT_EQ(a.body, plain.body);
  EXPECT_EQ(a.body, empty.body);
  const auto& items = a.json.find("assessments")->items();
  ASSERT_EQ(items.size(), 4U);
  EXPECT_TRUE(items[0].find("covered")->asBool()) << a.body;
  EXPECT_EQ(items[0].find("issue"), nullptr);
  // BIGINT holds every INT value, so the pair is not part of the baseline but raises no issue
  // either.
  EXPECT_FALSE(items[1].find("covered")->asBool());
  EXPECT_EQ(items[1].find("issue"), nullptr) << "a fixed mapping widens safely";
  // INTEGER has no place for the two fractional digits of DECIMAL(10,2).
  EXPECT_EQ(items[2].find("issue")->asString(), "样本目标类型无法保留源字段的完整数值范围。") << a.body;
  EXPECT_EQ(items[3].find("issue")->asString(), "样本字段 的 SMALLINT 会缩小来源字段的范围")
      << "the conversion's own refusal";
}

}  // namespace
}  // namespace velk::workbench
