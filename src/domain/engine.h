// The three database engines, as one type for every layer. Records read the
// engine's text once, where it enters (its JSON form is the name), and code
// branches on the enumeration; a text that names none of the three reads as
// other and is refused where an engine is required, with that place's own
// message. The connection record keeps the text it was given (opening it
// names an unknown engine in its refusal), and a stored rule set keeps an
// unknown text as it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/named_enum.h"

namespace velk::domain {

enum class Engine : std::uint8_t {
  other,  // a text that names none of the three; it fails where an engine is required
  oceanBase,
  openGauss,
  kingbaseES,
};

}  // namespace velk::domain

template <>
struct velk::NamedEnum<velk::domain::Engine> {
  using Engine = velk::domain::Engine;
  static constexpr std::pair<Engine, std::string_view> names[] = {
      {Engine::oceanBase, "OceanBase"}, {Engine::openGauss, "openGauss"}, {Engine::kingbaseES, "KingbaseES"}};
  static constexpr Engine unknown = Engine::other;
};

namespace velk::domain {

// "OceanBase", "openGauss", "KingbaseES"; "" for other.
constexpr std::string_view engineName(Engine engine) { return nameOf(engine); }

// The exact text of one of the three (letter case counts), else other.
constexpr Engine engineFromName(std::string_view name) { return fromName<Engine>(name); }

inline bool knownEngine(Engine engine) { return engine != Engine::other; }

// openGauss and KingbaseES speak the PostgreSQL protocol and share its
// catalog; OceanBase speaks the MySQL protocol.
inline bool pgFamily(Engine engine) { return engine == Engine::openGauss || engine == Engine::kingbaseES; }

// Backquotes on OceanBase, double quotes on every other engine; the quote
// character inside the name is doubled.
std::string quoteIdentifier(Engine engine, std::string_view name);

}  // namespace velk::domain
