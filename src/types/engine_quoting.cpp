/*
 * Wraps an identifier in the engine's quote character and doubles that character inside, so that
 * a"b becomes "a""b" outside OceanBase.
 */
#include "types/engine_quoting.h"

namespace velk::types {

std::string quoteIdentifier(std::string_view name, std::string_view engine) {
  const char quote = engine == "OceanBase" ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(quote);
  for (char c : name) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace velk::types
