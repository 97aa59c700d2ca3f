// Catalog references without a server: the two array forms the row reader
// delivers, the capture's caching and failures against a double that
// answers the lookups, and the refusals of the target check that need no
// statement at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/catalog_reference_capture.h"
#include "database/pg_catalog_objects.h"
#include "domain/catalog_reference_wire.h"
#include "pgwire/errors.h"
#include "support/fake_engine.h"

namespace velk::database {
namespace {

using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::fakeRows;
using velk::testing::pgServerError;

// The tests cover two directions. Capture takes a page that was read with object identifiers or
// access items, looks the objects up by identifier or role name, and overwrites the cells with
// portable references holding name and definition digest; what cannot be made portable keeps its
// text. Resolution and verification go the other way, from a reference to an object on the target.
// Scripted rows feed the lookups, and the expected digests are computed from the same definition
// values. Counts of recorded statements show what was asked and what was not.
Context tenSeconds() { return Context().withTimeout(std::chrono::seconds(10)); }

// Big-endian words of a binary array form, as hexadecimal.
std::string words(std::initializer_list<std::int64_t> values) {
  // The values are 64-bit so that a list can hold both -1 and 0xffffffff, which both print as
  // ffffffff. Only the position tells them apart: as a length it marks a NULL element, as a value
  // it is the identifier 4294967295.
  std::string out;
  char buf[9];
  for (std::int64_t v : values) {
    // Eight digits and the terminating zero fill the nine bytes of buf exactly.
    std::snprintf(buf, sizeof buf, "%08x", static_cast<std::uint32_t>(v));
    out += buf;
  }
  return out;
}

TEST(PGReferenceArrayForm, BinaryArrayFormsOfObjectIdentifiers) {
  // ndim, null flag, element type, per dimension size and lower bound, elements.
  auto two = pgCatalogReferenceArrayOIDs(words({1, 1, 2206, 2, 0, 4, 23, -1}));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->dimensions.size(), 1u);
  EXPECT_EQ(two->dimensions[0].lower, 0);
  EXPECT_EQ(two->dimensions[0].size, 2);
  // Length 4 and value 23 give the first element; length -1 has no value after it and becomes an
  // empty string, the sign for NULL in oids.
  EXPECT_EQ(two->oids, (std::vector<std::string>{"23", ""}));
  auto empty = pgCatalogReferenceArrayOIDs(words({0, 0, 2206}));
  ASSERT_TRUE(empty);
  // An array without elements has zero dimensions, so its form ends after the three header words.
  EXPECT_TRUE(empty->dimensions.empty() && empty->oids.empty());
  auto square = pgCatalogReferenceArrayOIDs(words({2, 0, 2206, 2, 1, 1, 5, 4, 1, 4, 0xffffffff}));
  ASSERT_TRUE(square);
  // Identifiers are unsigned: the word ffffffff reads as 4294967295 and not as -1. Elements of a
  // two-dimensional array are listed flat, with the shape kept in dimensions.
  EXPECT_EQ(square->oids, (std::vector<std::string>{"1", "4294967295"}));

