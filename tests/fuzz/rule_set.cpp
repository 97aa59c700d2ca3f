// A rule set as a client sends and the workspace keeps it, through the
// decoder and the matching that trials and plans use; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/record.h"
#include "domain/records.h"
#include "rules/rule_trial.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = velk::json::decodeRecord<velk::domain::RuleSet>(text);
  if (!set) return 0;
  for (std::string_view declaration : {"VARCHAR(20)", "decimal(38,10) unsigned", "timestamp(6) with time zone", "int",
                                       "enum('a','b')", "character varying"}) {
    (void)velk::rules::TrialRuleType(declaration, *set);
  }
  return 0;
}
