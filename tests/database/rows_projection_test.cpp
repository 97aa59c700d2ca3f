// Select lists of the row reader for what the stand-in servers cannot show:
// openGauss vectors and sparse vectors, KingbaseES bit arrays, protected
// columns, every catalog-reference form and OceanBase bitmaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/ocean_row_projection.h"
#include "database/pg_row_projection.h"
#include "database/rows.h"

namespace velk::database {
namespace {

using domain::Engine;

// The storage text matters to the protected column types alone, so other cases leave it empty.
domain::Column column(std::string name, std::string type, std::string storage = "") {
  domain::Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.pgProtectedStorage = std::move(storage);
  return c;
}

TEST(RowProjection, PostgreSQLFamilyEntries) {
  struct Case {
    Engine engine;
    std::string type;
    std::string storage;
    // A star means that the column needs no conversion and is read as it is.
    std::string list;  // of a table holding only column "c"
  };
  // Many types appear once per engine, because a conversion for one must not leak into the other:
  // pg_catalog.sparsevec(100) is rewritten for openGauss and left as a star for KingbaseES, while
  // sys.bit(3)[] is the reverse. Odd case and spacing, as in " PG_CATALOG.RegRole ", must still be
  // recognised. For the protected types, the storage "bare" adds the branch that tells an empty
  // value from a filled one by its size.
  const Case cases[] = {
      {Engine::kingbaseES, "pg_catalog.regclass", "", "CAST(CAST(\"c\" AS pg_catalog.oid) AS text) AS \"c\""},
      {Engine::openGauss, " PG_CATALOG.RegRole ", "", "CAST(CAST(\"c\" AS pg_catalog.oid) AS text) AS \"c\""},
      {Engine::kingbaseES, "pg_catalog.regtype[] []", "",
       "pg_catalog.encode(pg_catalog.array_send(\"c\"), 'hex') AS \"c\""},
      {Engine::kingbaseES, "pg_catalog.aclitem", "", "CAST(\"c\" AS text) AS \"c\""},
      {Engine::openGauss, "pg_catalog.aclitem[]", "",
       "CASE WHEN \"c\" IS NOT NULL THEN CAST(pg_catalog.json_build_array(pg_catalog.array_dims(\"c\"), "
       "pg_catalog.array_to_json(\"c\")) AS text) END AS \"c\""},
      {Engine::kingbaseES, "regclass", "", "*"},  // not spelled as a catalog type
      {Engine::kingbaseES, "pg_catalog.regnamespace", "", "*"},
      {Engine::openGauss, "pg_catalog.sparsevec(100)", "",
       "CASE WHEN \"c\" IS NOT NULL THEN pg_catalog.textcat('og-sparse:', "
       "pg_catalog.encode(pg_catalog.sparsevec_send(\"c\"), 'hex')) END AS \"c\""},
      {Engine::openGauss, "pg_catalog.sparsevec[]", "",
       "CASE WHEN \"c\" IS NOT NULL THEN pg_catalog.textcat('og-sparse:', "
       "pg_catalog.encode(pg_catalog.array_send(\"c\"), 'hex')) END AS \"c\""},
      {Engine::kingbaseES, "pg_catalog.sparsevec(100)", "", "*"},
      {Engine::openGauss, "pg_catalog.vector(3)", "",
       "pg_catalog.encode(pg_catalog.vector_send(\"c\"), 'hex') AS \"c\""},
      {Engine::openGauss, "pg_catalog.vector", "", "pg_catalog.encode(pg_catalog.vector_send(\"c\"), 'hex') AS \"c\""},
      {Engine::openGauss, "pg_catalog.vector(3)[]", "", "*"},
      {Engine::kingbaseES, "pg_catalog.vector(3)", "", "*"},
      {Engine::kingbaseES, "sys.bit(3)[]", "",
       "pg_catalog.textcat('kb-bit-array:', pg_catalog.encode(pg_catalog.array_send(\"c\"), 'hex')) AS \"c\""},
      {Engine::kingbaseES, "SYS.BIT[]", "",
       "pg_catalog.textcat('kb-bit-array:', pg_catalog.encode(pg_catalog.array_send(\"c\"), 'hex')) AS \"c\""},
      {Engine::kingbaseES, "sys.bit(3)", "", "*"},
      {Engine::openGauss, "sys.bit(3)[]", "", "*"},
      {Engine::openGauss, "pg_catalog.byteawithoutordercol", "bare",
       "CASE WHEN \"c\" IS NULL THEN NULL WHEN pg_catalog.pg_column_size(\"c\") = 1 THEN '空密态值' "
       "ELSE '非空密态值' END AS \"c\""},
      {Engine::kingbaseES, "pg_catalog.byteawithoutorderwithequalcol", "",
       "CASE WHEN \"c\" IS NULL THEN NULL ELSE '非空密态值' END AS \"c\""},
      {Engine::openGauss, "\"char\"", "", "CAST(\"c\" AS pg_catalog.int4) AS \"c\""},
      {Engine::kingbaseES, "pg_catalog.\"char\"[]", "", "CAST(\"c\" AS pg_catalog.int4[]) AS \"c\""},
      {Engine::kingbaseES, "character(1)", "", "*"},
  };
  for (const Case& c : cases) {
    // The engine is part of the trace because the type alone does not identify a case.
    SCOPED_TRACE(std::string(domain::engineName(c.engine)) + " " + c.type);
    PGNativeProjection p = pgNativeProjection(c.engine, {column("c", c.type, c.storage)});
    EXPECT_EQ(p.selectList, c.list);
    if (c.list == "*") {
      // With a star nothing was converted, so a column marked for later decoding would have its
      // plain value misread.
      EXPECT_TRUE(p.referenceColumns.empty() && p.vectorColumns.empty() && p.charArrayColumns.empty());
    }
  }
}

TEST(RowProjection, PostgreSQLFamilyMarksTheColumnsThatNeedMore) {
  // One converted column is enough to replace the star, and the list then names all columns in
  // table order. Unconverted ones are merely quoted, with a quote inside a name doubled: x"y
  // becomes "x""y".
  PGNativeProjection p =
      pgNativeProjection(Engine::openGauss, {column("id", "integer"), column("r", "pg_catalog.regproc[]"),
                                             column("a", "pg_catalog.aclitem"), column("v", "pg_catalog.vector(2)"),
                                             column("ch", "\"char\"[]"), column("x\"y", "text")});
  EXPECT_EQ(p.selectList,
            "\"id\", pg_catalog.encode(pg_catalog.array_send(\"r\"), 'hex') AS \"r\", "
            "CAST(\"a\" AS text) AS \"a\", pg_catalog.encode(pg_catalog.vector_send(\"v\"), 'hex') AS \"v\", "
            "CAST(\"ch\" AS pg_catalog.int4[]) AS \"ch\", \"x\"\"y\"");
  // Each entry pairs the type without its schema with a flag for arrays: regproc[] gives
  // {"regproc", true} and aclitem gives {"aclitem", false}. Vectors and "char" arrays are kept in
  // sets of their own.
  EXPECT_EQ(p.referenceColumns, (PGCatalogRefColumns{{"a", {"aclitem", false}}, {"r", {"regproc", true}}}));
  EXPECT_EQ(p.vectorColumns, (std::set<std::string, std::less<>>{"v"}));
  EXPECT_EQ(p.charArrayColumns, (std::set<std::string, std::less<>>{"ch"}));
}

TEST(RowProjection, OceanBaseBitmapsAsText) {
  // The type matches regardless of letter case, and the converted value keeps the column's name
  // through the alias.
  EXPECT_EQ(oceanRowProjection({column("id", "int(11)"), column("rb", "RoaringBitmap")}).selectList,
            "`id`, rb_to_string(`rb`) AS `rb`");
  // Only the exact type name, untrimmed, is a bitmap.
  EXPECT_EQ(oceanRowProjection({column("id", "int(11)"), column("rb", " roaringbitmap")}).selectList, "*");
}

TEST(RowProjection, SnapshotNeededOnlyForFollowUpReads) {
  domain::DbTable table;
  // regclass values are converted to bare object numbers, and turning those into names takes
  // further queries that have to see the same state as the page.
  table.columns = {column("id", "integer"), column("r", "pg_catalog.regclass")};
  EXPECT_TRUE(rowsNeedSnapshot(Engine::kingbaseES, table));
  EXPECT_TRUE(rowsNeedSnapshot(Engine::openGauss, table));
  // The same columns on OceanBase have no such follow-up, because the type name means nothing
  // special there.
  EXPECT_FALSE(rowsNeedSnapshot(Engine::oceanBase, table));

  domain::DbTable sparse;
  // The spaces around the type name are deliberate: they do not stop it from being recognised once
  // the flag below is set.
  sparse.columns = {column("id", "int(11)"), column("s", " sparsevector ")};
  EXPECT_FALSE(rowsNeedSnapshot(Engine::oceanBase, sparse));  // no primary key: not re-read
  // With this flag the answer changes even though the table still has no primary key, and on the
  // OceanBase engine alone.
  sparse.columns[1].oceanCollectionFloat = true;
  EXPECT_TRUE(rowsNeedSnapshot(Engine::oceanBase, sparse));
  EXPECT_FALSE(rowsNeedSnapshot(Engine::kingbaseES, sparse));
}

TEST(RowProjection, OrderFollowsTheFirstPrimaryIndex) {
  domain::DbTable table;
  table.name = "t";
  domain::DbIndex unique{"by_v", {"v"}, true, false, false};
  domain::DbIndex empty{"pk_expr", {}, true, true, true};
  domain::DbIndex primary{"pk", {"b", "a`x"}, true, true, false};
  // by_v is unique but not primary, and pk_expr is primary but lists no columns, so both are
  // passed over and pk supplies the order. Its columns keep the index order, b before a`x, and the
  // backquote inside the name is doubled.
  table.indexes = {unique, empty, primary};
  EXPECT_EQ(rowPageStatement(Engine::oceanBase, "*", "`d`.`t`", table),
            "SELECT * FROM `d`.`t` ORDER BY `b`, `a``x` LIMIT ? OFFSET ?");
  // A unique index that is not primary gives no order, so the clause is left out entirely. This
  // engine also switches the placeholders from ? to $1 and $2.
  table.indexes = {unique};
  EXPECT_EQ(rowPageStatement(Engine::openGauss, "\"v\"", "\"s\".\"t\"", table),
            "SELECT \"v\" FROM \"s\".\"t\" LIMIT $1 OFFSET $2");
}

}  // namespace
}  // namespace velk::database
