// A plan file's text through the reader the apply and verify tasks load
// plans with: what it accepts must encode to a text that reads back to the
// same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/record.h"
#include "sync/plan_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plan = velk::json::decodeRecord<velk::sync::savedPlan>(text);
  if (!plan) return 0;
  const std::string once = velk::json::encodeRecord(*plan);
  auto again = velk::json::decodeRecord<velk::sync::savedPlan>(once);
  if (!again || velk::json::encodeRecord(*again) != once) std::abort();
  return 0;
}