  // Sizes are checked before they are used. Lower bound 2147483647 with size 2 would end at
  // 2147483648, past the signed 32-bit range, and 65536 times 65536 is 2^32, which would wrap to 0
  // in 32-bit arithmetic. PostgreSQL arrays have at most six dimensions, so a seventh is refused.
  const std::pair<const char*, std::string> refused[] = {
      {"a NULL element without the null flag", words({1, 0, 2206, 1, 1, -1})},
      {"an element of 8 bytes", words({1, 1, 2206, 1, 1, 8, 23, 0})},
      {"one byte too many", words({1, 1, 2206, 1, 1, 4, 23}) + "00"},
      {"seven dimensions", words({7, 0, 2206})},
      {"null flag 2", words({0, 2, 2206})},
      {"element type 0", words({0, 0, 0})},
      {"size 0", words({1, 0, 2206, 0, 1})},
      {"upper bound past 2^31-1", words({1, 0, 2206, 2, 2147483647, 4, 1, 4, 2})},
      {"more elements than bytes", words({2, 0, 2206, 65536, 1, 65536, 1, 4, 1})},
      {"short header", "0000000100000000"},
      {"not hexadecimal", "zz"},
  };
  // The bytes must be used up exactly, so input that is too long is refused just as input that is
  // too short.
  for (const auto& [what, hex] : refused) EXPECT_FALSE(pgCatalogReferenceArrayOIDs(hex)) << what;
}

// The text is a JSON pair: the bounds as PostgreSQL prints them, then the items nested to match.
// Bounds [1:2] mean lower 1 and size 2-1+1 = 2.
TEST(PGReferenceArrayForm, AccessItemArraysAsDimensionsAndJSON) {
  auto flat = pgACLArrayText(R"(["[1:2]", ["=r/a", null]])");
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->dimensions.size(), 1u);
  EXPECT_EQ(flat->dimensions[0].lower, 1);
  EXPECT_EQ(flat->dimensions[0].size, 2);
  ASSERT_EQ(flat->items.size(), 2u);
  EXPECT_EQ(*flat->items[0], "=r/a");
  // A null item stays in the list as an empty optional, so that positions and the item count still
  // agree with the dimensions.
  EXPECT_FALSE(flat->items[1]);
  auto nested = pgACLArrayText(R"(["[0:1][-1:-1]", [["x=r/a"], ["y=w/a"]]])");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->dimensions[1].lower, -1);
  // Bounds [0:1][-1:-1] describe 2 times 1 elements, so the nested items flatten to two.
  EXPECT_EQ(nested->items.size(), 2u);
  auto empty = pgACLArrayText("[null,[]]");
  ASSERT_TRUE(empty);
  // PostgreSQL gives NULL for the dimensions of an empty array, so null is accepted here, but only
  // together with an empty item list.
  EXPECT_TRUE(empty->dimensions.empty() && empty->items.empty());

  // Bounds and nesting are held against each other in both directions, because an array rebuilt
  // from disagreeing parts would have another shape than the source.
  for (const char* text : {
           R"(["[1:3]", ["=r/a", null]])",  // the dimension disagrees with the nesting
           R"(["[1:1][1:1]", ["=r/a"]])",   // not nested deep enough
           R"(["[1:1]", [1]])",             // an element that is no text
           R"(["[2:1]", []])",              // upper below lower
           R"(["[1:2", ["=r/a", null]])",   // no closing bracket
           R"(["[1:1][1:1][1:1][1:1][1:1][1:1][1:1]", [[[[[[["=r/a"]]]]]]]])",
           R"([null, ["=r/a"]])",  // elements without dimensions
           R"(["[1:1]"])",
           R"(["[1:1]", null])",
       }) {
    EXPECT_FALSE(pgACLArrayText(text)) << text;
  }
}

// A KingbaseES double whose type lookups answer int4 and count the asks.
constexpr const char* kTypeLookup = "SELECT CAST(t.oid AS text), n.nspname, t.typname";

TEST(PGReferenceCapture, EachObjectIsLookedUpOncePerPage) {
  FakeEngine engine("KingbaseES");
  engine.on(velk::testing::FakeStatement::prefix(kTypeLookup).withFirstArgument("23"),
            fakeRows({{"23", "pg_catalog", "int4", "b", "N", "i", "p", "4", "t"}}));
  engine.on(velk::testing::FakeStatement::prefix(kTypeLookup).withFirstArgument("701"),
            fakeRows({{"701", "pg_catalog", "float8", "b", "N", "d", "p", "8", "t"}}));
  auto adapter = engine.adapter();
  // The three rows mention type 23 four times and type 701 twice, in the plain column and inside
  // arrays. Both columns share the same memory of lookups, so six mentions need only two
  // statements.
  domain::RowPage rows = domain::RowPage::fromRows({
      {{"t", json::Value("23")}, {"ts", json::Value(words({1, 1, 2206, 2, 1, 4, 23, 4, 701}))}},
      {{"t", json::Value("23")}, {"ts", json::Value(words({1, 1, 2206, 2, 1, 4, 23, -1}))}},
      {{"t", json::Value("701")}, {"ts", json::Value()}},
  });
  // The flag beside the kind tells whether the cell is a single identifier or the binary form of
  // an array.
  PGCatalogRefColumns columns{{"t", {"regtype", false}}, {"ts", {"regtype", true}}};
  ASSERT_TRUE(addPGCatalogReferences(tenSeconds(), *adapter, adapter->db(), rows, columns));
  EXPECT_EQ(engine.asked(kTypeLookup), 2);  // 23 once, 701 once
  // The expected reference is built by hand from the scripted row. The digest covers the
  // definition values b, N, i, p, 4 and true, while identifier 23 appears nowhere in it, since it
  // holds only for one server.
  const domain::PGCatalogReference int4{"regtype", "pg_catalog", "int4",
                                        digestPGReference(PGTypeDefinition{"b", "N", "i", "p", 4, true}), ""};
  EXPECT_EQ(rows.find(0, "t").text, domain::Wire(int4));
  EXPECT_EQ(rows.find(1, "t").text, domain::Wire(int4));
  EXPECT_EQ(rows.find(2, "t").text, "701");  // float8 is not portable
  // One element not portable: the whole array stays as read.
  EXPECT_EQ(rows.find(0, "ts").text, words({1, 1, 2206, 2, 1, 4, 23, 4, 701}));
  // Here the lower bound comes first and the size second, the reverse of the binary form. The NULL
  // element is kept as an empty optional and does not stop the array from being portable.
  domain::PGCatalogReferenceArray array{{{1, 2}}, {int4, std::nullopt}};
  EXPECT_EQ(rows.find(1, "ts").text, domain::Wire(array));
  // A NULL cell has nothing to look up and stays NULL.
  EXPECT_TRUE(rows.find(2, "ts").isNull());
}

