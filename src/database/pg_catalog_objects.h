// Finding one catalog object of openGauss or KingbaseES, by object
// identifier (a value read on the source) or by schema, name and signature
// (a reference carried to the target), deciding whether it may be carried
// across databases, and building its reference with a digest of its
// definition. Both sides compute the digest from their own catalog in the
// same way, so a reference rebuilt on the target equals the source's
// exactly when the object there has the same definition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/codec.h"
#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "database/messages.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::database {

class Adapter;

// The object exists but is not portable, or the request lies outside the
// whitelist. Told apart from errNoRows (no such object) and from database
// failures.
inline constexpr ErrorTag errPGReferenceOutOfScope{"catalog reference out of scope"};
inline Error pgReferenceOutOfScope() {
  return Error(errPGReferenceOutOfScope, std::string(messages::referenceOutOfScope));
}

// The definition records that are hashed: member names are the JSON keys,
// empty lists are written null.
struct PGTypeDefinition {
  std::string Kind;
  std::string Category;
  std::string Alignment;
  std::string Storage;
  std::int64_t Length = 0;
  bool ByValue = false;
};
BOOST_DESCRIBE_STRUCT(PGTypeDefinition, (), (Kind, Category, Alignment, Storage, Length, ByValue))

struct PGCallableDefinition {
  std::string Left;
  std::string Right;
  std::string Returns;
  std::string Implementation;
  bool Strict = false;
};
BOOST_DESCRIBE_STRUCT(PGCallableDefinition, (), (Left, Right, Returns, Implementation, Strict))

struct PGRoleDefinition {
  bool Superuser = false;
  bool Inherit = false;
  bool CreateRole = false;
  bool CreateDatabase = false;
  bool Login = false;
  bool Replication = false;
  bool BypassRLS = false;
  std::string Administration;
};
BOOST_DESCRIBE_STRUCT(PGRoleDefinition, (),
                      (Superuser, Inherit, CreateRole, CreateDatabase, Login, Replication, BypassRLS, Administration))

struct PGRelationDefinition {
  domain::DbTable Table;
  std::optional<std::vector<std::string>> Collations;
  std::optional<std::vector<std::string>> Indexes;
  std::string DefaultCollation;
  std::string DefaultCharacterType;
};
BOOST_DESCRIBE_STRUCT(PGRelationDefinition, (), (Table, Collations, Indexes, DefaultCollation, DefaultCharacterType))

struct PGSearchConfigDefinition {
  std::string Dictionary;
  std::optional<std::vector<std::vector<std::int64_t>>> Tokens;
};
BOOST_DESCRIBE_STRUCT(PGSearchConfigDefinition, (), (Dictionary, Tokens))

struct PGDictionaryDefinition {
  std::string Version;
  std::string Encoding;
  std::string Collation;
  std::string CharacterType;
};
BOOST_DESCRIBE_STRUCT(PGDictionaryDefinition, (), (Version, Encoding, Collation, CharacterType))

// SHA-256 of the record's JSON, 64 lower-case hexadecimal digits.
template <class Definition>
std::string digestPGReference(const Definition& record) {
  return sha256Hex(json::encodeRecord(record));
}

// A resolved object: the OID text the connected database uses for it (for
// an aclitem "grantor/grantee", grantee "0" for PUBLIC) and its reference.
struct PGResolvedReference {
  std::string oid;
  domain::PGCatalogReference reference;
};

// By `oid` when it is not empty (schema, name and signature are then
// ignored), else by schema and name (and signature). `kind` is one of the
// ten kinds in lower case. Errors: errPGReferenceOutOfScope, errNoRows,
// or the database's failure.
Result<PGResolvedReference> pgCatalogReference(const Context& ctx, Adapter& adapter, Queryer& q, std::string_view kind,
                                               std::string_view oid, std::string_view schema, std::string_view name,
                                               std::string_view signature);

// The whitelisted functions and operators of pg_catalog.
Result<PGResolvedReference> pgCallableCatalogReference(const Context& ctx, Queryer& q, std::string_view kind,
                                                       std::string_view oid, std::string_view schema,
                                                       std::string_view name, std::string_view signature);
// Any role, by OID text or by exact (byte-wise) name; checks nothing more.
Result<PGResolvedReference> pgRoleReference(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view oid,
                                            std::string_view name);
// pg_catalog.simple as text search configuration or dictionary.
Result<PGResolvedReference> pgSearchCatalogReference(const Context& ctx, Queryer& q, std::string_view kind,
                                                     std::string_view oid, std::string_view schema,
                                                     std::string_view name);
Result<PGResolvedReference> pgSearchDictionary(const Context& ctx, Queryer& q, std::string_view oid,
                                               std::string_view schema, std::string_view name);
// The digest of a table: its catalog record, column collations and index
// definitions.
Result<std::string> digestPGRelation(const Context& ctx, Queryer& q, std::string_view oid,
                                     const domain::DbTable& table);
// An aclitem reference rebuilt from its role proof: both roles looked up
// again by name.
Result<PGResolvedReference> verifyPGACLRoleReference(const Context& ctx, Queryer& q, domain::Engine engine,
                                                     std::string_view signature);

}  // namespace velk::database
