// Portable catalog references: the whitelist of objects that may be
// referenced, the reference wire texts and the role proofs of access-control
// items.
//
// Wire texts are compared byte for byte, used as map keys and sorted, so a
// text is read back only when it is exactly the canonical wire text of a
// valid reference: any other spelling of the same JSON is refused. Every
// function here is pure and answers plain yes or no; callers word refusals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/pg_catalog_reference_kinds.h"
#include "domain/records.h"

namespace velk::domain {

inline constexpr std::string_view pgCatalogReferencePrefix = "pg-catalog-reference:";
inline constexpr std::string_view pgCatalogReferenceArrayPrefix = "pg-catalog-reference-array:";

// Limits on what is read: the JSON part of a reference wire text, a role
// proof text, and the dimensions of an array.
inline constexpr std::size_t maxPGReferenceJSONBytes = 4096;
inline constexpr std::size_t maxPGRoleProofBytes = 2048;
inline constexpr std::size_t maxPGReferenceDimensions = 6;

// A column type's reference kind and whether it is an array: trailing "[]"
// pairs (at most 6, blanks allowed between them) are taken off before
// PGCatalogReferenceKind. Seven pairs give ("", false); "int4[]" gives
// ("", true).
struct PGCatalogReferenceColumnType {
  std::string_view kind;
  bool array = false;
};
PGCatalogReferenceColumnType PGCatalogReferenceColumn(std::string_view typeText);

// Schema "pg_catalog" and one of the portable base types.
bool PortablePGTypeReference(std::string_view schema, std::string_view name);

// The argument-type signature of a whitelisted function or operator of the
// kind, or nullopt.
std::optional<std::string_view> PortablePGCallable(std::string_view kind, std::string_view name);

// The role of object identifier 0 ("no role") of a regrole value.
PGCatalogReference EmptyPGRoleReference();

// A schema or name: 1 to 63 bytes of valid UTF-8 without NUL.
bool validPGReferenceIdentifier(std::string_view text);

// Whether the reference names an object that may be carried across
// databases, with the fields its kind requires.
bool Valid(const PGCatalogReference& reference);

// "pg-catalog-reference:" + the reference's JSON. No check is made: the
// text of an invalid reference is refused when read.
std::string Wire(const PGCatalogReference& reference);
void appendWire(std::string& out, const PGCatalogReference& reference);

// The reference whose wire text is exactly `text`, when it is valid.
std::optional<PGCatalogReference> ReadPGCatalogReference(std::string_view text);

// Whether the array is well formed (at most 6 dimensions, sizes that
// multiply to the element count, bounds within 32 bits) and every present
// element is a valid reference of `kind`, which must be a kind in its
// canonical lower-case form.
bool Valid(const PGCatalogReferenceArray& array, std::string_view kind);

// "pg-catalog-reference-array:" + the array's JSON.
std::string Wire(const PGCatalogReferenceArray& array);

// The array whose wire text is exactly `text`, when it is valid for `kind`.
std::optional<PGCatalogReferenceArray> ReadPGCatalogReferenceArray(std::string_view text, std::string_view kind);

// The aclitem reference of a role proof: its signature is the proof's JSON
// and its digest the SHA-256 of that text. The roles are not checked here.
PGCatalogReference NewPGACLReference(const PGCatalogReference& grantor,
                                     const std::optional<PGCatalogReference>& grantee, std::string_view privileges);

// The role proof of an aclitem signature, when the text is the canonical
// JSON of a proof with valid plain roles and privilege letters.
std::optional<PGACLRoleProof> ReadPGACLRoleProof(std::string_view signature);

}  // namespace velk::domain
