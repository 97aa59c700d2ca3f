/*
 * Quotes a name for an engine and doubles inner quotes: a"b becomes "a""b" on openGauss and
 * KingbaseES.
 */
#include "domain/engine.h"

namespace velk::domain {

std::string quoteIdentifier(Engine engine, std::string_view name) {
  const char quote = engine == Engine::oceanBase ? '`' : '"';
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

}  // namespace velk::domain
