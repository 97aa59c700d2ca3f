// The compiled-in rule coverage evidence: every source type of each engine
// with its verdict towards each other engine. A verdict is "verified" only
// where a test of this system showed the target accepting the declaration
// and the value reading back unchanged; none has so far, so every declared
// type stands "pending" until such a test is added.
//
// The document is rule_coverage_evidence.json, made into a string literal at
// build time (cmake/rule_coverage.cmake).
#include "rules/rule_coverage_evidence.h"

namespace velk::rules {

std::string_view ruleCoverageEvidence() {
  static constexpr std::string_view evidence =
#include "rules/rule_coverage_evidence.inc"
      ;
  return evidence;
}

}  // namespace velk::rules
