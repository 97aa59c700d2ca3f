// The three database engines, as one type for every layer. Stored records
// keep the engine as the text they were given (a package or a request may
// name an engine this system does not know); code reads that text once with
// engineFromName and branches on the enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::domain {

enum class Engine : std::uint8_t {
  other,  // a text that names none of the three; it fails where an engine is required
  oceanBase,
  openGauss,
  kingbaseES,
};

// "OceanBase", "openGauss", "KingbaseES"; "" for other.
std::string_view engineName(Engine engine);

// The exact text of one of the three (letter case counts), else other.
Engine engineFromName(std::string_view name);

inline bool knownEngine(Engine engine) { return engine != Engine::other; }

// openGauss and KingbaseES speak the PostgreSQL protocol and share its
// catalog; OceanBase speaks the MySQL protocol.
inline bool pgFamily(Engine engine) { return engine == Engine::openGauss || engine == Engine::kingbaseES; }

// Backquotes on OceanBase, double quotes on every other engine; the quote
// character inside the name is doubled.
std::string quoteIdentifier(Engine engine, std::string_view name);

}  // namespace velk::domain
