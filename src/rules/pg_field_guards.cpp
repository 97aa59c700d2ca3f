#include "rules/pg_field_guards.h"

#include <memory>

#include "domain/pg_protected_types.h"
#include "types/field_kinds.h"
#include "types/opengauss_types.h"
#include "types/pg_dependency_fields.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::rules {
namespace {

using domain::Engine;
namespace typetext = types::typetext;

constexpr std::string_view catalogPrefix = "PG_CATALOG.";
constexpr std::string_view quotedCatalogPrefix = "\"PG_CATALOG\".";

struct manualType {
  std::string_view name;
  std::string_view reason;
};

constexpr std::string_view positionReason = "引用来源表中的物理行位置，需要按业务主键重新定位目标行";
constexpr std::string_view transactionReason = "依赖来源库的事务和可见性，目标需要使用本地事务状态";
constexpr std::string_view commandReason = "保存来源事务中的命令编号，目标需要按本地命令顺序生成";
constexpr std::string_view objectReason = "引用来源库的对象编号，需要核对目标对象，直接复制编号可能指向其他对象";

constexpr manualType manualTypes[] = {
    {"TID", positionReason},
    {"XID", transactionReason},
    {"XID32", transactionReason},
    {"TXID_SNAPSHOT", transactionReason},
    {"CID", commandReason},
    {"OID", objectReason},
    {"OIDVECTOR", objectReason},
    {"OIDVECTOR_EXTEND", objectReason},
    {"BFILE", "引用数据库服务器上的外部文件，需要在目标环境手工配置目录并核对文件内容"},
    {"REFCURSOR", "引用来源会话的游标，需要在目标会话中重新打开"},
};

constexpr manualType optimizerTypes[] = {
    {"PG_NDISTINCT", "金仓优化器统计值由数据库根据表数据生成，不能作为普通字段值同步"},
    {"PG_DEPENDENCIES", "金仓优化器统计值由数据库根据表数据生成，不能作为普通字段值同步"},
    {"PG_MCV_LIST", "金仓优化器统计值由数据库根据表数据生成，不能作为普通字段值同步"},
    {"PG_NODE_TREE", "金仓内部表达式树由数据库根据对象定义生成，不能作为普通字段值同步"},
};

std::string_view withoutPrefix(std::string_view name, std::string_view prefix) {
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return name;
}

bool nullDefault(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string_view text = typetext::trim(*value);
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if ((text[i] & ~0x20) != "NULL"[i]) return false;
  return true;
}

bool plainProtectedColumn(const domain::Column& column) {
  return !column.generated && column.identity.empty() && !column.primaryKey && nullDefault(column.defaultValue);
}

}  // namespace

std::string_view kingbaseOptimizerFieldReason(std::string_view type) {
  const types::typeParts parts = types::parseType(type);
  std::string_view name = withoutPrefix(parts.name, catalogPrefix);
  for (const manualType& t : optimizerTypes)
    if (name == t.name) return t.reason;
  return {};
}

std::string_view pgManualFieldReason(std::string_view type, Engine engine) {
  if (!domain::pgFamily(engine)) return {};
  if (engine == Engine::kingbaseES) {
    if (std::string_view reason = kingbaseOptimizerFieldReason(type); !reason.empty()) return reason;
  }
  const types::typeParts parts = types::parseType(type);
  std::string_view name = withoutPrefix(withoutPrefix(parts.name, catalogPrefix), quotedCatalogPrefix);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  for (const manualType& t : manualTypes)
    if (name == t.name) return t.reason;
  if (engine == Engine::openGauss) {
    if (name == "SPARSEVEC" && !types::openGaussSparseType(parts))
      return "缺少可核验的稀疏向量原生定义，请重新采集来源结构或数据";
    if (name == "TDIGESTDATA" && parts.dimensions == 0) return "保存分位统计质心，文本读回会舍入，当前无法无损写入";
  }
  return {};
}

Status pgManualColumnIssue(Engine engine, std::string_view label, const domain::Column& column) {
  if (column.pgType) return {};
  std::string_view reason = pgManualFieldReason(column.type, engine);
  if (reason.empty()) return {};
  return fail(std::string(label) + "字段 " + column.name + "（" + column.type + "）" + std::string(reason));
}

Status manualDataSourceIssueExcept(const std::vector<domain::Column>& columns, Engine engine,
                                   const std::set<std::string, std::less<>>* excepted) {
  for (const domain::Column& column : columns) {
    if (excepted != nullptr && excepted->contains(column.name)) continue;
    if (Status issue = pgManualColumnIssue(engine, "来源", column); !issue) return issue;
  }
  return {};
}

Status ManualDataSourceIssue(const std::vector<domain::Column>& columns, Engine engine) {
  return manualDataSourceIssueExcept(columns, engine, nullptr);
}

Status pgProtectedColumnIssue(Engine engine, std::string_view mode, std::string_view version, std::string_view label,
                              const domain::Column& column) {
  if (!domain::PGProtectedScalarType(column.type)) return {};
  if (column.pgProtectedStorage != "bare" || !domain::PGProtectedBaseline(engine, mode, version))
    return fail(std::string(label) + "字段 " + column.name + " 的密态列缺少裸列及无密钥绑定证明，请重新采集或手工处理");
  if (!plainProtectedColumn(column))
    return fail(std::string(label) + "字段 " + column.name + " 的密态列带有生成、默认值或主键定义，需要手工处理");
  return {};
}

types::fieldType pgDependencyColumnField(const domain::Column& column, const types::TargetSettings& config) {
  types::fieldType field = types::classifyTarget(column.type, config);
  if (column.pgType && config.TargetEngine != Engine::oceanBase)
    return types::pgDependencyField(std::make_shared<const domain::PGTypeDependency>(*column.pgType), field, config);
  return field;
}

std::optional<domain::Column> existingPGDependencyColumn(const domain::Column& column,
                                                         const types::TargetSettings& sourceSettings,
                                                         const types::TargetSettings& config,
                                                         const domain::DbTable* target) {
  if (!column.pgType || target == nullptr) return std::nullopt;
  const types::fieldType source = pgDependencyColumnField(column, sourceSettings);
  for (const domain::Column& candidate : target->columns) {
    if (candidate.name != column.name) continue;
    if (!types::compatiblePGDependency(source, pgDependencyColumnField(candidate, config))) continue;
    domain::Column result = column;
    result.type = candidate.type;
    result.pgType = candidate.pgType;
    return result;
  }
  return std::nullopt;
}

Error pgDependencyDDLFailure(const domain::Column& column) {
  const domain::PGTypeDependency none;
  const domain::PGTypeDependency& dependency = column.pgType ? *column.pgType : none;
  return Error("字段 " + column.name + " 引用类型 " + dependency.namespace_ + "." + dependency.name +
               "，需先在目标库建立并核对该类型及其依赖");
}

}  // namespace velk::rules
