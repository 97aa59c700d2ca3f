// Protected (encrypted) column types of openGauss and KingbaseES and the
// server builds on which their storage classification is trusted.
#pragma once

#include <string_view>

#include "domain/engine.h"

namespace velk::domain {

// pg_catalog.byteawithoutordercol or pg_catalog.byteawithoutorderwithequalcol,
// after trimming and lower-casing.
bool PGProtectedScalarType(std::string_view typeText);

// openGauss in mode "A" (any case) whose version begins with the verified
// lite build, or KingbaseES in mode "mysql" (any case) with the exact version.
bool PGProtectedBaseline(Engine engine, std::string_view mode, std::string_view version);

}  // namespace velk::domain
