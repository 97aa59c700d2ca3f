/*
 * Decides which catalog objects may be referenced and converts references, arrays of them and role
 * proofs to and from canonical JSON text. Writers encode what they are given. Readers decode with
 * a depth limit, encode the result again and accept it when the bytes are equal and the fields are
 * valid. An access item nests a second text: its signature is the JSON of a role proof and its
 * digest the hash of that signature, so Valid and ReadPGACLRoleProof call each other.
 */
#include "domain/catalog_reference_wire.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/codec.h"
#include "base/json.h"
#include "base/record.h"
#include "base/unicode.h"
#include "domain/pg_acl_items.h"

namespace velk::domain {
namespace {

constexpr std::string_view kCatalogSchema = "pg_catalog";
constexpr std::string_view kEmptyRoleName = "-";
constexpr std::string_view kEmptyRoleDigest = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kEmptyRoleSignature = "zero-oid";

constexpr std::array<std::string_view, 8> kPortableTypes = {
    "bool", "bytea", "int2", "int4", "int8", "numeric", "text", "varchar",
};

struct Callable {
  std::string_view name;
  std::string_view signature;
  bool oper;  // regoper / regoperator, else regproc / regprocedure
};
constexpr std::array<Callable, 4> kCallables = {{
    {"#<", "tinterval,reltime", true},
    {"^@", "text,text", true},
    {"starts_with", "text,text", false},
    {"tintervallenlt", "tinterval,reltime", false},
}};

// Nesting one level deeper than the canonical form: anything deeper cannot
// read back anyway, so the tokenizer may stop early.
constexpr std::size_t kReferenceDepth = 2;
// A proof is an object holding role objects, two levels, so the limit is three.
constexpr std::size_t kProofDepth = 3;
// An array is an object holding a list of reference objects, three levels, so the limit is four.
constexpr std::size_t kArrayDepth = 4;

bool validDigest(std::string_view digest) {
  // Upper-case hex is refused, so that one digest has one spelling; the wire texts are compared as
  // bytes.
  if (digest.size() != 64) return false;
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool systemSchema(std::string_view schema) {
  bool ascii = true;
  for (char c : schema)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  auto reserved = [](std::string_view lower, auto equal) {
    return equal(lower, "information_schema") || equal(lower, "sys") || equal(lower, "sys_catalog") ||
           (lower.size() >= 3 && equal(lower.substr(0, 3), "pg_"));
  };
  // The ASCII path folds case without a copy. "PG_temp" is reserved through its first three
  // letters, while "pg" is too short for the prefix test and is not.
  if (ascii) return reserved(schema, equalFoldASCII);
  // Non-ASCII letters may lower-case to ASCII ones (U+0130, U+212A).
  const std::string lower = toLowerSimple(schema);
  return reserved(std::string_view(lower), [](std::string_view a, std::string_view b) { return a == b; });
}

bool isEmptyRole(const PGCatalogReference& r) {
  return r.kind == "regrole" && r.schema == kCatalogSchema && r.name == kEmptyRoleName &&
         r.digest == kEmptyRoleDigest && r.signature == kEmptyRoleSignature;
}

// Valid reaches this through ReadPGACLRoleProof, so the kind is tested before Valid is called
// again. An aclitem stops here and cannot nest inside a proof, which ends the recursion.
bool plainValidRole(const PGCatalogReference& r) { return r.kind == "regrole" && r.signature.empty() && Valid(r); }

}  // namespace

PGCatalogReferenceColumnType PGCatalogReferenceColumn(std::string_view typeText) {
  std::string_view rest = trimSpace(typeText);
  bool array = false;
  std::size_t dimensions = 0;
  while (rest.size() > 1 && rest.ends_with("[]")) {
    // Counted before the pair is removed, so a seventh pair drops the whole result and not just
    // the extra pair. "regclass[] []" passes twice and gives ("regclass", true).
    if (++dimensions > maxPGReferenceDimensions) return {};
    rest.remove_suffix(2);
    rest = trimSpace(rest);
    array = true;
  }
  return {PGCatalogReferenceKind(rest), array};
}

bool PortablePGTypeReference(std::string_view schema, std::string_view name) {
  if (schema != kCatalogSchema) return false;
  for (std::string_view type : kPortableTypes)
    if (name == type) return true;
  return false;
}

std::optional<std::string_view> PortablePGCallable(std::string_view kind, std::string_view name) {
  const bool oper = kind == "regoper" || kind == "regoperator";
  const bool proc = kind == "regproc" || kind == "regprocedure";
  if (!oper && !proc) return std::nullopt;
  // Name and family must both match: "starts_with" is found for regproc but not for regoper.
  // Within a family the two kinds share one signature.
  for (const Callable& c : kCallables)
    if (c.oper == oper && c.name == name) return c.signature;
  return std::nullopt;
}

PGCatalogReference EmptyPGRoleReference() {
  return PGCatalogReference{"regrole", std::string(kCatalogSchema), std::string(kEmptyRoleName),
                            std::string(kEmptyRoleDigest), std::string(kEmptyRoleSignature)};
}

bool validPGReferenceIdentifier(std::string_view text) {
  // The limit counts bytes, not characters: 21 characters of three bytes each just fit, and one
  // more is refused.
  return !text.empty() && text.size() <= 63 && text.find('\0') == std::string_view::npos && validUTF8(text);
}

bool Valid(const PGCatalogReference& r) {
  if (!validPGReferenceIdentifier(r.schema) || !validPGReferenceIdentifier(r.name)) return false;
  if (!validDigest(r.digest)) return false;
  // Whitelisted callables come first because they need a signature, which the kinds after the
  // aclitem branch must not have. A callable that is not listed falls through to the final false.
  if (auto signature = PortablePGCallable(r.kind, r.name))
    return r.schema == kCatalogSchema && r.signature == *signature;
  if (r.kind == "regrole") {
    if (r.schema != kCatalogSchema) return false;
    return r.signature.empty() || isEmptyRole(r);
  }
  if (r.kind == "aclitem") {
    // The proof reads back only from its own canonical text, so equality
    // with NewPGACLReference of the proof leaves these three fields and the
    // digest of the signature to compare.
    if (!ReadPGACLRoleProof(r.signature)) return false;
    return r.schema == kCatalogSchema && r.name == "aclitem" && r.digest == sha256Hex(r.signature);
  }
  // From here on a signature has no meaning. Refusing it keeps two different wire texts from
  // naming the same object.
  if (!r.signature.empty()) return false;
  if (r.kind == "regtype") return PortablePGTypeReference(r.schema, r.name);
  if (r.kind == "regclass") return !systemSchema(r.schema);
  if (r.kind == "regconfig" || r.kind == "regdictionary") return r.schema == kCatalogSchema && r.name == "simple";
  return false;  // callables outside the whitelist and unknown kinds
}

void appendWire(std::string& out, const PGCatalogReference& reference) {
  out.append(pgCatalogReferencePrefix);
  json::appendJSON(out, reference);
}

std::string Wire(const PGCatalogReference& reference) {
  std::string out;
  appendWire(out, reference);
  return out;
}

std::optional<PGCatalogReference> ReadPGCatalogReference(std::string_view text) {
  if (!text.starts_with(pgCatalogReferencePrefix)) return std::nullopt;
  const std::string_view body = text.substr(pgCatalogReferencePrefix.size());
  // The limit applies to the JSON without the prefix and is checked before decoding. An aclitem's
  // proof sits in that JSON as a string, so the escapes of its quotes count too.
  if (body.size() > maxPGReferenceJSONBytes) return std::nullopt;
  auto decoded = json::decodeRecord<PGCatalogReference>(body, json::DecodeOptions{.maxDepth = kReferenceDepth});
  if (!decoded) return std::nullopt;
  // Only the canonical spelling reads back: re-encode once and compare.
  std::string wire;
  wire.reserve(text.size());
  appendWire(wire, *decoded);
  if (wire != text || !Valid(*decoded)) return std::nullopt;
  return std::move(*decoded);
}

bool Valid(const PGCatalogReferenceArray& array, std::string_view kind) {
  // The kind must be its own normal form: "regclass" passes, "REGCLASS" and "pg_catalog.regclass"
  // do not, since elements are compared with it exactly below.
  if (kind.empty() || PGCatalogReferenceKind(kind) != kind) return false;
  if (array.dimensions.size() > maxPGReferenceDimensions) return false;
  const std::size_t count = array.elements.size();
  // An empty array has no dimensions at all; a dimension of size 0 is refused below.
  if (array.dimensions.empty()) return count == 0;
  // With 6 elements and sizes 2 and 3, 6/2=3 is not below 1 and the product becomes 2, then 6/3=2
  // is not below 2 and it becomes 6, which matches. With sizes 4 and 2 the second step finds 6/2=3
  // below 4 and refuses.
  std::uint64_t product = 1;
  for (const PGReferenceArrayDimension& d : array.dimensions) {
    if (d.size < 1) return false;
    // The last index is computed in 64 bits, so the sum cannot overflow. Lower bound 2147483647
    // with size 1 still fits; size 2 does not.
    if (static_cast<std::int64_t>(d.lower) + d.size - 1 > std::numeric_limits<std::int32_t>::max()) return false;
    // Checked before multiplying, so the product never exceeds the count.
    if (count / static_cast<std::uint64_t>(d.size) < product) return false;
    product *= static_cast<std::uint64_t>(d.size);
  }
  if (product != count) return false;
  // A NULL element passes without a check, but it has already counted toward the product of the
  // sizes.
  for (const std::optional<PGCatalogReference>& element : array.elements)
    if (element && (element->kind != kind || !Valid(*element))) return false;
  return true;
}

std::string Wire(const PGCatalogReferenceArray& array) {
  std::string out(pgCatalogReferenceArrayPrefix);
  json::appendJSON(out, array);
  return out;
}

std::optional<PGCatalogReferenceArray> ReadPGCatalogReferenceArray(std::string_view text, std::string_view kind) {
  if (!text.starts_with(pgCatalogReferenceArrayPrefix)) return std::nullopt;
  auto decoded = json::decodeRecord<PGCatalogReferenceArray>(text.substr(pgCatalogReferenceArrayPrefix.size()),
                                                             json::DecodeOptions{.maxDepth = kArrayDepth});
  if (!decoded) return std::nullopt;
  std::string wire(pgCatalogReferenceArrayPrefix);
  wire.reserve(text.size());
  json::appendJSON(wire, *decoded);
  if (wire != text || !Valid(*decoded, kind)) return std::nullopt;
  return std::move(*decoded);
}

PGCatalogReference NewPGACLReference(const PGCatalogReference& grantor,
                                     const std::optional<PGCatalogReference>& grantee, std::string_view privileges) {
  // The encoded proof becomes the signature byte for byte. The digest is taken from it before the
  // text is moved into the result.
  std::string proof = json::encodeRecord(PGACLRoleProof{grantor, grantee, std::string(privileges)});
  std::string digest = sha256Hex(proof);
  return PGCatalogReference{"aclitem", std::string(kCatalogSchema), "aclitem", std::move(digest), std::move(proof)};
}

std::optional<PGACLRoleProof> ReadPGACLRoleProof(std::string_view signature) {
  if (signature.size() > maxPGRoleProofBytes) return std::nullopt;
  auto proof = json::decodeRecord<PGACLRoleProof>(signature, json::DecodeOptions{.maxDepth = kProofDepth});
  if (!proof) return std::nullopt;
  if (!validPGPrivilegeLetters(proof->privileges)) return std::nullopt;
  // The empty role carries a signature, so it is never a grantor or grantee.
  if (!plainValidRole(proof->grantor)) return std::nullopt;
  if (proof->grantee && !plainValidRole(*proof->grantee)) return std::nullopt;
  // Other spacing, key order or an explicitly written default would change the signature and with
  // it the digest, so such a text is refused although it decodes.
  if (json::encodeRecord(*proof) != signature) return std::nullopt;
  return std::move(*proof);
}

}  // namespace velk::domain
