// Any text through the JSON reader; what it accepts must encode to a text
// that reads back to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The limits every reader of requests and files uses.
  const velk::json::ReadOptions options;
  auto value = velk::json::parse(text, options);
  if (!value) return 0;
  const std::string once = velk::json::encode(*value);
  auto again = velk::json::parse(once, options);
  if (!again || velk::json::encode(*again) != once) std::abort();
  (void)value->toInt64();
  (void)value->toDouble();
  return 0;
}
