#include "domain/engine.h"

namespace velk::domain {

std::string_view engineName(Engine engine) {
  switch (engine) {
    case Engine::oceanBase: return "OceanBase";
    case Engine::openGauss: return "openGauss";
    case Engine::kingbaseES: return "KingbaseES";
    case Engine::other: break;
  }
  return {};
}

Engine engineFromName(std::string_view name) {
  if (name == "OceanBase") return Engine::oceanBase;
  if (name == "openGauss") return Engine::openGauss;
  if (name == "KingbaseES") return Engine::kingbaseES;
  return Engine::other;
}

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
