// The kinds of portable catalog references: object-identifier aliases and
// access-control items whose values mean something only inside one database.
#pragma once

#include <array>
#include <string_view>

namespace velk::domain {

inline constexpr std::array<std::string_view, 10> pgCatalogReferenceKinds = {
    "aclitem",     "regclass", "regconfig",    "regdictionary", "regoper",
    "regoperator", "regproc",  "regprocedure", "regrole",       "regtype",
};

// The reference kind of a column type text, or "": trimmed, lower-cased and
// stripped of one leading "pg_catalog.", it must be exactly one kind. The
// result views a static text.
std::string_view PGCatalogReferenceKind(std::string_view typeText);

}  // namespace velk::domain
