// Column guards of the PostgreSQL-family engines: manual system types,
// encrypted columns and user type dependencies.
#include "rules/pg_field_guards.h"

#include <gtest/gtest.h>

#include <string>

#include "types/field_type.h"
#include "types/pg_dependency_fields.h"

namespace velk::rules {
namespace {

using domain::Column;
using domain::Engine;
using domain::PGTypeDependency;

// The version must match exactly for bare protected storage to be accepted: the same column on
// V008R030C012 is refused below.
constexpr const char* kBaselineKingbase = "KingbaseES V008R030C011";

// Sets the name and type alone; tests add the dependency, storage or default they need afterwards.
Column column(std::string name, std::string type) {
  Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  return c;
}

// An empty reason means the type may be synchronised as an ordinary field. Names match regardless
// of case, quotes and a pg_catalog prefix, and the answer depends on the engine: pg_ndistinct is
// manual on KingbaseES but not on openGauss. An array does not always follow its element: tid[] is
// refused, tdigestdata[] is not. On openGauss sparsevec passes only with a well-formed dimension,
// so the bare name and "(1000) unsigned" are both refused.
TEST(PGManualFieldReason, KnowsTheSystemTypesPerEngine) {
  const std::string position = "引用来源表中的物理行位置，需要按业务主键重新定位目标行";
  const std::string object = "引用来源库的对象编号，需要核对目标对象，直接复制编号可能指向其他对象";
  const std::string optimizer = "金仓优化器统计值由数据库根据表数据生成，不能作为普通字段值同步";
  const std::string sparse = "缺少可核验的稀疏向量原生定义，请重新采集来源结构或数据";
  const std::string centroid = "保存分位统计质心，文本读回会舍入，当前无法无损写入";
  struct Row {
    const char* type;
    Engine engine;
    std::string reason;
  } rows[] = {
      {"OID", Engine::oceanBase, ""},
      {"tid[]", Engine::kingbaseES, position},
      {"pg_catalog.tid", Engine::kingbaseES, position},
      {"\"PG_CATALOG\".\"OID\"", Engine::kingbaseES, object},
      {"Oid", Engine::openGauss, object},
      {"oidvector_extend", Engine::openGauss, object},
      {"xid32", Engine::openGauss, "依赖来源库的事务和可见性，目标需要使用本地事务状态"},
      {"txid_snapshot", Engine::kingbaseES, "依赖来源库的事务和可见性，目标需要使用本地事务状态"},
      {"cid", Engine::openGauss, "保存来源事务中的命令编号，目标需要按本地命令顺序生成"},
      {"bfile", Engine::kingbaseES, "引用数据库服务器上的外部文件，需要在目标环境手工配置目录并核对文件内容"},
      {"refcursor", Engine::openGauss, "引用来源会话的游标，需要在目标会话中重新打开"},
      {"pg_ndistinct", Engine::openGauss, ""},
      {"pg_ndistinct", Engine::kingbaseES, optimizer},
      {"pg_catalog.pg_mcv_list", Engine::kingbaseES, optimizer},
      {"pg_node_tree", Engine::kingbaseES, "金仓内部表达式树由数据库根据对象定义生成，不能作为普通字段值同步"},
      {"sparsevec", Engine::openGauss, sparse},
      {"pg_catalog.sparsevec(1000)", Engine::openGauss, ""},
      {"pg_catalog.sparsevec(1000) unsigned", Engine::openGauss, sparse},
      {"sparsevec", Engine::kingbaseES, ""},
      {"tdigestdata", Engine::openGauss, centroid},
      {"tdigestdata[]", Engine::openGauss, ""},
      {"tdigestdata", Engine::kingbaseES, ""},
      {"integer", Engine::openGauss, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(pgManualFieldReason(r.type, r.engine), r.reason) << r.type << " " << domain::engineName(r.engine);
}

TEST(PGManualColumnIssue, WordsTheIssueUnlessTheColumnHasATypeDependency) {
  Column c = column("ctid_copy", "tid");
  auto issue = pgManualColumnIssue(Engine::openGauss, "来源", c);
  // The result tests true when the column passes; error() may be read only after a false result,
  // hence the fatal check.
  ASSERT_FALSE(issue);
  EXPECT_EQ(issue.error().message(), "来源字段 ctid_copy（tid）引用来源表中的物理行位置，需要按业务主键重新定位目标行");
  // With a type dependency set, "tid" names a user's domain in public and not the system type, so
  // the guard lets the column through.
  c.pgType = PGTypeDependency{"public", "tid", "domain"};
  EXPECT_TRUE(pgManualColumnIssue(Engine::openGauss, "来源", c));

  // The first manual column in list order is reported: integer passes, so a (xid) is named before
  // b (oid).
  std::vector<Column> columns = {column("id", "integer"), column("a", "xid"), column("b", "oid")};
  auto first = ManualDataSourceIssue(columns, Engine::kingbaseES);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("来源字段 a（xid）"));
  // Excepted columns are skipped by name. Excepting a moves the report on to b, and excepting both
  // leaves nothing to report.
  std::set<std::string, std::less<>> excepted = {"a"};
  auto next = manualDataSourceIssueExcept(columns, Engine::kingbaseES, &excepted);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().message().starts_with("来源字段 b（oid）"));
  excepted.insert("b");
  EXPECT_TRUE(manualDataSourceIssueExcept(columns, Engine::kingbaseES, &excepted));
}

TEST(PGProtectedColumnIssue, NeedsBareStorageOnTheBaselineAndAPlainColumn) {
  const std::string missing = "目标字段 secret 的密态列缺少裸列及无密钥绑定证明，请重新采集或手工处理";
  const std::string notPlain = "目标字段 secret 的密态列带有生成、默认值或主键定义，需要手工处理";
  // The surrounding spaces and the upper-case schema are deliberate: the protected type must still
  // be recognised.
  Column plain = column("secret", " PG_CATALOG.byteawithoutordercol ");
  plain.pgProtectedStorage = "bare";
  // A default that is just NULL, whatever its case or spacing, counts as no default, so this
  // column is still plain.
  plain.defaultValue = "  null ";
  struct Row {
    const char* what;
    Column column;
    const char* version;
    std::string issue;  // "" for none
  };
  std::vector<Row> rows = {
      {"plain bare column", plain, kBaselineKingbase, ""},
      {"another server version", plain, "KingbaseES V008R030C012", missing},
      {"another storage",
       [&] {
         // Each variant copies the accepted column and changes one field, so a refusal can come
         // from that field alone.
         Column c = plain;
         c.pgProtectedStorage = "keyed";
         return c;
       }(),
       kBaselineKingbase, missing},
      {"a default",
       [&] {
         Column c = plain;
         c.defaultValue = "0";
         return c;
       }(),
       kBaselineKingbase, notPlain},
      {"primary key",
       [&] {
         Column c = plain;
         c.primaryKey = true;
         return c;
       }(),
       kBaselineKingbase, notPlain},
      {"generated",
       [&] {
         Column c = plain;
         c.generated = true;
         return c;
       }(),
       kBaselineKingbase, notPlain},
      {"not protected", column("secret", "bytea"), "", ""},
  };
  for (const Row& r : rows) {
    // The unprotected bytea row passes with an empty version, which shows that the baseline is
    // demanded of protected columns only.
    auto issue = pgProtectedColumnIssue(Engine::kingbaseES, "mysql", r.version, "目标", r.column);
    EXPECT_EQ(issue ? "" : issue.error().message(), r.issue) << r.what;
  }
}

TEST(PGDependencyFields, EnumsAndPlainDomainsAreCompatible) {
  types::TargetSettings config;
  config.TargetEngine = domain::Engine::openGauss;
  config.TargetMode = "A";
  // The braces in the calls below fill the dependency in order: schema, type name, kind, array
  // flag, enum labels, and the base type of a domain.
  auto field = [&](const char* type, PGTypeDependency dependency) {
    Column c = column("v", type);
    c.pgType = std::move(dependency);
    return pgDependencyColumnField(c, config);
  };
  const auto colours = field("colour", {"public", "colour", "enum", false, {"red", "green"}});
  const auto hues = field("hue", {"other", "hue", "enum", false, {"red", "green"}});
  const auto reordered = field("colour", {"public", "colour", "enum", false, {"green", "red"}});
  const auto enumArray = field("colour[]", {"public", "colour", "enum", true, {"red", "green"}});
  EXPECT_EQ(colours.kind, types::ValueKind::pgEnum);
  // Enums are compared by their labels in order, not by schema or name. The order matters because
  // PostgreSQL sorts enum values by it, so {green, red} is a different type from {red, green}.
  EXPECT_TRUE(types::compatiblePGDependency(colours, hues));
  EXPECT_FALSE(types::compatiblePGDependency(colours, reordered));
  EXPECT_EQ(enumArray.kind, types::ValueKind::unsupported);
  // An unsupported field is not even compatible with itself, so comparing two equal declarations
  // is no shortcut for this check.
  EXPECT_FALSE(types::compatiblePGDependency(enumArray, enumArray));

  const auto qty = field("qty", {"public", "qty", "domain", false, {}, "integer"});
  // integer and int4 are two spellings of one base type, so domains over them are compatible
  // despite their different names and schemas.
  const auto amount = field("amount", {"s", "amount", "domain", false, {}, "int4"});
  const auto label = field("label", {"public", "label", "domain", false, {}, "varchar(10)"});
  EXPECT_EQ(qty.kind, types::ValueKind::integer);
  EXPECT_TRUE(types::compatiblePGDependency(qty, amount));
  // A domain over varchar(10) is not supported, unlike the integer ones, so its base type decides
  // the outcome.
  EXPECT_EQ(label.kind, types::ValueKind::unsupported);
  EXPECT_FALSE(types::compatiblePGDependency(label, label));
}

TEST(ExistingPGDependencyColumn, TakesTheCompatibleTargetColumn) {
  types::TargetSettings source;
  source.TargetEngine = domain::Engine::kingbaseES;
  source.TargetMode = "mysql";
  types::TargetSettings target;
  target.TargetEngine = domain::Engine::openGauss;
  target.TargetMode = "A";
  Column status = column("status", "public.status");
  status.pgType = PGTypeDependency{"public", "status", "enum", false, {"new", "done"}};
  domain::DbTable table;
  Column other = column("status", "app.state");
  other.pgType = PGTypeDependency{"app", "state", "enum", false, {"done", "new"}};
  Column same = column("status", "app.status");
  same.pgType = PGTypeDependency{"app", "status", "enum", false, {"new", "done"}};
  // Both candidates are called status, so the name cannot decide. The one with reversed labels
  // comes first, and the search has to pass over it to reach the compatible one.
  table.columns = {other, same};

  // A null table, meaning there is no existing target to look in, gives no match and must not be
  // dereferenced.
  EXPECT_FALSE(existingPGDependencyColumn(status, source, target, nullptr));
  auto found = existingPGDependencyColumn(status, source, target, &table);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->type, "app.status");
  EXPECT_EQ(found->pgType->namespace_, "app");
  EXPECT_EQ(found->name, "status");
  table.columns = {other};
  EXPECT_FALSE(existingPGDependencyColumn(status, source, target, &table));
  // A source column without a type dependency finds no match here, even though the names agree.
  EXPECT_FALSE(existingPGDependencyColumn(column("status", "text"), source, target, &table));

  EXPECT_EQ(pgDependencyDDLFailure(status).message(),
            "字段 status 引用类型 public.status，需先在目标库建立并核对该类型及其依赖");
}

}  // namespace
}  // namespace velk::rules