TEST(PGReferenceCapture, FailuresNameTheColumn) {
  // Both lookups fail with the same server error, so the cases differ only in the column, the
  // projection and the value that lead to them.
  FakeEngine engine("KingbaseES");
  engine.on(velk::testing::FakeStatement::prefix(kTypeLookup),
            fakeFailure(pgServerError("57014", "canceling statement")));
  engine.on(velk::testing::FakeStatement::prefix("SELECT CAST(r.oid AS text), r.rolname"),
            fakeFailure(pgServerError("57014", "canceling statement")));
  auto adapter = engine.adapter();
  struct Case {
    const char* column;
    PGCatalogRefProjection projection;
    json::Value value;
    const char* want;
    bool serverCause;  // the cause stays testable
  };
  // The third case has a NULL element with a null flag of 0. It is refused while the array is
  // parsed, before any lookup, so there is no server cause to find and the message carries no
  // server text.
  const Case cases[] = {
      {"t", {"regtype", false}, json::Value("23"), "无法读取字段 t 的目录引用: canceling statement", true},
      {"ts",
       {"regtype", true},
       json::Value(words({1, 0, 2206, 1, 1, 4, 23})),
       "无法读取字段 ts 的数组目录引用: canceling statement",
       true},
      {"ts",
       {"regtype", true},
       json::Value(words({1, 0, 2206, 1, 1, -1})),
       "无法读取字段 ts 的原生目录引用数组",
       false},
      {"a", {"aclitem", false}, json::Value("=r/owner"), "无法读取字段 a 的角色引用: canceling statement", true},
  };
  for (const Case& c : cases) {
    domain::RowPage rows = domain::RowPage::fromRows({{{c.column, c.value}}});
    auto done = addPGCatalogReferences(tenSeconds(), *adapter, adapter->db(), rows, {{c.column, c.projection}});
    ASSERT_FALSE(done) << c.want;
    EXPECT_EQ(done.error().message(), c.want);
    // The check runs both ways: a server cause must be present where expected and absent where the
    // failure is local.
    EXPECT_EQ(isError(done.error(), pgwire::errServer), c.serverCause) << c.want;
  }
  // Access items that cannot be made portable stay as read, without a lookup.
  for (const char* item : {"123=r/owner", "=r/456", "x=r**/owner", "=r", "\"\"=r/owner"}) {
    domain::RowPage rows = domain::RowPage::fromRows({{{"a", json::Value(item)}}});
    // The role lookup of this double fails, and the cases above show that such a failure is
    // reported. Success here therefore means no lookup was made for items with numeric roles, a
    // doubled grant mark, no grantor or an empty quoted name.
    ASSERT_TRUE(addPGCatalogReferences(tenSeconds(), *adapter, adapter->db(), rows, {{"a", {"aclitem", false}}}))
        << item;
    EXPECT_EQ(rows.find(0, "a").text, item);
  }
}

TEST(PGReferenceCapture, MissingRolesLeaveTheItemAsRead) {
  FakeEngine engine("KingbaseES");
  engine.on(velk::testing::FakeStatement::prefix("SELECT CAST(r.oid AS text), r.rolname"), fakeRows({}, 10));
  auto adapter = engine.adapter();
  domain::RowPage rows = domain::RowPage::fromRows(
      {{{"a", json::Value("=r/gone")}}, {{"a", json::Value("=w/gone")}}, {{"a", json::Value()}}});
  // A role that is not found is no error: the call succeeds and leaves the cell alone, unlike a
  // lookup that fails.
  ASSERT_TRUE(addPGCatalogReferences(tenSeconds(), *adapter, adapter->db(), rows, {{"a", {"aclitem", false}}}));
  EXPECT_EQ(rows.find(0, "a").text, "=r/gone");
  EXPECT_EQ(rows.find(1, "a").text, "=w/gone");
  // Two items name the same role and the NULL names none, so one statement is enough.
  EXPECT_EQ(engine.asked("r.rolname"), 1);  // the missing role is remembered too
}

