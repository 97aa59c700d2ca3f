// The plan settings. The type model and the value codec read only the
// engine, mode and version texts; the planner owns the rest of the record.
#pragma once

#include <string>
#include <string_view>

namespace velk::types {

struct PlanConfig {
  std::string TargetEngine;
  std::string TargetMode;  // as the target server reports it
  std::string TargetVersion;
  // Taken from the source snapshot; never part of the plan's JSON form.
  std::string SourceEngine;
  std::string SourceMode;
  std::string SourceVersion;
};

// openGauss in A compatibility: mode "A", "ORA" or "ORACLE" after trimming,
// in any letter case.
bool openGaussACompatibility(const PlanConfig& config);

// KingbaseES in MySQL mode: mode "mysql" after trimming, in any letter case.
bool kingbaseMySQLMode(const PlanConfig& config);

}  // namespace velk::types
