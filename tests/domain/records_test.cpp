/*
 * Checks that the domain records keep their exact JSON form. Fixture lines are decoded strictly
 * and encoded again to the same bytes; records built in code are compared with a golden file and
 * with literal texts. The remaining tests cover what encoding alone cannot show: which members are
 * left out, how numbers and keys of rows are kept, and what null or a wrong type does on reading.
 */
#include "domain/records.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velk::domain {
namespace {

std::vector<std::string> fixtureLines(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(testing::readTestData("domain/" + name));
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped, so a fixture may end with one.
    if (!line.empty()) lines.push_back(line);
  }
  // An empty fixture would let the round trip pass without checking anything. EXPECT is used
  // because ASSERT cannot return from a function that has a result.
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

// Every line decodes strictly (a misspelt key fails) and encodes back to the same bytes.
template <class T>
void expectRoundTrips(const std::string& name) {
  for (const std::string& line : fixtureLines(name)) {
    auto record = json::decodeRecord<T>(line, json::DecodeOptions{.refuseUnknown = true});
    // ASSERT leaves only this helper, so after a bad line the caller still goes on to the next
    // record type.
    ASSERT_TRUE(record.has_value()) << name << ": " << record.error().message() << "\n" << line;
    // The comparison is by bytes, so fixture lines must already have the encoder's member order,
    // omissions and escapes.
    EXPECT_EQ(json::encodeRecord(*record), line) << name;
  }
}

TEST(DomainRecords, EveryRecordRoundTrips) {
  expectRoundTrips<Connection>("connection.jsonl");
  expectRoundTrips<Scope>("scope.jsonl");
  expectRoundTrips<DbDatabase>("dbdatabase.jsonl");
  expectRoundTrips<DbSchema>("dbschema.jsonl");
  expectRoundTrips<DbTable>("dbtable.jsonl");
  expectRoundTrips<Column>("column.jsonl");
  expectRoundTrips<DbIndex>("dbindex.jsonl");
  expectRoundTrips<ForeignKey>("foreignkey.jsonl");
  expectRoundTrips<OceanChoiceType>("oceanchoicetype.jsonl");
  expectRoundTrips<PGTypeDependency>("pgtypedependency.jsonl");
  expectRoundTrips<PGCatalogReference>("pgcatalogreference.jsonl");
  expectRoundTrips<PGCatalogReferenceArray>("pgcatalogreferencearray.jsonl");
  expectRoundTrips<PGReferenceArrayDimension>("pgreferencearraydimension.jsonl");
  expectRoundTrips<PGACLRoleProof>("pgaclroleproof.jsonl");
  expectRoundTrips<Snapshot>("snapshot.jsonl");
  expectRoundTrips<SnapshotTable>("snapshottable.jsonl");
  expectRoundTrips<RuleSet>("ruleset.jsonl");
  expectRoundTrips<RuleMapping>("rulemapping.jsonl");
  expectRoundTrips<BuiltInTypePolicy>("builtintypepolicy.jsonl");
  expectRoundTrips<SyncRecord>("syncrecord.jsonl");
  expectRoundTrips<TableResult>("tableresult.jsonl");
}

// Fills one table with the values that are hardest to encode: markup characters, non-ASCII text, a
// line break, U+2028 and both kinds of special type.
TEST(DomainRecords, GoldenTable) {
  DbTable t;
  t.name = "order<items>";
  t.comment = "订单 & 明细";
  t.kind = "table";
  Column id;
  id.name = "id";
  id.type = "bigint";
  id.primaryKey = true;
  id.identity = "always";
  id.generated = true;
  Column status;
  status.name = "status";
  status.type = "app.mood";
  status.nullable = true;
  status.defaultValue = "'ok'::app.mood";
  status.comment = "line1\nline2\u2028";
  status.pgType = PGTypeDependency{"app", "mood", "enum", false, {"sad", "ok"}, ""};
  Column note;
  note.name = "note";
  note.type = "varchar(20)";
  note.nullable = true;
  // An empty default is not the same as none: note has one, while id leaves the member unset.
  note.defaultValue = "";
  Column kind;
  kind.name = "kind";
  kind.type = "enum('a','b')";
  kind.oceanChoices = OceanChoiceType{{"a", "b"}, "utf8mb4", "utf8mb4_bin"};
  t.columns = {id, status, note, kind};
  // These are positional initialisers, so reordering the fields of DbIndex would change their
  // meaning without a compile error among the flags.
  t.indexes = {DbIndex{"PRIMARY", {"id"}, true, true, false}, DbIndex{"idx_lower", {}, false, false, true}};
  // Cells are given in another order than the columns, so the result cannot depend on insertion
  // order matching them. The id exceeds the signed 64-bit maximum of 9223372036854775807 and must
  // therefore be carried as number text.
  t.rows = RowPage::fromRows({
      Row{{"status", json::Value("ok")},
          {"id", json::Value::number("12345678901234567890")},
          {"note", json::Value()},
          {"kind", json::Value("a")}},
  });
  t.foreignKeys = {ForeignKey{"fk_kind", {"kind"}, "app", "kinds", {"code"}}};
  // The file ends with a line break that the encoder does not write.
  EXPECT_EQ(json::encodeRecord(t) + "\n", testing::readTestData("domain/dbtable_golden.json"));
}

TEST(DomainRecords, OmissionEdgeCases) {
  Column noDefault{.name = "a", .type = "int"};
  // nullable is written even when false, whereas unset members such as the default and the comment
  // are left out.
  EXPECT_EQ(json::encodeRecord(noDefault), R"({"name":"a","type":"int","nullable":false})");
  Column emptyDefault = noDefault;
  emptyDefault.defaultValue = "";
  EXPECT_EQ(json::encodeRecord(emptyDefault), R"({"name":"a","type":"int","nullable":false,"defaultValue":""})");

  // The row page is set but holds no rows, and is written as an empty list. An empty comment is
  // written for a table, though not for a column.
  DbTable catalogTable{.name = "t", .kind = "table", .rows = RowPage{}};
  EXPECT_EQ(json::encodeRecord(catalogTable),
            R"({"name":"t","comment":"","kind":"table","columns":[],"indexes":[],"rows":[]})");

  // Zero cleared rows is a result worth reporting, so the member appears once it is set; the table
  // below leaves it unset and it disappears.
  TableResult emptied{.table = "t", .rowsCleared = 0, .status = TableStatus::applied};
  EXPECT_NE(json::encodeRecord(emptied).find(R"("rowsCleared":0)"), std::string::npos);
  TableResult notEmptied{.table = "t", .status = TableStatus::applied};
  EXPECT_EQ(json::encodeRecord(notEmptied).find("rowsCleared"), std::string::npos);

  // Two kinds of absence meet here: the missing grantee is written as null, the empty signature is
  // left out. The proof digest depends on this form.
  PGACLRoleProof publicGrant{.grantor = {.kind = "regrole", .name = "o", .digest = "d"}, .privileges = "r"};
  EXPECT_EQ(json::encodeRecord(publicGrant),
            R"({"grantor":{"kind":"regrole","schema":"","name":"o","digest":"d"},"grantee":null,"privileges":"r"})");

  SnapshotTable st;
  st.name = "t";
  st.rows = RowPage{};
  EXPECT_EQ(json::encodeRecord(st), R"({"name":"t","comment":"","kind":"","columns":[],"indexes":[],"rows":[],)"
                                    R"("includeStructure":false,"includeData":false})");
}

TEST(DomainRecords, RowsKeepExactNumbersAndSortKeys) {
  // Without refuseUnknown the extra member is ignored, and NAME still fills name, so keys match
  // without regard to letter case.
  auto table = json::decodeRecord<DbTable>(
      R"({"NAME":"t","rows":[{"z":1.50,"a":123456789012345678901234567890,"m":"x"}],"extra":true})");
  ASSERT_TRUE(table.has_value()) << table.error().message();
  ASSERT_TRUE(table->rows.has_value());
  ASSERT_EQ(table->rows->size(), 1u);
  std::string first;
  table->rows->appendRowJSON(first, 0);
  // Keys come out sorted, and numbers keep their spelling: 1.50 does not lose its zero, and the
  // 30-digit integer is not rounded.
  EXPECT_EQ(first, R"({"a":123456789012345678901234567890,"m":"x","z":1.50})");
  EXPECT_EQ(table->name, "t");
}

TEST(DomainRecords, WorkspaceNullsCountAsEmpty) {
  // A null does not fail the read, whichever type the member has: the list stays empty, the port 0
  // and the name blank.
  auto c = json::decodeRecord<Connection>(R"({"id":"x","databases":null,"port":null,"name":null})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->databases.empty());
  EXPECT_EQ(c->port, 0);
  EXPECT_EQ(c->name, "");
  // Digits in quotes are not converted to a number; the error names the member.
  auto badPort = json::decodeRecord<Connection>(R"({"port":"5432"})");
  ASSERT_FALSE(badPort.has_value());
  EXPECT_EQ(badPort.error().message(), "JSON 字段 port 需要整数。");
}

}  // namespace
}  // namespace velk::domain
