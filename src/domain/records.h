// The shared records: connections, scopes, the catalog tree, engine column
// markers, portable catalog references, snapshots, rule sets and receipts.
//
// They are the JSON forms of answers, files and digests, so member order,
// keys and omission rules are fixed (see the RecordRules below each group).
// Integers are 64-bit unless said otherwise. Only DbTable::rows tells an
// absent list (null) from an empty one ([]); every other list is written []
// when empty or left out where its rules say so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/json.h"
#include "base/record.h"
#include "domain/engine.h"
#include "domain/row_page.h"
#include "domain/statuses.h"
#include "domain/sync_kind.h"

namespace velk::domain {

// Defines plain structs and ties them to JSON in two parts that must be changed together. A
// describe macro after each struct lists its members in order, and the RecordRules at the end name
// those that are left out or renamed. A database holds schemas, which hold tables with columns,
// indexes and foreign keys; a snapshot holds tables extended by capture flags; a sync record holds
// one result list. A member missing from its macro is invisible to code that walks the
// description.
struct Connection {
  std::string id;
  std::string name;
  // The text as given (read with engineFromName): an unknown engine is
  // refused by its name when the connection is opened, and a stored record
  // is written back as it was read.
  std::string engine;
  std::string host;
  std::int64_t port = 0;
  std::string username;
  std::vector<std::string> databases;
  std::string defaultDatabase;
  std::string version;
  std::string mode;
  std::string connectionString;
};
BOOST_DESCRIBE_STRUCT(Connection, (),
                      (id, name, engine, host, port, username, databases, defaultDatabase, version, mode,
                       connectionString))

struct Scope {
  std::string connectionId;
  std::string database;
  std::string schema;
};
BOOST_DESCRIBE_STRUCT(Scope, (), (connectionId, database, schema))

struct OceanChoiceType {
  std::vector<std::string> members;
  std::string charset;
  std::string collation;
};
BOOST_DESCRIBE_STRUCT(OceanChoiceType, (), (members, charset, collation))

struct PGTypeDependency {
  std::string namespace_;  // JSON key "namespace"
  std::string name;
  std::string kind;
  bool array = false;
  std::vector<std::string> labels;
  std::string plainBase;
};
BOOST_DESCRIBE_STRUCT(PGTypeDependency, (), (namespace_, name, kind, array, labels, plainBase))

struct Column {
  std::string name;
  std::string type;
  bool nullable = false;
  // An optional, so that a column without a default differs from one whose default is an empty
  // text.
  std::optional<std::string> defaultValue;
  std::string comment;
  bool primaryKey = false;
  bool generated = false;
  std::string identity;
  bool ownedSequence = false;
  std::optional<OceanChoiceType> oceanChoices;
  bool oceanCollectionText = false;
  bool oceanCollectionFloat = false;
  std::optional<PGTypeDependency> pgType;
  std::string pgProtectedStorage;
  std::string pgLocalType;
  // OceanBase: the server sets the column on every UPDATE that does not
  // assign it ("ON UPDATE CURRENT_TIMESTAMP").
  bool onUpdateTimestamp = false;
};
BOOST_DESCRIBE_STRUCT(Column, (),
                      (name, type, nullable, defaultValue, comment, primaryKey, generated, identity, ownedSequence,
                       oceanChoices, oceanCollectionText, oceanCollectionFloat, pgType, pgProtectedStorage, pgLocalType,
                       onUpdateTimestamp))

struct DbIndex {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool primary = false;
  bool partial = false;
};
BOOST_DESCRIBE_STRUCT(DbIndex, (), (name, columns, unique, primary, partial))

struct ForeignKey {
  std::string name;
  std::vector<std::string> columns;
  std::string referencedSchema;
  std::string referencedTable;
  std::vector<std::string> referencedColumns;
};
BOOST_DESCRIBE_STRUCT(ForeignKey, (), (name, columns, referencedSchema, referencedTable, referencedColumns))

struct DbTable {
  std::string name;
  std::string comment;
  std::string kind;
  std::vector<Column> columns;
  std::vector<DbIndex> indexes;
  // nullopt: the table carries no row list (null); catalog reading gives [].
  std::optional<RowPage> rows;
  std::string definition;
  std::vector<ForeignKey> foreignKeys;
};
BOOST_DESCRIBE_STRUCT(DbTable, (), (name, comment, kind, columns, indexes, rows, definition, foreignKeys))

// The table's structure: every member but the rows, which stay absent.
inline DbTable structureOf(const DbTable& table) {
  // Copies member by member so that the rows are never copied, not even for a moment. A member
  // added to DbTable must be added here too, or it is silently lost. Passing a SnapshotTable gives
  // a plain DbTable without the capture flags.
  DbTable out;
  out.name = table.name;
  out.comment = table.comment;
  out.kind = table.kind;
  out.columns = table.columns;
  out.indexes = table.indexes;
  out.definition = table.definition;
  out.foreignKeys = table.foreignKeys;
  return out;
}

struct DbSchema {
  std::string name;
  std::vector<DbTable> tables;
};
BOOST_DESCRIBE_STRUCT(DbSchema, (), (name, tables))

struct DbDatabase {
  std::string name;
  std::vector<DbSchema> schemas;
};
BOOST_DESCRIBE_STRUCT(DbDatabase, (), (name, schemas))

struct PGCatalogReference {
  // Selects which rules Valid applies to the other members; one of the ten entries of
  // pgCatalogReferenceKinds.
  std::string kind;
  std::string schema;
  std::string name;
  // 64 lower-case hex digits. For an aclitem it must be the SHA-256 of the signature; for the
  // other kinds Valid checks the form, and for the empty role the fixed value.
  std::string digest;
  // Depends on the kind: the argument types of a callable, the fixed mark of the empty role, or
  // the whole proof JSON of an aclitem. In other valid references it is empty.
  std::string signature;
};
// The order here is part of the wire format. Readers encode again and compare bytes, so after a
// reordering, texts written earlier would no longer read back.
BOOST_DESCRIBE_STRUCT(PGCatalogReference, (), (kind, schema, name, digest, signature))

struct PGReferenceArrayDimension {
  // Index of the first element, which may be negative: lower -1 with size 3 covers -1, 0 and 1.
  std::int32_t lower = 0;
  // A valid dimension has at least one element, so the default 0 has to be replaced before the
  // array passes Valid.
  std::int32_t size = 0;
};
BOOST_DESCRIBE_STRUCT(PGReferenceArrayDimension, (), (lower, size))

struct PGCatalogReferenceArray {
  // Empty exactly when a valid array has no elements. Otherwise the sizes multiply to the element
  // count: sizes 2 and 3 need six elements, NULL ones included.
  std::vector<PGReferenceArrayDimension> dimensions;
  // nullopt stands for a NULL element.
  std::vector<std::optional<PGCatalogReference>> elements;
};
BOOST_DESCRIBE_STRUCT(PGCatalogReferenceArray, (), (dimensions, elements))

struct PGACLRoleProof {
  PGCatalogReference grantor;
  std::optional<PGCatalogReference> grantee;  // nullopt for PUBLIC, written null
  std::string privileges;
};
// This order also decides the digest of an aclitem, since the digest is taken over the encoded
// proof.
BOOST_DESCRIBE_STRUCT(PGACLRoleProof, (), (grantor, grantee, privileges))

// A DbTable with its capture flags; its JSON form has the table's members
// first, at the same level.
struct SnapshotTable : DbTable {
  bool includeStructure = false;
  bool includeData = false;
  std::int64_t rowCount = 0;
};
// The second argument names the described base. Without DbTable there, the inherited members would
// not be part of this description.
BOOST_DESCRIBE_STRUCT(SnapshotTable, (DbTable), (includeStructure, includeData, rowCount))

struct Snapshot {
  std::string id;
  std::string name;
  Decoded<SyncKind> packageKind;
  // A bare enumeration cannot keep a text it does not know: such a text becomes other, and its
  // spelling is gone.
  Engine engine = Engine::other;
  std::string sourceVersion;
  std::string sourceMode;
  std::string connectionName;
  std::string database;
  std::string schema;
  std::string createdAt;
  std::string description;
  std::vector<SnapshotTable> tables;
};
BOOST_DESCRIBE_STRUCT(Snapshot, (),
                      (id, name, packageKind, engine, sourceVersion, sourceMode, connectionName, database, schema,
                       createdAt, description, tables))

struct RuleMapping {
  std::string id;
  std::string sourceType;
  std::string condition;
  std::string targetType;
  std::string parameters;
  std::string fixedParameters;
  std::string note;
  std::string table;
  std::string column;
};
BOOST_DESCRIBE_STRUCT(RuleMapping, (),
                      (id, sourceType, condition, targetType, parameters, fixedParameters, note, table, column))

struct BuiltInTypePolicy {
  std::string sourceType;
  std::vector<std::string> targetTypes;
  std::string note;
};
BOOST_DESCRIBE_STRUCT(BuiltInTypePolicy, (), (sourceType, targetTypes, note))

struct RuleSet {
  std::string id;
  std::string name;
  // Wrapped, unlike the engine of a snapshot, because a stored rule set keeps an unknown engine
  // text as it came.
  Decoded<Engine> sourceEngine = Engine::other;
  Decoded<Engine> targetEngine = Engine::other;
  bool builtIn = false;
  std::string sourceVersion;
  std::string targetVersion;
  std::string mode;
  std::string description;
  std::vector<RuleMapping> mappings;
  std::vector<BuiltInTypePolicy> commonTypePolicies;
};
BOOST_DESCRIBE_STRUCT(RuleSet, (),
                      (id, name, sourceEngine, targetEngine, builtIn, sourceVersion, targetVersion, mode, description,
                       mappings, commonTypePolicies))

struct TableResult {
  std::string table;
  // Left out of the JSON when empty, while the status below is always written.
  Decoded<WriteMode> writeMode;
  std::vector<std::string> preservedFields;
  std::int64_t unmatchedSourceRows = 0;
  // Holds a value (also 0) exactly when the table was emptied.
  std::optional<std::int64_t> rowsCleared;
  Decoded<TableStatus> status;
  std::string message;
  std::int64_t inserts = 0;
  std::int64_t updates = 0;
  bool structure = false;
};
BOOST_DESCRIBE_STRUCT(TableResult, (),
                      (table, writeMode, preservedFields, unmatchedSourceRows, rowsCleared, status, message, inserts,
                       updates, structure))

struct SyncRecord {
  std::string id;
  std::string actor;
  std::string verifiedBy;
  std::string label;
  std::string kind;
  std::string source;
  std::string target;
  std::string createdAt;
  Decoded<ReceiptStatus> status;
  std::int64_t applied = 0;
  std::int64_t skipped = 0;
  // Holds a value exactly when at least one table was emptied.
  std::optional<std::int64_t> rowsCleared;
  std::int64_t rowsInserted = 0;
  std::int64_t rowsUpdated = 0;
  std::vector<TableResult> results;
  std::string ruleName;
  std::string sourceCapturedAt;
};
BOOST_DESCRIBE_STRUCT(SyncRecord, (),
                      (id, actor, verifiedBy, label, kind, source, target, createdAt, status, applied, skipped,
                       rowsCleared, rowsInserted, rowsUpdated, results, ruleName, sourceCapturedAt))

}  // namespace velk::domain

