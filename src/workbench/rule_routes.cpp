// The rule routes: trial, examples, learning baseline and coverage of the
// rule knowledge, and saving and deleting the user rule sets of the
// caller's workspace. No role is checked: every caller reads the built-in
// knowledge and changes only its own workspace.
#include "workbench/rule_routes.h"

#include "base/record.h"
#include "rules/builtin_rule_sets.h"
#include "rules/coverage_reports.h"
#include "rules/learning_baseline.h"
#include "rules/rule_examples.h"
#include "rules/rule_trial.h"
#include "workbench/messages.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

struct ruleTrialRequest {
  std::string ruleId;
  bool builtIn = false;
  std::string sourceType;
  // The set as the caller knows it; when absent, the trial runs on the current set without a
  // comparison.
  std::optional<domain::RuleSet> rule;
};
BOOST_DESCRIBE_STRUCT(ruleTrialRequest, (), (ruleId, builtIn, sourceType, rule))

struct ruleSaveRequest : domain::RuleSet {
  // The stored set as the caller last saw it; absent when the caller means to create one.
  std::optional<domain::RuleSet> previousRule;
};
BOOST_DESCRIBE_STRUCT(ruleSaveRequest, (domain::RuleSet), (previousRule))

struct savedAnswer {
  bool saved = true;
};
BOOST_DESCRIBE_STRUCT(savedAnswer, (), (saved))

struct examplesAnswer {
  std::vector<rules::RuleExampleGroup> groups;
};
BOOST_DESCRIBE_STRUCT(examplesAnswer, (), (groups))

struct learningAnswer {
  std::vector<rules::LearningTypeAssessment> assessments;
};
BOOST_DESCRIBE_STRUCT(learningAnswer, (), (assessments))

constexpr std::size_t maxTrialDeclaration = 256;
constexpr std::size_t maxLearningPairs = 2048;

// Every field equal, lists element by element: the same JSON form.
bool sameRule(const domain::RuleSet& a, const domain::RuleSet& b) {
  return json::encodeRecord(a) == json::encodeRecord(b);
}

Error ruleMissing() { return Error(errRuleMissing, std::string(messages::ruleSetGone)); }

// Returns a view into the argument, so the text must outlive it; "  int " gives first 2, last 4
// and a length of 3, and blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// A built-in set by id (the stored ones not consulted), else the owner's
// own user set.
std::optional<domain::RuleSet> lookupRule(workspace::Repository& store, std::string_view owner, std::string_view id,
                                          bool builtIn) {
  if (builtIn) {
    for (domain::RuleSet& set : rules::BuiltInRuleSets()) {
      if (set.id == id) return std::move(set);
    }
    return std::nullopt;
  }
  auto [set, found] = store.rule(owner, id);
  if (!found) return std::nullopt;
  return std::move(set);
}

void serveRuleTrial(RouteCall& call, workspace::Repository& store) {
  ruleTrialRequest body;
  if (!decode(call.writer, call.request, body)) return;
  const std::string_view declaration = trimmed(body.sourceType);
  // The limit counts bytes after trimming: 256 pass, 257 do not. The identifier is only tested for
  // being blank and is looked up as sent.
  if (trimmed(body.ruleId).empty() || declaration.empty() || declaration.size() > maxTrialDeclaration) {
    return answerError(call.writer, Error(errInvalidRuleTrial, std::string(messages::trialInputRequired)));
  }
  const auto set = lookupRule(store, call.caller.owner, body.ruleId, body.builtIn);
  // A set that is gone and one that differs from the caller's copy get the same answer, since in
  // both cases the caller's view is out of date.
  if (!set || (body.rule && !sameRule(*body.rule, *set))) {
    return answerError(call.writer, Error(errRuleChanged, std::string(messages::ruleSetChangedRetry)));
  }
  respond(call.writer, 200, rules::TrialRuleType(declaration, *set));
}

