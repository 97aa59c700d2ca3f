// What the type mapping reads of the plan settings: the target server, the
// target schema that names are qualified with, and the user's rule set.
#pragma once

#include <optional>
#include <string>

#include "domain/records.h"
#include "types/target_settings.h"

namespace velk::rules {

struct RuleSettings : types::TargetSettings {
  // Taken from the source snapshot, as the source engine and mode are.
  std::string SourceVersion;
  std::string TargetSchema;  // on OceanBase the database
  std::optional<domain::RuleSet> Rule;
};

}  // namespace velk::rules
