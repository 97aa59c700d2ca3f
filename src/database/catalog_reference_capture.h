// Catalog-reference columns of openGauss and KingbaseES in read rows: their
// object identifiers mean something only inside one database, so after a
// page is read they are replaced by portable reference wire texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/pg_catalog_objects.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::database {

class Adapter;

// How the row reader selected a reference column: its kind and whether it
// is an array (then its raw value is the binary array form, or for aclitem
// arrays the dimension text and the JSON array).
struct PGCatalogRefProjection {
  std::string kind;
  bool array = false;
  friend bool operator==(const PGCatalogRefProjection&, const PGCatalogRefProjection&) = default;
};

using PGCatalogRefColumns = std::map<std::string, PGCatalogRefProjection, std::less<>>;

// Replaces, in place, the value of every reference column of the rows by
// its reference wire text, looked up on the same queryer (so inside the
// page's snapshot). Values whose object is not portable stay as read.
Status addPGCatalogReferences(const Context& ctx, Adapter& adapter, Queryer& queryer, domain::RowPage& rows,
                              const PGCatalogRefColumns& columns);

// The binary array form (array_send, as hexadecimal) of an array of object
// identifiers: its dimensions and the OID texts in storage order ("" for a
// NULL element). Nullopt when the form is malformed.
struct PGReferenceArrayOIDs {
  std::vector<domain::PGReferenceArrayDimension> dimensions;
  std::vector<std::string> oids;
};
std::optional<PGReferenceArrayOIDs> pgCatalogReferenceArrayOIDs(std::string_view hex);

// An aclitem array as the row reader selects it: the JSON list of its
// dimension text (array_dims) and the array as JSON (array_to_json).
struct PGACLArrayItems {
  std::vector<domain::PGReferenceArrayDimension> dimensions;
  std::vector<std::optional<std::string>> items;  // nullopt for NULL
};
std::optional<PGACLArrayItems> pgACLArrayText(std::string_view json);

// Role name to its regrole reference; all fields empty for a role that does
// not exist. Lives for one page.
using PGRoleCache = std::map<std::string, domain::PGCatalogReference, std::less<>>;

// The reference wire text of an aclitem value (or the array wire text of an
// aclitem array), or nullopt when it cannot be made portable.
Result<std::optional<std::string>> capturePGACL(const Context& ctx, Adapter& adapter, Queryer& queryer,
                                                std::string_view raw, bool array, PGRoleCache& roles);

// ---- On the target, before data that carries references is written

// The refusals of VerifyPGCatalogReference, as plain messages without
// cause (the caller names the reference's schema and name).
inline constexpr ErrorTag errPGReferenceLock{"catalog reference lock failed"};
inline constexpr ErrorTag errPGReferenceMismatch{"catalog reference missing or different"};
inline constexpr ErrorTag errPGReferenceRebuilt{"catalog reference rebuilt since preview"};

// Checks that the target holds the referenced object with the same
// definition and returns the OID text the target uses for it. At preview
// `tx` is null and `expectedOID` empty; at write time `tx` is the write
// transaction (a referenced table is locked in it first, until it ends)
// and `expectedOID` the OID text found at preview. Errors:
// errPGReferenceOutOfScope (wrong engine, invalid reference),
// errPGReferenceLock, errPGReferenceMismatch, errPGReferenceRebuilt.
Result<std::string> VerifyPGCatalogReference(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view expectedOID,
                                             const domain::PGCatalogReference& reference);

}  // namespace velk::database
