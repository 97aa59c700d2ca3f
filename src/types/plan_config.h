// The plan settings, passed by value through the planner, the type mapping
// and the value codec. The type model reads only the engine, mode and
// version texts; the rest belongs to the planner.
//
// Its JSON form (in plan files) keeps the untagged field names as keys for
// most members; the source texts are never written or read, since whoever
// loads a plan sets them again from the plan's snapshot.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/records.h"

namespace velk::types {

struct PlanConfig {
  std::string Kind;  // "structure" or "data"
  // Taken from the source snapshot; never part of the plan's JSON form.
  std::string SourceEngine;
  std::string SourceMode;
  std::string SourceVersion;
  std::string TargetEngine;
  std::string TargetMode;  // as the target server reports it
  std::string TargetVersion;
  std::string TargetSchema;  // on OceanBase the database
  std::optional<domain::RuleSet> Rule;
  std::optional<domain::RuleSet> BuiltIn;
  std::optional<std::map<std::string, std::string>> WriteModes;
  std::optional<std::map<std::string, bool>> ReferencedTargetTables;
  // Reference wire text to the target's object identifier.
  std::map<std::string, std::string> PGReferenceOIDs;
  std::map<std::string, bool> PreserveLocalFields;
  std::map<std::string, bool> AllowPreservingFields;
  std::map<std::string, std::vector<std::string>> StructureColumns;
};
BOOST_DESCRIBE_STRUCT(PlanConfig, (),
                      (Kind, TargetEngine, TargetMode, TargetVersion, TargetSchema, Rule, BuiltIn, WriteModes,
                       ReferencedTargetTables, PGReferenceOIDs, PreserveLocalFields, AllowPreservingFields,
                       StructureColumns))

// openGauss in A compatibility: mode "A", "ORA" or "ORACLE" after trimming,
// in any letter case. Such a target stores an empty string as NULL.
bool openGaussACompatibility(const PlanConfig& config);

// KingbaseES in MySQL mode: mode "mysql" after trimming, in any letter case.
bool kingbaseMySQLMode(const PlanConfig& config);

}  // namespace velk::types

template <>
struct velk::json::RecordRules<velk::types::PlanConfig> {
  static constexpr MemberRule rules[] = {
      {"TargetVersion", Omit::whenEmpty},
      {"PGReferenceOIDs", Omit::whenEmpty, "pgReferenceOids"},
      {"PreserveLocalFields", Omit::whenEmpty, lowerFirstLetter},
      {"AllowPreservingFields", Omit::whenEmpty, lowerFirstLetter},
      {"StructureColumns", Omit::whenEmpty, lowerFirstLetter},
  };
};