void serveRuleLearningBaseline(RouteCall& call) {
  rules::LearningBaselineInput body;
  if (!decode(call.writer, call.request, body)) return;
  if (body.sourceEngine == body.targetEngine || !domain::knownEngine(body.sourceEngine) ||
      !domain::knownEngine(body.targetEngine) || body.pairs.size() > maxLearningPairs) {
    return answerError(call.writer, Error(errInvalidLearningBaseline, std::string(messages::learningPairsInvalid)));
  }
  for (const rules::LearningTypePair& pair : body.pairs) {
    if (trimmed(pair.sourceType).empty() || trimmed(pair.targetType).empty()) {
      return answerError(call.writer, Error(errInvalidLearningBaseline, std::string(messages::learningTypesRequired)));
    }
  }
  respond(call.writer, 200, learningAnswer{rules::AssessLearningBaseline(body)});
}

void serveRuleExamples(RouteCall& call, workspace::Repository& store, std::string_view id) {
  // The prefix alone picks the source: saveRule refuses identifiers that start with it, so a newly
  // saved user set cannot end up hidden behind a built-in one.
  const bool builtIn = id.size() >= 9 && id.starts_with("built-in-");
  const auto set = lookupRule(store, call.caller.owner, id, builtIn);
  if (!set) return answerError(call.writer, ruleMissing());
  auto groups = rules::RuleExamples(*set);
  if (!groups)
    return answerError(call.writer, Error(errRuleExamplesUnavailable, std::string(messages::examplesUnreadable)));
  respond(call.writer, 200, examplesAnswer{std::move(*groups)});
}

void serveCoverage(RouteCall& call, std::string_view id) {
  const rules::coverageLookup coverage = rules::BuiltInRuleCoverage(id);
  if (!coverage.error)
    return answerError(call.writer, Error(errRuleCoverageUnavailable, std::string(messages::coverageUnreadable)));
  if (!coverage.found) {
    return answerError(call.writer, Error(errRuleCoverageMissing, std::string(messages::coverageNotFound)));
  }
  respond(call.writer, 200, coverage.report);
}

Error storeFailed(Error cause) {
  return Error::wrapped(sync::errTaskStoreFailed, std::string(messages::saveWorkspaceFailed), std::move(cause));
}

// Both saveRule and deleteRule end here, after withLock has returned, so the answer is not written
// inside the locked callback.
void answerChange(RouteCall& call, const Status& outcome) {
  if (!outcome) return answerError(call.writer, outcome.error());
  respond(call.writer, 200, savedAnswer{});
}

void saveRule(RouteCall& call, workspace::Repository& store) {
  ruleSaveRequest body;
  if (!decode(call.writer, call.request, body)) return;
  domain::RuleSet set = static_cast<const domain::RuleSet&>(body);
  // An id with "/" could never be reached or deleted through the routes.
  if (set.id.empty() || set.id.starts_with("built-in-") || set.id.find('/') != std::string::npos || set.builtIn ||
      trimmed(set.name).empty() || !domain::knownEngine(set.sourceEngine) || set.targetEngine == set.sourceEngine ||
      !domain::knownEngine(set.targetEngine) || set.mappings.empty()) {
    return answerError(call.writer, Error(errInvalidRule, std::string(messages::ruleSetIncomplete)));
  }
  // Whatever policies the caller sent are dropped and do not reach the store.
  set.commonTypePolicies.clear();
  for (std::size_t i = 0; i < set.mappings.size(); ++i) {
    // Mappings of a user set may not be tied to a table or column; the message counts from 1, so
    // index 0 is reported as mapping 1.
    if (!set.mappings[i].table.empty() || !set.mappings[i].column.empty()) {
      return answerError(call.writer, Error(errInvalidRule, messages::mappingNamesTable(i + 1)));
    }
  }
  Status outcome;
  // The comparison, the name check, the change and the save share one locked call, so no other
  // locked change can come between check and write.
  store.withLock([&](workspace::Repository::Locked& locked) {
    std::map<std::string, domain::RuleSet>& stored = locked.workspace(call.caller.owner).rules;
    auto existing = stored.find(set.id);
    const bool exists = existing != stored.end();
    // Passes only for a new identifier without previousRule or a stored one with an equal
    // previousRule. A set deleted meanwhile, or one created meanwhile under the same identifier,
    // is therefore reported as stale instead of being written over.
    if (exists != body.previousRule.has_value() || (exists && !sameRule(*body.previousRule, existing->second))) {
      outcome = fail(errRuleStale, std::string(messages::ruleSetChangedReopen));
      return;
    }
    // A name must be unique only within one pair of engines; the set's own entry is skipped, so
    // saving it again under its old name works.
    for (const auto& [id, other] : stored) {
      if (id != set.id && other.name == set.name && other.sourceEngine == set.sourceEngine &&
          other.targetEngine == set.targetEngine) {
        outcome = fail(errRuleExists, std::string(messages::ruleSetNameTaken));
        return;
      }
    }
    // Holds the replaced set for the undo below; it stays empty when the set is new, which tells
    // the undo to erase instead of restore.
    std::optional<domain::RuleSet> previous;
    if (exists) previous = std::exchange(existing->second, set);
    else stored.emplace(set.id, set);
    // After a failed save the map is put back as it was, so memory does not show a change the
    // caller was told had failed.
    if (Status saved = locked.save(); !saved) {
      if (previous) stored[set.id] = std::move(*previous);
      else stored.erase(set.id);
      outcome = fail(storeFailed(saved.error()));
    }
  });
  answerChange(call, outcome);
}