// A second starts_with in pg_catalog makes the name alone ambiguous; with
// its argument types the whitelisted one still resolves.
TEST(PGReferenceResolution, CallablesNamedAloneMustBeTheOnlyOneOfTheirName) {
  FakeEngine engine("KingbaseES");
  // Both overloads are returned for the name, so the code and not the double has to decide whether
  // the name is unique.
  engine.on(velk::testing::FakeStatement::containing("FROM pg_catalog.pg_proc p ").withFirstArgument("starts_with"),
            fakeRows({{"3696", "starts_with", "text", "text", "bool", "text_starts_with", "t", "2"},
                      {"90001", "starts_with", "int4", "int4", "bool", "int4_starts", "t", "2"}}));
  auto adapter = engine.adapter();
  // The argument types are given here too, but regproc identifies a function by name alone. They
  // cannot resolve the ambiguity, and the reference is out of scope.
  auto alone = pgCatalogReference(tenSeconds(), *adapter, adapter->db(), "regproc", "", "pg_catalog", "starts_with",
                                  "text,text");
  ASSERT_FALSE(alone);
  EXPECT_TRUE(isError(alone.error(), errPGReferenceOutOfScope));
  auto withArguments = pgCatalogReference(tenSeconds(), *adapter, adapter->db(), "regprocedure", "", "pg_catalog",
                                          "starts_with", "text,text");
  ASSERT_TRUE(withArguments) << withArguments.error().message();
  EXPECT_EQ(withArguments->oid, "3696");
  // The digest is made from argument types, result type, source symbol and the flag; the server's
  // identifier 3696 is returned beside it in oid.
  EXPECT_EQ(withArguments->reference.digest,
            digestPGReference(PGCallableDefinition{"text", "text", "bool", "text_starts_with", true}));
  EXPECT_EQ(withArguments->reference.signature, "text,text");
  // Outside the whitelist nothing is asked.
  const int asked = engine.asked("pg_catalog.pg_proc");
  auto lower =
      pgCatalogReference(tenSeconds(), *adapter, adapter->db(), "regproc", "", "pg_catalog", "lower", "text,text");
  ASSERT_FALSE(lower);
  EXPECT_TRUE(isError(lower.error(), errPGReferenceOutOfScope));
  EXPECT_EQ(engine.asked("pg_catalog.pg_proc"), asked);
}

// openGauss: roles carry its own administration attributes, partitioned
// tables are never found, and access items are captured as on KingbaseES.
TEST(PGReferenceResolution, OpenGaussRolesAndTables) {
  FakeEngine engine("openGauss");
  // The match pins the select list. openGauss gets the constant false for the seventh flag, and
  // its own administration attributes are joined with commas into one text, which becomes
  // t,t,t,t,t,t,n in the scripted row.
  engine.on(velk::testing::FakeStatement::containing(
                "r.rolreplication, false, pg_catalog.concat_ws(',', r.rolsystemadmin, r.rolauditadmin, "
                "r.rolmonitoradmin, r.roloperatoradmin, r.rolpolicyadmin, r.roluseft, r.rolkind) "
                "FROM pg_catalog.pg_roles r WHERE CAST(r.rolname AS text) COLLATE \"C\" = CAST($1 AS text) "
                "COLLATE \"C\""),
            fakeRows({{"10", "omm", "t", "t", "t", "t", "t", "t", "f", "t,t,t,t,t,t,n"}}));
  // The table lookup admits only ordinary, permanent, unpartitioned tables. It finds no row for
  // 16390, so that cell keeps the identifier as read while the access item in the same row is
  // still captured.
  engine.on(velk::testing::FakeStatement::containing(
                "WHERE c.relkind = 'r' AND c.relpersistence = 'p' AND c.parttype = 'n' AND c.oid = "),
            fakeRows({}, 6));
  auto adapter = engine.adapter();
  domain::RowPage rows = domain::RowPage::fromRows({{{"a", json::Value("=r/omm")}, {"c", json::Value("16390")}}});
  ASSERT_TRUE(addPGCatalogReferences(tenSeconds(), *adapter, adapter->db(), rows,
                                     {{"a", {"aclitem", false}}, {"c", {"regclass", false}}}));
  EXPECT_EQ(rows.find(0, "c").text, "16390");
  auto acl = domain::ReadPGCatalogReference(std::string(rows.find(0, "a").text));
  ASSERT_TRUE(acl) << rows.find(0, "a").text;
  // The roles of an access item travel inside the signature of its reference, so it is unpacked in
  // two steps, and the grantor's digest is compared with the definition from the scripted row.
  auto proof = domain::ReadPGACLRoleProof(acl->signature);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->grantor.digest,
            digestPGReference(PGRoleDefinition{true, true, true, true, true, true, false, "t,t,t,t,t,t,n"}));
}

