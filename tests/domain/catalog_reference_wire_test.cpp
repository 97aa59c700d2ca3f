/*
 * Checks the text form of PostgreSQL catalog references, single and in arrays: a fixed prefix
 * followed by canonical JSON. Values built in memory or texts taken from case tables go through
 * Valid, Wire and the readers, and these have to agree: a text that reads must be valid and write
 * back to the same bytes. ACL items add a second layer, because their signature holds the JSON of
 * a role proof and their digest is the SHA-256 of that signature. The role and table helpers
 * supply references that the tests then vary. No state is kept between tests beyond constants.
 */
#include "domain/catalog_reference_wire.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/json.h"
#include "support/case_table.h"

namespace velk::domain {
namespace {

// Digest with the required shape, shared by the helpers below so that a refusal in a test comes
// from the property being varied and not from the digest.
constexpr const char* kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Spelled out by hand rather than built with Wire, so a change in member order, escaping or the
// empty role's own values shows up as a difference.
constexpr const char* kEmptyRoleWire =
    "pg-catalog-reference:{\"kind\":\"regrole\",\"schema\":\"pg_catalog\",\"name\":\"-\",\"digest\":"
    "\"0000000000000000000000000000000000000000000000000000000000000000\",\"signature\":\"zero-oid\"}";

// The schema is fixed to pg_catalog, as role references need it. The signature stays empty for a
// plain role; tests pass one to build a role that an ACL proof must refuse.
PGCatalogReference role(std::string name, std::string signature = "") {
  return {"regrole", "pg_catalog", std::move(name), kDigest, std::move(signature)};
}

// The schema is a parameter because it decides validity: public.t passes, while
// pg_catalog.pg_class is refused further down.
PGCatalogReference table(std::string schema, std::string name) {
  return {"regclass", std::move(schema), std::move(name), kDigest, ""};
}

using velk::testing::CaseLine;

// Where a failure points: the file line and the case's note.
std::string where(const CaseLine& c) { return "line " + std::to_string(c.line) + " (" + c.text("note") + ")"; }

std::vector<CaseLine> loadCases(const std::string& file) { return velk::testing::readCaseTable("refs/" + file); }

// Covers the whitelist of every kind, each identifier and digest bound, and
// the spellings of the same JSON that must not read back.
TEST(PGCatalogReferenceWire, ReadsBackExactlyTheCanonicalTextsOfValidReferences) {
  // A mismatch in the ok flag ends the whole test through ASSERT, so later cases of the table are
  // not run; the two EXPECT checks let the loop go on.
  for (const CaseLine& c : loadCases("references.jsonl")) {
    const std::string text = c.text("text");
    auto read = ReadPGCatalogReference(text);
    ASSERT_EQ(read.has_value(), c.flag("ok")) << where(c);
    // Cases marked not ok end here, since there is no value to write back.
    if (!read) continue;
    EXPECT_TRUE(Valid(*read)) << where(c);
    EXPECT_EQ(Wire(*read), text) << where(c);
  }
}

// The case tables compare Wire with what was read; here the expected texts are written out, which
// also catches a reader and a writer that changed in the same way.
TEST(PGCatalogReferenceWire, WritesTheDocumentedTexts) {
  EXPECT_EQ(Wire(EmptyPGRoleReference()), kEmptyRoleWire);
  EXPECT_TRUE(Valid(EmptyPGRoleReference()));

  PGCatalogReferenceArray empty;
  EXPECT_EQ(Wire(empty), "pg-catalog-reference-array:{\"dimensions\":[],\"elements\":[]}");

  // One dimension with lower bound 1 and size 2 calls for exactly two elements; the absent one
  // counts and is written as null.
  PGCatalogReferenceArray pair{{{1, 2}}, {EmptyPGRoleReference(), std::nullopt}};
  // Elements stand in the array as bare JSON, so the prefix of the single reference is cut off
  // before its text is embedded.
  const std::string emptyRoleJSON = std::string(kEmptyRoleWire).substr(pgCatalogReferencePrefix.size());
  const std::string pairWire = "pg-catalog-reference-array:{\"dimensions\":[{\"lower\":1,\"size\":2}],\"elements\":[" +
                               emptyRoleJSON + ",null]}";
  EXPECT_EQ(Wire(pair), pairWire);
  auto read = ReadPGCatalogReferenceArray(pairWire, "regrole");
  ASSERT_TRUE(read);
  // Has to stop the test on failure, because both elements are indexed next.
  ASSERT_EQ(read->elements.size(), 2u);
  EXPECT_EQ(read->elements[0]->signature, "zero-oid");
  EXPECT_FALSE(read->elements[1].has_value());
}

TEST(PGCatalogReferenceValid, RefusesIdentifiersThatAreNotUTF8) {
  // JSON cannot carry such bytes, so only references built in memory have them;
  // their wire text (with U+FFFD written in their place) must not read back either.
  for (std::string bad : {std::string("t\xff"), std::string("t\xc3"), std::string("\xed\xa0\x80")}) {
    // The three samples fail differently: 0xff occurs nowhere in UTF-8, 0xc3 opens a two-byte
    // sequence that never ends, and ed a0 80 encodes the surrogate U+D800. Each is tried as name
    // and as schema, since both are identifiers.
    PGCatalogReference inName = table("public", bad);
    PGCatalogReference inSchema = table(bad, "t");
    EXPECT_FALSE(Valid(inName));
    EXPECT_FALSE(Valid(inSchema));
    EXPECT_FALSE(ReadPGCatalogReference(Wire(inName)));
  }
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end after "a" and test another name.
  EXPECT_FALSE(Valid(table("public", std::string("a\0b", 3))));

  // A raw invalid byte inside the JSON is read as U+FFFD, which writes back otherwise.
  std::string raw = Wire(table("public", "t\xef\xbf\xbd"));
  // U+FFFD itself is a legal character in a name, which shows that the refusal below comes from
  // the replaced byte alone.
  ASSERT_TRUE(ReadPGCatalogReference(raw));
  raw.replace(raw.find("\xef\xbf\xbd"), 3, "\xff");
  EXPECT_FALSE(ReadPGCatalogReference(raw));
}

TEST(PGCatalogReferenceWire, RefusesJSONPartsOverTheLimit) {
  const std::string wire = Wire(table("public", "t"));
  // Confirms that the unpadded text reads, so that the padding below starts from a good reference.
  ASSERT_TRUE(ReadPGCatalogReference(wire));
  // Over the limit nothing reads, whatever it holds.
  std::string longName(5000, 'a');
  EXPECT_FALSE(ReadPGCatalogReference(Wire(table("public", longName))));
  const std::size_t jsonBytes = wire.size() - pgCatalogReferencePrefix.size();
  // Pads the JSON part to one byte over the limit: jsonBytes plus (limit + 1 - jsonBytes) is limit
  // + 1. The subtraction is unsigned, so the unpadded JSON must itself be within the limit. The
  // prefix does not count.
  std::string padded = wire + std::string(maxPGReferenceJSONBytes + 1 - jsonBytes, ' ');
  EXPECT_EQ(padded.size() - pgCatalogReferencePrefix.size(), maxPGReferenceJSONBytes + 1);
  EXPECT_FALSE(ReadPGCatalogReference(padded));
}

// Kind and array flag are separate answers: int4[] is an array without a reference kind, and
// public.regclass[] loses its kind through the schema but stays an array. Blanks may surround a
// bracket pair but not stand inside it. A seventh pair, or text after the brackets, gives neither
// answer.
TEST(PGCatalogReferenceColumn, CountsArrayBracketsUpToSix) {
  struct Row {
    const char* type;
    const char* kind;
    bool array;
  } rows[] = {
      {"pg_catalog.regtype[][]", "regtype", true},
      {" pg_catalog.regtype [] [] ", "regtype", true},
      {"regclass", "regclass", false},
      {"PG_CATALOG.REGCLASS[]", "regclass", true},
      {"aclitem[][][][][][]", "aclitem", true},
      {"aclitem[][][][][][][]", "", false},
      {"int4[][][][][][][]", "", false},
      {"int4[]", "", true},
      {"[]", "", true},
      {"regclass[ ]", "", false},
      {"regclass[]x", "", false},
      {"public.regclass[]", "", true},
      {"", "", false},
  };
  for (const Row& r : rows) {
    PGCatalogReferenceColumnType got = PGCatalogReferenceColumn(r.type);
    EXPECT_EQ(got.kind, r.kind) << r.type;
    EXPECT_EQ(got.array, r.array) << r.type;
  }
}

// Function names belong to regproc and regprocedure, operator names to regoper and regoperator; a
// listed name under the wrong kind gives nothing. Kind and name are compared with letter case, so
// REGPROC and Starts_With are refused, and an ordinary function such as lower is not listed.
TEST(PGCatalogReferenceWhitelist, CallablesAndTypes) {
  struct Row {
    const char* kind;
    const char* name;
    std::optional<std::string_view> signature;
  } rows[] = {
      {"regoper", "#<", "tinterval,reltime"},
      {"regoperator", "#<", "tinterval,reltime"},
      {"regoper", "^@", "text,text"},
      {"regoperator", "^@", "text,text"},
      {"regproc", "starts_with", "text,text"},
      {"regprocedure", "starts_with", "text,text"},
      {"regproc", "tintervallenlt", "tinterval,reltime"},
      {"regprocedure", "tintervallenlt", "tinterval,reltime"},
      {"regproc", "#<", std::nullopt},
      {"regoper", "starts_with", std::nullopt},
      {"regclass", "starts_with", std::nullopt},
      {"REGPROC", "starts_with", std::nullopt},
      {"regproc", "Starts_With", std::nullopt},
      {"regproc", "lower", std::nullopt},
  };
  // Comparing optionals keeps "not listed" apart from a listed callable whose signature would be
  // empty.
  for (const Row& r : rows) EXPECT_EQ(PortablePGCallable(r.kind, r.name), r.signature) << r.kind << " " << r.name;

  EXPECT_TRUE(PortablePGTypeReference("pg_catalog", "varchar"));
  // Schema and type name are matched exactly here, unlike the column type text above, where
  // PG_CATALOG.REGCLASS[] is understood.
  EXPECT_FALSE(PortablePGTypeReference("PG_CATALOG", "varchar"));
  EXPECT_FALSE(PortablePGTypeReference("pg_catalog", "Varchar"));
  EXPECT_FALSE(PortablePGTypeReference("pg_catalog", "float8"));
}

// Element counts, bounds, kinds and spellings of reference arrays.
TEST(PGCatalogReferenceArrayWire, ReadsBackExactlyTheCanonicalTextsOfValidArrays) {
  for (const CaseLine& c : loadCases("arrays.jsonl")) {
    const std::string text = c.text("text");
    const std::string kind = c.text("kind");
    // The array text has no member for its kind, so the caller names the kind expected and every
    // case line carries it.
    auto read = ReadPGCatalogReferenceArray(text, kind);
    ASSERT_EQ(read.has_value(), c.flag("ok")) << where(c);
    if (!read) continue;
    // Validity also depends on the kind, so the one used for reading is passed on.
    EXPECT_TRUE(Valid(*read, kind)) << where(c);
    EXPECT_EQ(Wire(*read), text) << where(c);
  }
}

TEST(PGCatalogReferenceArrayValid, ChecksArraysBuiltInMemory) {
  // Sizes 2 and 3 call for 6 elements. The lower bound 0 of the second dimension is allowed and
  // has no part in the count.
  PGCatalogReferenceArray grid{{{1, 2}, {0, 3}}, {}};
  // Puts null at even and a table at odd positions, so three of the six elements are null and the
  // array is still valid.
  for (int i = 0; i < 6; ++i) grid.elements.push_back(i % 2 ? std::optional(table("public", "t")) : std::nullopt);
  EXPECT_TRUE(Valid(grid, "regclass"));
  EXPECT_FALSE(Valid(grid, "regtype"));
  // The kind must be the plain canonical name; it is not trimmed here.
  EXPECT_FALSE(Valid(grid, " regclass"));

  // The sizes multiply to 65536^4 = 2^64, which wraps to 0 in 64 bits and would then match the
  // empty element list. The count has to be bounded before or during the multiplication.
  PGCatalogReferenceArray wrapping{{{1, 65536}, {1, 65536}, {1, 65536}, {1, 65536}}, {}};
  EXPECT_FALSE(Valid(wrapping, "regclass"));
  // The count of two is right, so the refusal comes from the role standing among tables.
  PGCatalogReferenceArray mixed{{{1, 2}}, {table("public", "t"), role("app")}};
  EXPECT_FALSE(Valid(mixed, "regclass"));
  // An element that Wire writes but that is not valid spoils the array.
  PGCatalogReferenceArray system{{{1, 1}}, {table("pg_catalog", "pg_class")}};
  // One element for a size of 1 is correct; the table pg_catalog.pg_class itself is what fails.
  EXPECT_FALSE(Valid(system, "regclass"));
  EXPECT_FALSE(ReadPGCatalogReferenceArray(Wire(system), "regclass"));
}

// Written independently of the encoder: the proof JSON escaped inside the
// signature string and its SHA-256 as the digest.
TEST(PGACLReference, WritesTheProofAsSignatureAndItsDigest) {
  // The plain grantor role appears without a signature member, and a null grantee is written out
  // instead of being left out.
  const std::string publicWire =
      "pg-catalog-reference:{\"kind\":\"aclitem\",\"schema\":\"pg_catalog\",\"name\":\"aclitem\",\"digest\":"
      "\"c1435be126ce4e93438d04975932aade65e9f2d292334044d6d7fa8b0002b00d\",\"signature\":\"{\\\"grantor\\\":{"
      "\\\"kind\\\":\\\"regrole\\\",\\\"schema\\\":\\\"pg_catalog\\\",\\\"name\\\":\\\"owner\\\",\\\"digest\\\":"
      "\\\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\\\"},\\\"grantee\\\":null,"
      "\\\"privileges\\\":\\\"arwdDxt\\\"}\"}";
  const std::string grantedWire =
      "pg-catalog-reference:{\"kind\":\"aclitem\",\"schema\":\"pg_catalog\",\"name\":\"aclitem\",\"digest\":"
      "\"6769c98fd71b5494151f841354189e477649a0a7ce6e291a67556739b4ebd586\",\"signature\":\"{\\\"grantor\\\":{"
      "\\\"kind\\\":\\\"regrole\\\",\\\"schema\\\":\\\"pg_catalog\\\",\\\"name\\\":\\\"owner\\\",\\\"digest\\\":"
      "\\\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\\\"},\\\"grantee\\\":{\\\"kind\\\":"
      "\\\"regrole\\\",\\\"schema\\\":\\\"pg_catalog\\\",\\\"name\\\":\\\"app\\\\u003c1\\\\u003e\\\",\\\"digest\\\":"
      "\\\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\\\"},\\\"privileges\\\":\\\"r*w\\\"}\"}";

  PGCatalogReference publicItem = NewPGACLReference(role("owner"), std::nullopt, "arwdDxt");
  EXPECT_EQ(Wire(publicItem), publicWire);
  // The digest covers the decoded signature, not its escaped form in the wire text.
  EXPECT_EQ(publicItem.digest, sha256Hex(publicItem.signature));
  PGCatalogReference granted = NewPGACLReference(role("owner"), role("app<1>"), "r*w");
  EXPECT_EQ(Wire(granted), grantedWire);

  auto read = ReadPGCatalogReference(grantedWire);
  ASSERT_TRUE(read);
  // Second decoding step: reading the reference removed the outer escapes, and what is left in
  // signature is the proof's own JSON.
  auto proof = ReadPGACLRoleProof(read->signature);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->grantor.name, "owner");
  ASSERT_TRUE(proof->grantee);
  EXPECT_EQ(proof->grantee->name, "app<1>");
  EXPECT_EQ(proof->privileges, "r*w");

