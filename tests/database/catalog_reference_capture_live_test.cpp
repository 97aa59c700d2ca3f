// Catalog references on PostgreSQL standing in for KingbaseES: values of
// object-identifier and access-control columns are captured as portable
// reference texts when rows are read, and checked again on a second
// database before they would be written there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/codec.h"
#include "database/catalog_reference_capture.h"
#include "database/catalog_test_support.h"
#include "database/pg_catalog_objects.h"
#include "database/rows.h"
#include "domain/catalog_reference_wire.h"

namespace velk::database {
namespace {

using testing::execAll;
using testing::openAdapter;
using testing::testContext;

// Must match the name spelled out in the CREATE DATABASE and DROP DATABASE statements of the suite
// setup and teardown, which do not use this constant.
constexpr const char* kTargetDatabase = "velk_refs_target";

// The referenced table, the same on both databases.
const std::vector<std::string> kItems = {
    "DROP SCHEMA IF EXISTS velk_refs CASCADE",
    "CREATE SCHEMA velk_refs",
    "CREATE TABLE velk_refs.items (id int PRIMARY KEY, code text NOT NULL UNIQUE)",
    "COMMENT ON COLUMN velk_refs.items.code IS 'code'",
};

// Works on two databases reached through the same connection settings. The second database and the
// roles are made once per suite, while the velk_refs schema is rebuilt on both sides before each
// test, because tests change or drop the items table.
class PGCatalogReferences : public ::testing::Test {
 protected:
  // Roles belong to the whole PostgreSQL cluster, not to one database, so creating them here
  // through the source connection makes them visible from the target as well.
  static void SetUpTestSuite() {
    auto admin = openAdapter(testing::pgConnection("KingbaseES"), testing::pgPassword());
    ASSERT_NE(admin, nullptr);
    // The leading DROP clears a database left by an interrupted run. CREATE ROLE has no IF NOT
    // EXISTS form, hence the DO block. The second role carries double quotes in its name, doubled
    // inside the quoted identifier, to exercise quoting in access-control items.
    ASSERT_TRUE(
        execAll(*admin, {
                            "DROP DATABASE IF EXISTS velk_refs_target",
                            "CREATE DATABASE velk_refs_target",
                            "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'velk_refs_reader') THEN "
                            "CREATE ROLE velk_refs_reader NOLOGIN; END IF; "
                            "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'velk \"refs\"') THEN "
                            "CREATE ROLE \"velk \"\"refs\"\"\" NOLOGIN; END IF; END$$",
                        }));
  }
  // Best effort: results are discarded, and the two roles stay on the server for the next run to
  // find. PostgreSQL refuses to drop a database that still has sessions, so no test may keep a
  // target connection beyond its own fixture object.
  static void TearDownTestSuite() {
    auto admin = openAdapter(testing::pgConnection("KingbaseES"), testing::pgPassword());
    if (admin == nullptr) return;
    (void)admin->ExecContext(testContext(), "DROP SCHEMA IF EXISTS velk_refs CASCADE");
    (void)admin->ExecContext(testContext(), "DROP DATABASE IF EXISTS velk_refs_target");
  }
  // The items table has to exist before refs is filled, since the regclass input 'velk_refs.items'
  // is resolved while the INSERT runs. The CASCADE drop in kItems also removes the refs table of
  // the previous test.
  void SetUp() override {
    source_ = openAdapter(testing::pgConnection("KingbaseES"), testing::pgPassword());
    target_ = openAdapter(testing::pgConnection("KingbaseES"), testing::pgPassword(), kTargetDatabase);
    ASSERT_NE(source_, nullptr);
    ASSERT_NE(target_, nullptr);
    ASSERT_TRUE(execAll(*source_, kItems));
    ASSERT_TRUE(execAll(*target_, kItems));
    // Only the source gets refs. Row 1 holds the portable values plus the awkward array shapes: a
    // lower bound of 0, a NULL element and a 2 by 1 nesting. Row 3 is all NULL apart from its id.
    // The role velk_scram, named as grantor, must exist and be the connecting user, which the
    // first test checks.
    ASSERT_TRUE(execAll(
        *source_,
        {
            "CREATE TABLE velk_refs.refs (id int PRIMARY KEY, t regtype, c regclass, p regproc, pp regprocedure, "
            "o regoper, oo regoperator, r regrole, cfg regconfig, d regdictionary, a aclitem, ts regtype[], "
            "rs regrole[], acl aclitem[])",
            "INSERT INTO velk_refs.refs VALUES (1, 'int4', 'velk_refs.items', 'starts_with', "
            "'starts_with(text,text)', '^@', '^@(text,text)', 'velk_refs_reader', 'simple', 'simple', "
            "'velk_refs_reader=r*w/velk_scram', '[0:1]={int4,text}', '{velk_refs_reader,NULL}', "
            "'{{\"\\\"velk \\\"\\\"refs\\\"\\\"\\\"=r/velk_scram\"},{\"=arw/velk_scram\"}}')",
            // Values that stay as read, the empty role and arrays without elements.
            "INSERT INTO velk_refs.refs (id, t, c, r, a, ts, rs, acl) VALUES (2, 'float8', 'pg_catalog.pg_class', 0, "
            "'=r/velk_scram', '{int4,float8}', '{}', '{}')",
            "INSERT INTO velk_refs.refs (id) VALUES (3)",
        }));
  }