// Omission and key rules. Members not listed are always written.
namespace velk::json {

// This and the specialisations below must be declared before code that uses the rules of the same
// record; C++ does not allow a specialisation after the first use that would instantiate the
// general template.
template <>
struct RecordRules<domain::Connection> {
  static constexpr MemberRule rules[] = {
      {"defaultDatabase", Omit::whenEmpty},
      {"connectionString", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::PGTypeDependency> {
  // The first text is the C++ member name. "namespace" is a keyword and cannot name a member, so
  // the third entry supplies the key for the JSON.
  static constexpr MemberRule rules[] = {
      {"namespace_", Omit::never, "namespace"},
      {"array", Omit::whenEmpty},
      {"labels", Omit::whenEmpty},
      {"plainBase", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::Column> {
  // The flags listed here are left out when false. The member nullable is not listed, so its false
  // is written as well. Optional members use whenNone, which drops them when they hold no value.
  static constexpr MemberRule rules[] = {
      {"defaultValue", Omit::whenNone},
      {"comment", Omit::whenEmpty},
      {"primaryKey", Omit::whenEmpty},
      {"generated", Omit::whenEmpty},
      {"identity", Omit::whenEmpty},
      {"ownedSequence", Omit::whenEmpty},
      {"oceanChoices", Omit::whenNone},
      {"oceanCollectionText", Omit::whenEmpty},
      {"oceanCollectionFloat", Omit::whenEmpty},
      {"pgType", Omit::whenNone},
      {"pgProtectedStorage", Omit::whenEmpty},
      {"pgLocalType", Omit::whenEmpty},
      {"onUpdateTimestamp", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::DbIndex> {
  // The member unique is not listed, so a false there is still written.
  static constexpr MemberRule rules[] = {
      {"primary", Omit::whenEmpty},
      {"partial", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::DbTable> {
  // The member rows is not listed, so an absent row list appears as null and stays distinct from
  // []. An empty foreign key list leaves no key at all.
  static constexpr MemberRule rules[] = {
      {"definition", Omit::whenEmpty},
      {"foreignKeys", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::PGCatalogReference> {
  // Part of the canonical form: a reference without a signature has no such key. A text that
  // spells out an empty signature decodes but differs from its re-encoding, so
  // ReadPGCatalogReference refuses it.
  static constexpr MemberRule rules[] = {
      {"signature", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::SnapshotTable> {
  // A count of 0 leaves no key, so in the JSON it cannot be told from a count that was never set.
  static constexpr MemberRule rules[] = {
      {"rowCount", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::Snapshot> {
  // The engine is not listed, so its key is present even for Engine::other.
  static constexpr MemberRule rules[] = {
      {"packageKind", Omit::whenEmpty},
      {"sourceVersion", Omit::whenEmpty},
      {"sourceMode", Omit::whenEmpty},
      {"description", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::RuleMapping> {
  static constexpr MemberRule rules[] = {
      {"fixedParameters", Omit::whenEmpty},
      {"note", Omit::whenEmpty},
      {"table", Omit::whenEmpty},
      {"column", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::BuiltInTypePolicy> {
  // A policy without target types is written without the key and not with an empty list.
  static constexpr MemberRule rules[] = {
      {"targetTypes", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::RuleSet> {
  static constexpr MemberRule rules[] = {
      {"description", Omit::whenEmpty},
      {"commonTypePolicies", Omit::whenEmpty},
  };
};

template <>
struct RecordRules<domain::TableResult> {
  // The two row counts differ: unmatchedSourceRows disappears at 0, while rowsCleared disappears
  // only without a value. A table that was emptied but held no rows therefore still reports 0, and
  // one that was not emptied reports nothing.
  static constexpr MemberRule rules[] = {
      {"writeMode", Omit::whenEmpty},
      {"preservedFields", Omit::whenEmpty},
      {"unmatchedSourceRows", Omit::whenEmpty},
      {"rowsCleared", Omit::whenNone},
  };
};

template <>
struct RecordRules<domain::SyncRecord> {
  // As in a table result, rowsCleared keeps a 0. The counts of applied, skipped, inserted and
  // updated are not listed, so they are written even at 0.
  static constexpr MemberRule rules[] = {
      {"actor", Omit::whenEmpty},      {"verifiedBy", Omit::whenEmpty}, {"kind", Omit::whenEmpty},
      {"rowsCleared", Omit::whenNone}, {"ruleName", Omit::whenEmpty},   {"sourceCapturedAt", Omit::whenEmpty},
  };
};

}  // namespace velk::json
