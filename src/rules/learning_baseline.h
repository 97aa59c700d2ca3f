// Declared type pairs of two structure samples, judged for a learned user
// rule set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/engine.h"
#include "types/field_type.h"

namespace velk::rules {

// One declared pair, the unit the other records build on. LearningBaselineInput carries a list of
// pairs with the engine, mode and version of both sides. AssessLearningBaseline takes that input
// and answers in LearningTypeAssessment, which derives from the pair, so a verdict brings its two
// declared types along with it.
struct LearningTypePair {
  std::string sourceType;
  std::string targetType;
};
BOOST_DESCRIBE_STRUCT(LearningTypePair, (), (sourceType, targetType))

struct LearningBaselineInput {
  domain::Engine sourceEngine = domain::Engine::other;
  domain::Engine targetEngine = domain::Engine::other;
  std::string sourceMode;
  std::string targetMode;
  std::string sourceVersion;
  std::string targetVersion;
  std::vector<LearningTypePair> pairs;
};
BOOST_DESCRIBE_STRUCT(LearningBaselineInput, (),
                      (sourceEngine, targetEngine, sourceMode, targetMode, sourceVersion, targetVersion, pairs))

struct LearningTypeAssessment : LearningTypePair {
  bool covered = false;
  std::string defaultTarget;
  std::string sourceKey;
  std::string targetKey;
  std::string issue;
};
// The base is named in the second argument, or reflection over this record would not reach
// sourceType and targetType.
BOOST_DESCRIBE_STRUCT(LearningTypeAssessment, (LearningTypePair), (covered, defaultTarget, sourceKey, targetKey, issue))

std::vector<LearningTypeAssessment> AssessLearningBaseline(const LearningBaselineInput& input);
std::string learningCompatibilityMode(std::string_view label);
bool learningNumericRangeFits(const types::fieldType& source, const types::fieldType& target);

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::LearningTypeAssessment> {
  // The names repeat the members as strings, so renaming a member means changing it here too.
  static constexpr MemberRule rules[] = {
      {"defaultTarget", Omit::whenEmpty},
      {"issue", Omit::whenEmpty},
  };
};
