// The plan settings, passed by value through the planner: what the type
// mapping and the value codec read (rules::RuleSettings, and
// types::TargetSettings within it) and what only the planner reads.
//
// Its JSON form (in plan files) keeps the untagged field names as keys for
// most members; the source texts are never written or read, since whoever
// loads a plan sets them again from the plan's snapshot.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/record.h"
#include "domain/records.h"
#include "domain/sync_kind.h"
#include "rules/rule_settings.h"
#include "types/target_settings.h"

namespace velk::planning {

struct PlanConfig : rules::RuleSettings {
  Decoded<domain::SyncKind> Kind;  // structure or data; any other is refused
  // Taken from the source snapshot; never part of the plan's JSON form.
  domain::Engine SourceEngine = domain::Engine::other;
  std::string SourceMode;
  std::optional<domain::RuleSet> BuiltIn;
  std::optional<std::map<std::string, Decoded<domain::WriteMode>>> WriteModes;
  std::optional<std::map<std::string, bool>> ReferencedTargetTables;
  // Reference wire text to the target's object identifier.
  std::map<std::string, std::string> PGReferenceOIDs;
  std::map<std::string, bool> PreserveLocalFields;
  std::map<std::string, bool> AllowPreservingFields;
  std::map<std::string, std::vector<std::string>> StructureColumns;
};
// The bases are not described: the members they hold are listed here, in
// the order of the JSON form.
BOOST_DESCRIBE_STRUCT(PlanConfig, (),
                      (Kind, TargetEngine, TargetMode, TargetVersion, TargetSchema, Rule, BuiltIn, WriteModes,
                       ReferencedTargetTables, PGReferenceOIDs, PreserveLocalFields, AllowPreservingFields,
                       StructureColumns))

using types::kingbaseMySQLMode;
using types::openGaussACompatibility;

}  // namespace velk::planning

template <>
struct velk::json::RecordRules<velk::planning::PlanConfig> {
  static constexpr MemberRule rules[] = {
      {"TargetVersion", Omit::whenEmpty},
      {"PGReferenceOIDs", Omit::whenEmpty, "pgReferenceOids"},
      {"PreserveLocalFields", Omit::whenEmpty, lowerFirstLetter},
      {"AllowPreservingFields", Omit::whenEmpty, lowerFirstLetter},
      {"StructureColumns", Omit::whenEmpty, lowerFirstLetter},
  };
};