  // NULL comes back as the text "null", so callers can compare both cases as strings. A value that
  // is not a string fails the test without stopping it.
  std::string value(const domain::RowPage& rows, std::size_t row, std::string_view column) {
    const domain::RowValue v = rows.find(row, column);
    if (v.isNull()) return "null";
    EXPECT_TRUE(v.isString()) << column;
    return std::string(v.text);
  }

  std::unique_ptr<Adapter> source_;
  std::unique_ptr<Adapter> target_;
};

// On a malformed text the failure is recorded and an empty reference is returned, so the caller's
// own comparisons still run and report.
domain::PGCatalogReference reference(const std::string& wire) {
  auto r = domain::ReadPGCatalogReference(wire);
  EXPECT_TRUE(r) << "not a canonical reference text: " << wire;
  return r.value_or(domain::PGCatalogReference{});
}

// Row indexes 0, 1 and 2 stand for ids 1, 2 and 3, so the checks depend on Rows returning them in
// that order.
TEST_F(PGCatalogReferences, ValuesAreCapturedAsCanonicalReferenceTexts) {
  auto rows = Rows(testContext(), *source_, "velk_refs", "refs", 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);

  // The digest of int4 is that of its type record.
  const std::string int4Digest =
      sha256Hex(R"({"Kind":"b","Category":"N","Alignment":"i","Storage":"p","Length":4,"ByValue":true})");
  // Comparing the whole text fixes the prefix, the key order and the absence of a signature key
  // for a type.
  EXPECT_EQ(value(*rows, 0, "t"),
            R"(pg-catalog-reference:{"kind":"regtype","schema":"pg_catalog","name":"int4","digest":")" + int4Digest +
                R"("})");

  struct Want {
    const char* column;
    const char* kind;
    const char* schema;
    const char* name;
    const char* signature;
  };
  // The regproc and regoper values were entered by bare name, which PostgreSQL accepts only when
  // the name is not overloaded. Their references still carry the argument types, the same as the
  // regprocedure and regoperator ones. Roles have no schema in PostgreSQL, yet their references
  // say pg_catalog.
  const Want wants[] = {
      {"c", "regclass", "velk_refs", "items", ""},
      {"p", "regproc", "pg_catalog", "starts_with", "text,text"},
      {"pp", "regprocedure", "pg_catalog", "starts_with", "text,text"},
      {"o", "regoper", "pg_catalog", "^@", "text,text"},
      {"oo", "regoperator", "pg_catalog", "^@", "text,text"},
      {"r", "regrole", "pg_catalog", "velk_refs_reader", ""},
      {"cfg", "regconfig", "pg_catalog", "simple", ""},
      {"d", "regdictionary", "pg_catalog", "simple", ""},
  };
  for (const Want& w : wants) {
    domain::PGCatalogReference r = reference(value(*rows, 0, w.column));
    EXPECT_EQ(r.kind, w.kind) << w.column;
    EXPECT_EQ(r.schema, w.schema) << w.column;
    EXPECT_EQ(r.name, w.name) << w.column;
    EXPECT_EQ(r.signature, w.signature) << w.column;
  }

