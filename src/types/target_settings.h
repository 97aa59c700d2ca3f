// What the type model and the value codec read of the plan settings: the
// engine, mode and version of the server a type text is written for.
#pragma once

#include <string>

#include "domain/engine.h"

namespace velk::types {

struct TargetSettings {
  domain::Engine TargetEngine = domain::Engine::other;
  std::string TargetMode;  // as the target server reports it
  std::string TargetVersion;
};

// openGauss in A compatibility: mode "A", "ORA" or "ORACLE" after trimming,
// in any letter case. Such a target stores an empty string as NULL.
bool openGaussACompatibility(const TargetSettings& target);

// KingbaseES in MySQL mode: mode "mysql" after trimming, in any letter case.
bool kingbaseMySQLMode(const TargetSettings& target);

}  // namespace velk::types