// ---- The target check's refusals that need no statement

domain::PGCatalogReference tableReference(std::string schema, std::string digest) {
  return domain::PGCatalogReference{"regclass", std::move(schema), "items", std::move(digest), ""};
}

TEST(PGReferenceVerification, RefusedWithoutAnyStatement) {
  // The digest is 64 characters long; the third case keeps that length but ends in an upper-case
  // A, so it is refused for its form alone.
  const std::string digest(64, 'a');
  const domain::PGCatalogReference valid = tableReference("public", digest);
  struct Case {
    const char* engine;
    domain::PGCatalogReference reference;
    const char* want;
  };
  // The first three are out of scope by engine, schema or digest form. Both role references are
  // turned away on openGauss with the message for a changed object, although the empty one is
  // accepted on KingbaseES below.
  const Case cases[] = {
      {"OceanBase", valid, "目录对象不在可核验的类型或定义范围内"},
      {"KingbaseES", tableReference("pg_catalog", digest), "目录对象不在可核验的类型或定义范围内"},
      {"KingbaseES", tableReference("public", std::string(63, 'a') + "A"), "目录对象不在可核验的类型或定义范围内"},
      {"openGauss", domain::EmptyPGRoleReference(), "目标引用对象不存在，或定义与来源不一致"},
      {"openGauss", domain::PGCatalogReference{"regrole", "pg_catalog", "app", digest, ""},
       "目标引用对象不存在，或定义与来源不一致"},
  };
  for (const Case& c : cases) {
    FakeEngine engine(c.engine);  // knows no statement: any would fail the test
    auto adapter = engine.adapter();
    // No transaction is passed, which is possible only because these cases end before any lock or
    // query would need one.
    auto verified = VerifyPGCatalogReference(tenSeconds(), *adapter, nullptr, "", c.reference);
    ASSERT_FALSE(verified) << c.engine;
    EXPECT_EQ(verified.error().message(), c.want) << c.engine;
    EXPECT_TRUE(engine.statements().empty()) << c.engine;
  }
  FakeEngine kingbase("KingbaseES");
  auto adapter = kingbase.adapter();
  auto none = VerifyPGCatalogReference(tenSeconds(), *adapter, nullptr, "", domain::EmptyPGRoleReference());
  ASSERT_TRUE(none) << none.error().message();
  // The empty role reference stands for no role and resolves to identifier 0 without asking the
  // server.
  EXPECT_EQ(*none, "0");
  // The fourth argument is the identifier seen at the preview. The empty role resolves to 0, which
  // differs from 7, so the object counts as rebuilt; an empty text skips the comparison.
  auto rebuilt = VerifyPGCatalogReference(tenSeconds(), *adapter, nullptr, "7", domain::EmptyPGRoleReference());
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message(), "目标引用对象在预览后已被重建");
  EXPECT_TRUE(kingbase.statements().empty());
}

TEST(PGReferenceVerification, TheTableLockComesFirstAndItsFailureIsReported) {
  FakeEngine engine("KingbaseES");
  // SHARE UPDATE EXCLUSIVE keeps out concurrent schema changes but lets ordinary reads and writes
  // go on. Taken before the definition is read, it stops the table from changing between check and
  // use.
  engine.onExact("LOCK TABLE ONLY \"public\".\"items\" IN SHARE UPDATE EXCLUSIVE MODE",
                 fakeFailure(pgServerError("55P03", "could not obtain lock")));
  auto adapter = engine.adapter();
  auto tx = adapter->BeginTx(tenSeconds(), TxOptions{Isolation::serializable, false});
  ASSERT_TRUE(tx);
  // PostgreSQL holds a table lock until its transaction ends, so the check needs a real
  // transaction here.
  auto verified = VerifyPGCatalogReference(tenSeconds(), *adapter, tx->get(), "16384",
                                           tableReference("public", std::string(64, 'b')));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "无法锁定目标引用对象");
  EXPECT_TRUE(isError(verified.error(), errPGReferenceLock));
  // The lock is the only statement recorded: after its failure the definition is not queried at
  // all.
  EXPECT_EQ(engine.statements(),
            std::vector<std::string>{"LOCK TABLE ONLY \"public\".\"items\" IN SHARE UPDATE EXCLUSIVE MODE"});
}

}  // namespace
}  // namespace velk::database
