// The compiled-in rule coverage evidence: every source type of each engine
// with its verdict towards each other engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/engine.h"

namespace velk::rules {

// The records nest three deep: ruleCoverageData holds a version and the source types, each source
// type holds its list of targets, and each target holds one verdict for one engine.
// ruleCoverageEvidence() returns the document as raw text, not as these records, so a caller has
// to decode it first.
struct ruleCoverageTargetEvidence {
  domain::Engine engine = domain::Engine::other;
  std::string status;
  std::string targetType;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(ruleCoverageTargetEvidence, (), (engine, status, targetType, reason))

struct ruleCoverageSourceEvidence {
  domain::Engine sourceEngine = domain::Engine::other;
  std::string sourceType;
  std::string sourceStatus;
  std::string catalogSchema;
  std::string catalogName;
  std::string sourceReason;
  std::vector<ruleCoverageTargetEvidence> targets;
};
// Members are listed by hand; one added to the struct but not here stays invisible to reflection.
BOOST_DESCRIBE_STRUCT(ruleCoverageSourceEvidence, (),
                      (sourceEngine, sourceType, sourceStatus, catalogSchema, catalogName, sourceReason, targets))

struct ruleCoverageData {
  std::string evidenceVersion;
  std::vector<ruleCoverageSourceEvidence> entries;
};
BOOST_DESCRIBE_STRUCT(ruleCoverageData, (), (evidenceVersion, entries))

// The compiled-in evidence document.
std::string_view ruleCoverageEvidence();

}  // namespace velk::rules

template <>
struct velk::json::RecordRules<velk::rules::ruleCoverageSourceEvidence> {
  // Only the optional texts have a rule; type, status and engine are not listed.
  static constexpr MemberRule rules[] = {
      {"catalogSchema", Omit::whenEmpty},
      {"catalogName", Omit::whenEmpty},
      {"sourceReason", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::rules::ruleCoverageTargetEvidence> {
  static constexpr MemberRule rules[] = {
      {"targetType", Omit::whenEmpty},
      {"reason", Omit::whenEmpty},
  };
};
