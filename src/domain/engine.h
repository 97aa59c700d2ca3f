// The three database engines, as one type for every layer. Records read the
// engine's text once, where it enters (the JSON form below), and code
// branches on the enumeration. The connection record alone keeps the text it
// was given: opening it names an unknown engine in its refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"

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

// Written as engineName's text ("" for other). Read from a JSON string with
// engineFromName, so a text that names none of the three reads as other and
// is refused where an engine is required, with that place's own message;
// null leaves the member as it was and anything else is not a text, as for
// a text member.
template <>
struct velk::json::JSONForm<velk::domain::Engine> {
  static void write(std::string& out, velk::domain::Engine engine) { appendString(out, engineName(engine)); }
  static bool read(Value&& v, velk::domain::Engine& out, detail::DecodeState& st) {
    if (v.isNull()) return true;
    if (v.kind() != Value::Kind::string) return detail::refuse(st, velk::messages::needText);
    out = velk::domain::engineFromName(v.asString());
    return true;
  }
  static bool empty(velk::domain::Engine engine) { return engine == velk::domain::Engine::other; }
};