  // For an access-control item the signature field holds a role proof, with grantor, optional
  // grantee and privileges, instead of argument types.
  domain::PGCatalogReference acl = reference(value(*rows, 0, "a"));
  auto proof = domain::ReadPGACLRoleProof(acl.signature);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->grantor.name, testing::pgConnection("KingbaseES").username);
  ASSERT_TRUE(proof->grantee);
  EXPECT_EQ(proof->grantee->name, "velk_refs_reader");
  // The star after r is the grant option for SELECT, so it has to survive capture along with the
  // plain w.
  EXPECT_EQ(proof->privileges, "r*w");

  auto types = domain::ReadPGCatalogReferenceArray(value(*rows, 0, "ts"), "regtype");
  ASSERT_TRUE(types) << value(*rows, 0, "ts");
  ASSERT_EQ(types->dimensions.size(), 1u);
  // The literal '[0:1]={int4,text}' starts at 0 instead of the usual 1. Its size is 1 - 0 + 1 = 2,
  // and both numbers must be kept to rebuild the same array.
  EXPECT_EQ(types->dimensions[0].lower, 0);
  EXPECT_EQ(types->dimensions[0].size, 2);
  ASSERT_EQ(types->elements.size(), 2u);
  EXPECT_EQ(types->elements[1]->name, "text");
  auto roles = domain::ReadPGCatalogReferenceArray(value(*rows, 0, "rs"), "regrole");
  ASSERT_TRUE(roles) << value(*rows, 0, "rs");
  // A NULL element stays in its position as an empty optional, so elements must be tested before
  // they are dereferenced.
  EXPECT_FALSE(roles->elements[1]);
  auto acls = domain::ReadPGCatalogReferenceArray(value(*rows, 0, "acl"), "aclitem");
  ASSERT_TRUE(acls) << value(*rows, 0, "acl");
  // The literal nests two lists of one item each, giving sizes 2 and 1, while elements is a flat
  // list in reading order.
  ASSERT_EQ(acls->dimensions.size(), 2u);
  EXPECT_EQ(acls->dimensions[0].size, 2);
  EXPECT_EQ(acls->dimensions[1].size, 1);
  auto quoted = domain::ReadPGACLRoleProof(acls->elements[0]->signature);
  ASSERT_TRUE(quoted);
  // The proof holds the bare role name, with the array, item and identifier quoting all removed.
  EXPECT_EQ(quoted->grantee->name, "velk \"refs\"");
  auto publicItem = domain::ReadPGACLRoleProof(acls->elements[1]->signature);
  ASSERT_TRUE(publicItem);
  // An item such as =arw/velk_scram names nobody before the equals sign, which means PUBLIC, and
  // is read as an absent grantee.
  EXPECT_FALSE(publicItem->grantee);

  // Not portable: left exactly as read.
  EXPECT_EQ(value(*rows, 1, "t"), "701");
  EXPECT_EQ(value(*rows, 1, "c"), "1259");
  // One element outside the portable set, float8 here, keeps the whole array as read, even though
  // int4 alone would be captured.
  EXPECT_EQ(value(*rows, 1, "ts").substr(0, 8), "00000001");
  // From here on the values are captured again: role 0 has a reference of its own, and the empty
  // arrays below become wire texts with no dimensions.
  EXPECT_EQ(value(*rows, 1, "r"), domain::Wire(domain::EmptyPGRoleReference()));
  EXPECT_NE(reference(value(*rows, 1, "a")).signature.find(R"("grantee":null)"), std::string::npos);
  EXPECT_EQ(value(*rows, 1, "rs"), R"(pg-catalog-reference-array:{"dimensions":[],"elements":[]})");
  EXPECT_EQ(value(*rows, 1, "acl"), R"(pg-catalog-reference-array:{"dimensions":[],"elements":[]})");
  for (const char* column : {"t", "c", "a", "ts", "acl"}) EXPECT_EQ(value(*rows, 2, column), "null") << column;
}