void deleteRule(RouteCall& call, workspace::Repository& store, std::string_view id) {
  Status outcome;
  store.withLock([&](workspace::Repository::Locked& locked) {
    std::map<std::string, domain::RuleSet>& stored = locked.workspace(call.caller.owner).rules;
    auto existing = stored.find(std::string(id));
    if (existing == stored.end()) {
      outcome = fail(ruleMissing());
      return;
    }
    // Kept until the save succeeds; otherwise it goes back under the same key, which is free
    // because it was just erased.
    domain::RuleSet removed = std::move(existing->second);
    stored.erase(existing);
    if (Status saved = locked.save(); !saved) {
      stored.emplace(std::string(id), std::move(removed));
      outcome = fail(storeFailed(saved.error()));
    }
  });
  answerChange(call, outcome);
}

void serveRules(RouteCall& call, workspace::Repository& store) {
  const std::string_view method = call.request.method();
  // The 8 characters of "/api/v1/" are dropped, so "/api/v1/rules/x/examples" gives "rules", "x",
  // "examples", and rest holds the last two. pathSegments yields at least one segment, which
  // subspan(1) needs.
  const std::vector<std::string_view> all = pathSegments(std::string_view(call.request.path()).substr(8));
  const std::span<const std::string_view> rest = std::span(all).subspan(1);
  // A trailing slash adds an empty segment: "rules/" has a rest of size 1, so a POST there is not
  // a save.
  if (method == "POST" && rest.empty()) return saveRule(call, store);
  if (method == "DELETE" && rest.size() == 1) return deleteRule(call, store, rest[0]);
  if (method == "GET" && rest.size() == 2 && rest[1] == "examples") return serveRuleExamples(call, store, rest[0]);
  if (method == "GET" && rest.size() == 2 && rest[1] == "coverage") return serveCoverage(call, rest[0]);
  answerError(call.writer, Error(sync::errTaskNotFound, std::string(messages::ruleRouteNotFound)));
}

}  // namespace

RouteTable ruleRoutes(Server& server) {
  Server* s = &server;
  return {
      {"POST", "rules/trial", Gate::session, [s](RouteCall& call) { serveRuleTrial(call, s->workspaceStore()); }},
      {"POST", "rules/learning-baseline", Gate::session, [](RouteCall& call) { serveRuleLearningBaseline(call); }},
      {"*", "rules/**", Gate::session, [s](RouteCall& call) { serveRules(call, s->workspaceStore()); }},
  };
}

}  // namespace velk::workbench