  auto readPublic = ReadPGCatalogReference(publicWire);
  ASSERT_TRUE(readPublic);
  auto publicProof = ReadPGACLRoleProof(readPublic->signature);
  ASSERT_TRUE(publicProof);
  EXPECT_FALSE(publicProof->grantee.has_value());
}

// Each letter may carry one star, and the limit counts letters, not characters: 64 starred letters
// are 128 characters and pass, while 65 plain ones fail. An empty list is valid.
TEST(PGACLRoleProof, PrivilegeLetters) {
  std::string starred;
  for (int i = 0; i < 64; ++i) starred += "a*";
  struct Row {
    std::string privileges;
    bool ok;
  } rows[] = {
      {"arwdDxt", true},
      {"r*w", true},
      {"", true},
      {starred, true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {starred + "b", false},
      {"r**", false},
      {"r w", false},
      {"*r", false},
      {"r\n", false},
      {"r1", false},
      {"\xc3\xbc", false},
  };
  for (const Row& r : rows) {
    // NewPGACLReference builds the item without refusing bad privileges, which is how the three
    // checks below get to see them.
    PGCatalogReference item = NewPGACLReference(role("owner"), role("reader"), r.privileges);
    // Proof reader, validity check and wire reader must give the same answer for every row.
    EXPECT_EQ(ReadPGACLRoleProof(item.signature).has_value(), r.ok) << r.privileges;
    EXPECT_EQ(Valid(item), r.ok) << r.privileges;
    EXPECT_EQ(ReadPGCatalogReference(Wire(item)).has_value(), r.ok) << r.privileges;
  }
}

// A reference that is valid on its own may still be unfit for a proof: the empty role and a table
// are both refused in either position. Only the grantee may be absent.
TEST(PGACLRoleProof, RolesMustBePlainValidRoleReferences) {
  PGCatalogReference owner = role("owner");
  struct Row {
    const char* what;
    PGCatalogReference grantor;
    std::optional<PGCatalogReference> grantee;
    bool ok;
  } rows[] = {
      {"public grantee", owner, std::nullopt, true},
      {"named grantee", owner, role("reader"), true},
      {"grantor is the empty role", EmptyPGRoleReference(), role("reader"), false},
      {"grantee is the empty role", owner, EmptyPGRoleReference(), false},
      {"grantee with a signature", owner, role("reader", "x"), false},
      {"grantor with a signature", role("owner", "x"), std::nullopt, false},
      {"grantor is a table", table("public", "owner"), std::nullopt, false},
      {"grantee is a table", owner, table("public", "reader"), false},
      {"grantor outside pg_catalog", {"regrole", "public", "owner", kDigest, ""}, std::nullopt, false},
      {"grantee with a short digest", owner, PGCatalogReference{"regrole", "pg_catalog", "r", "00", ""}, false},
      {"grantor with an empty name", role(""), std::nullopt, false},
  };
  for (const Row& r : rows) {
    // The digest is computed from whatever proof results, so a refused row fails because of its
    // roles and not because of a digest mismatch.
    PGCatalogReference item = NewPGACLReference(r.grantor, r.grantee, "r");
    EXPECT_EQ(ReadPGACLRoleProof(item.signature).has_value(), r.ok) << r.what;
    EXPECT_EQ(Valid(item), r.ok) << r.what;
  }
}

TEST(PGACLRoleProof, ReadsOnlyTheCanonicalProofText) {
  const std::string canonical = NewPGACLReference(role("owner"), std::nullopt, "r").signature;
  ASSERT_TRUE(ReadPGACLRoleProof(canonical));
  // Cuts the grantor object out of the canonical text. The opening {"grantor": is 11 bytes, the
  // first "}," marks the object's end, and + 1 keeps its closing brace; subtracting 11 turns the
  // end position into a length.
  const std::string grantor = canonical.substr(11, canonical.find("},") + 1 - 11);
  const std::string others[] = {
      canonical + " ",
      "{\"grantor\":" + grantor + ",\"privileges\":\"r\"}",                         // grantee left out
      "{\"grantee\":null,\"grantor\":" + grantor + ",\"privileges\":\"r\"}",        // members reordered
      "{\"grantor\":" + grantor + ", \"grantee\":null,\"privileges\":\"r\"}",       // blank
      "{\"GRANTOR\":" + grantor + ",\"grantee\":null,\"privileges\":\"r\"}",        // upper-case key
      "{\"grantor\":" + grantor + ",\"grantee\":null,\"privileges\":\"\\u0072\"}",  // escaped letter
      "{\"grantor\":" + grantor + ",\"grantee\":null,\"privileges\":\"r\",\"x\":1}",
      "{\"grantor\":" + grantor + ",\"grantee\":null}",
      "[" + canonical + "]",
      "",
  };
  // Several of these decode to the same proof, such as the reordered or the escaped one. They must
  // fail all the same, because the digest is taken over the bytes and one proof may have only one
  // text.
  for (const std::string& text : others) EXPECT_FALSE(ReadPGACLRoleProof(text)) << text;

  // Longer than 2048 bytes is refused before decoding.
  EXPECT_FALSE(ReadPGACLRoleProof(canonical + std::string(maxPGRoleProofBytes + 1 - canonical.size(), ' ')));
  // The largest proof the identifier and letter limits allow stays well inside it.
  std::string controls(63, '\x01'), starred;
  for (int i = 0; i < 64; ++i) starred += "a*";
  PGCatalogReference largest = NewPGACLReference(role(controls), role(controls), starred);
  EXPECT_TRUE(ReadPGACLRoleProof(largest.signature));
  // Inside the outer JSON each backslash doubles, so a control byte now takes seven bytes; the
  // limit for whole references must hold that too.
  EXPECT_TRUE(ReadPGCatalogReference(Wire(largest)));
}

TEST(PGACLReference, MustBeTheReferenceOfItsOwnProof) {
  const PGCatalogReference item = NewPGACLReference(role("owner"), role("reader"), "arw");
  ASSERT_TRUE(Valid(item));
  // Gives a digest that is well formed but belongs to another proof, since "ar" and "arw" are
  // different texts.
  const PGCatalogReference otherProof = NewPGACLReference(role("owner"), role("reader"), "ar");

  PGCatalogReference wrongDigest = item;
  wrongDigest.digest = otherProof.digest;
  PGCatalogReference wrongName = item;
  wrongName.name = "acl";
  PGCatalogReference wrongSchema = item;
  wrongSchema.schema = "public";
  PGCatalogReference noProof = item;
  noProof.signature.clear();
  PGCatalogReference spacedProof = item;
  spacedProof.signature += " ";
  // The digest is renewed to fit the changed text, which leaves the trailing blank as the only
  // reason to refuse.
  spacedProof.digest = sha256Hex(spacedProof.signature);
  for (const PGCatalogReference* r : {&wrongDigest, &wrongName, &wrongSchema, &noProof, &spacedProof}) {
    // Being invalid in memory is not enough: the written text must not read back either.
    EXPECT_FALSE(Valid(*r)) << Wire(*r);
    EXPECT_FALSE(ReadPGCatalogReference(Wire(*r))) << Wire(*r);
  }

  PGCatalogReferenceArray items{{{1, 2}}, {item, std::nullopt}};
  EXPECT_TRUE(ReadPGCatalogReferenceArray(Wire(items), "aclitem"));
  // The same text reads or not depending on the kind asked for.
  EXPECT_FALSE(ReadPGCatalogReferenceArray(Wire(items), "regrole"));
}

}  // namespace
}  // namespace velk::domain