// Follows the two-step use of VerifyPGCatalogReference: a preview call without a transaction or
// expected value, then a call inside a transaction that is given the preview's result.
TEST_F(PGCatalogReferences, SameObjectsVerifyOnASecondDatabase) {
  auto rows = Rows(testContext(), *source_, "velk_refs", "refs", 10, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<domain::PGCatalogReference> references;
  for (const char* column : {"t", "c", "p", "pp", "o", "oo", "r", "cfg", "d", "a"}) {
    references.push_back(reference(value(*rows, 0, column)));
  }
  const domain::PGCatalogReference emptyRole = reference(value(*rows, 1, "r"));
  references.push_back(emptyRole);
  references.push_back(reference(value(*rows, 1, "a")));
  // The rs column is left out because its NULL element would be an empty optional, and the loop
  // below dereferences each element. The element kind is picked from the first letter of the
  // column name, so another column added here needs that choice extended.
  for (const char* column : {"ts", "acl"}) {
    auto array = domain::ReadPGCatalogReferenceArray(value(*rows, 0, column), column[0] == 't' ? "regtype" : "aclitem");
    ASSERT_TRUE(array);
    for (const auto& element : array->elements) references.push_back(*element);
  }

  for (const domain::PGCatalogReference& r : references) {
    auto preview = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", r);
    ASSERT_TRUE(preview) << domain::Wire(r) << ": " << preview.error().message();
    // A new transaction for each reference, as the commit at the end of the loop body closes it.
    auto tx = target_->BeginTx(testContext(), TxOptions{Isolation::serializable, false});
    ASSERT_TRUE(tx) << tx.error().message();
    auto write = VerifyPGCatalogReference(testContext(), *target_, tx->get(), *preview, r);
    ASSERT_TRUE(write) << domain::Wire(r) << ": " << write.error().message();
    // An unchanged object must give the same result in both calls; that equality is what lets the
    // second call detect a rebuild.
    EXPECT_EQ(*write, *preview);
    ASSERT_TRUE((*tx)->commit(testContext()));
  }
  auto none = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", emptyRole);
  ASSERT_TRUE(none);
  // The same 0 that was inserted into the role column of row 2.
  EXPECT_EQ(*none, "0");
}

// The reference and preview are taken once, then the target is altered step by step. Each check
// builds on the state left by the one before, so the order matters.
TEST_F(PGCatalogReferences, TableRebuiltOrChangedAfterPreviewIsRefused) {
  auto rows = Rows(testContext(), *source_, "velk_refs", "refs", 1, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  const domain::PGCatalogReference table = reference(value(*rows, 0, "c"));
  auto preview = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", table);
  ASSERT_TRUE(preview) << preview.error().message();

  // Dropped and created again with the same definition.
  ASSERT_TRUE(execAll(*target_, kItems));
  auto tx = target_->BeginTx(testContext(), TxOptions{Isolation::readCommitted, false});
  ASSERT_TRUE(tx);
  // The definition still matches the source, so the digest alone would pass. Only the preview
  // result passed in reveals that this is another table.
  auto rebuilt = VerifyPGCatalogReference(testContext(), *target_, tx->get(), *preview, table);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message(), "目标引用对象在预览后已被重建");
  EXPECT_TRUE(isError(rebuilt.error(), errPGReferenceRebuilt));
  // The table stays locked to the end of the transaction.
  auto locks = (*tx)->query(testContext(),
                            "SELECT count(*) FROM pg_catalog.pg_locks WHERE pid = pg_catalog.pg_backend_pid() AND "
                            "relation = 'velk_refs.items'::regclass AND mode = 'ShareUpdateExclusiveLock'");
  ASSERT_TRUE(locks);
  // The lock is held although the check was refused. The query has to run in the same transaction,
  // since it filters on its own backend and the lock is gone after the rollback.
  EXPECT_EQ(locks->text(0, 0), "1");
  // Ends the lock before the statements below, as DROP TABLE on the same table conflicts with it.
  ASSERT_TRUE((*tx)->rollback(testContext()));
  // With no expected value the rebuilt table is accepted, but under a new result, different from
  // the first preview.
  auto fresh = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", table);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_NE(*fresh, *preview);

  // A column comment changed on the target changes the digest.
  ASSERT_TRUE(execAll(*target_, {"COMMENT ON COLUMN velk_refs.items.code IS 'other'"}));
  // The empty expected value rules out the rebuild check, so this refusal comes from the
  // definition alone.
  auto changed = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", table);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "目标引用对象不存在，或定义与来源不一致");
  EXPECT_TRUE(isError(changed.error(), errPGReferenceMismatch));
  EXPECT_EQ(changed.error().cause(), nullptr);

  // A missing table, and a grantee whose attributes differ.
  ASSERT_TRUE(execAll(*target_, {"DROP TABLE velk_refs.items"}));
  auto missing = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", table);
  ASSERT_FALSE(missing);
  // An absent table gives the same error as a differing one; callers cannot tell the two apart by
  // the code.
  EXPECT_TRUE(isError(missing.error(), errPGReferenceMismatch));
  const domain::PGCatalogReference acl = reference(value(*rows, 0, "a"));
  // The role is shared by both databases, but rows was read before this change, so the reference
  // still describes the old attributes.
  ASSERT_TRUE(execAll(*target_, {"ALTER ROLE velk_refs_reader CREATEDB"}));
  auto other = VerifyPGCatalogReference(testContext(), *target_, nullptr, "", acl);
  // Restored before the assertion on purpose: a failing ASSERT returns at once, and the role
  // outlives the suite, so CREATEDB would carry over into later tests and runs.
  ASSERT_TRUE(execAll(*target_, {"ALTER ROLE velk_refs_reader NOCREATEDB"}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "目标引用对象不存在，或定义与来源不一致");
}

// Which tables may be referenced: plain permanent tables whose definition
// the digest covers whole.
TEST_F(PGCatalogReferences, TablesOutsideThePortableRange) {
  // These extra objects need no cleanup here, because the next setup drops the schema with
  // CASCADE.
  ASSERT_TRUE(execAll(
      *source_,
      {
          "CREATE TYPE velk_refs.mood AS ENUM ('ok')",
          "CREATE TABLE velk_refs.checked (id int PRIMARY KEY CHECK (id > 0))",
          "CREATE TABLE velk_refs.child (id int PRIMARY KEY REFERENCES velk_refs.items (id))",
          "CREATE TABLE velk_refs.defaulted (id int PRIMARY KEY, v int DEFAULT 1)",
          "CREATE TABLE velk_refs.serial (id serial PRIMARY KEY)",
          "CREATE TABLE velk_refs.ident (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY)",
          "CREATE TABLE velk_refs.gen (id int PRIMARY KEY, g int GENERATED ALWAYS AS (id * 2) STORED)",
          "CREATE TABLE velk_refs.typed (id int PRIMARY KEY, m velk_refs.mood)",
          "CREATE TABLE velk_refs.partial (id int PRIMARY KEY, v int)",
          "CREATE INDEX partial_v ON velk_refs.partial (v) WHERE v > 0",
          "CREATE TABLE velk_refs.parent (id int PRIMARY KEY)",
          "CREATE TABLE velk_refs.heir (extra int) INHERITS (velk_refs.parent)",
          "CREATE TABLE velk_refs.triggered (id int PRIMARY KEY)",
          "CREATE FUNCTION velk_refs.noop() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$",
          "CREATE TRIGGER t BEFORE INSERT ON velk_refs.triggered FOR EACH ROW EXECUTE FUNCTION velk_refs.noop()",
          "CREATE UNLOGGED TABLE velk_refs.unlogged (id int PRIMARY KEY)",
          "CREATE VIEW velk_refs.seen AS SELECT 1 AS one",
          "CREATE TABLE velk_refs.keys_only (id int PRIMARY KEY, u int UNIQUE)",
      }));
  // Asks for the reference directly by name, which exposes the reason for a refusal.
  auto find = [&](const char* name) {
    return pgCatalogReference(testContext(), *source_, source_->db(), "regclass", "", "velk_refs", name, "");
  };
  // Each table adds one feature to an otherwise plain definition. The parent table is refused too,
  // although its own columns are ordinary, because another table inherits from it.
  for (const char* name :
       {"checked", "child", "defaulted", "serial", "ident", "gen", "typed", "partial", "parent", "heir", "triggered"}) {
    auto r = find(name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(isError(r.error(), errPGReferenceOutOfScope)) << name << ": " << r.error().message();
    EXPECT_EQ(r.error().message(), "目录对象不在可核验的类型或定义范围内");
  }
  // These count as not found instead of found and refused: an unlogged table is not permanent and
  // a view is not a table, so the error is errNoRows.
  for (const char* name : {"unlogged", "seen"}) {
    auto r = find(name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(isError(r.error(), errNoRows)) << name << ": " << r.error().message();
    EXPECT_FALSE(isError(r.error(), errPGReferenceOutOfScope));
  }
  // The counterpart to the refusals: primary key and unique constraints alone keep a table in
  // range, as with the items table.
  auto keys = find("keys_only");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_TRUE(domain::Valid(keys->reference));

  // Types and roles: only the whitelist, and names matched byte for byte.
  auto float8 = pgCatalogReference(testContext(), *source_, source_->db(), "regtype", "", "pg_catalog", "float8", "");
  ASSERT_FALSE(float8);
  EXPECT_TRUE(isError(float8.error(), errPGReferenceOutOfScope));
  // The role exists in lower case, and PostgreSQL would fold an unquoted name to it. The lookup
  // does not fold, so it finds no row.
  auto upper =
      pgCatalogReference(testContext(), *source_, source_->db(), "regrole", "", "pg_catalog", "VELK_REFS_READER", "");
  ASSERT_FALSE(upper);
  EXPECT_TRUE(isError(upper.error(), errNoRows));
}

}  // namespace
}  // namespace velk::database
