// Archive bytes through the package reader: a refusal or a snapshot, never
// a crash. A snapshot it gives must write as a package that reads back to
// the same snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/record.h"
#include "sync/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velk::sync::StringReader in(bytes);
  auto snapshot = velk::sync::ReadPackage(in, bytes.size());
  if (!snapshot) return 0;
  velk::sync::StringSink out;
  if (!velk::sync::WritePackage(out, *snapshot)) std::abort();
  velk::sync::StringReader again(out.bytes_);
  auto back = velk::sync::ReadPackage(again, out.bytes_.size());
  if (!back || velk::json::encodeRecord(*back) != velk::json::encodeRecord(*snapshot)) std::abort();
  return 0;
}
