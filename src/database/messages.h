// The sentences the database adapter fails with, each written once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::database::messages {

// Opening and connection strings.
inline constexpr std::string_view connectFailed = "连接数据库失败";
// Sentences that close with a full stop stand alone. Those without one can take a cause behind
// them, as readOwnedSequenceFailed does when it wraps an error.
inline constexpr std::string_view chooseDatabaseToConnect = "请选择要连接的数据库。";
inline constexpr std::string_view sslModeInvalid = "连接字符串中的 sslmode 无效。";
inline constexpr std::string_view kingbaseExplicitSslMode = "KingbaseES 连接请使用明确的 SSL 模式。";
inline constexpr std::string_view oceanBaseMySQLModeOnly = "当前 OceanBase 适配器支持 MySQL 兼容模式。";
inline constexpr std::string_view oceanBaseConnectionStringUnreadable = "无法解析 OceanBase MySQL 连接字符串。";
inline constexpr std::string_view ipv6BracketsUnpaired = "IPv6 地址的方括号必须配对。";
inline constexpr std::string_view hostInvalid = "请填写有效的数据库主机地址。";
inline constexpr std::string_view portInvalid = "端口必须是 1 至 65535 的整数。";
inline constexpr std::string_view checkUserAndDatabase = "请检查用户名和数据库名称。";
// The engine comes quoted.
inline std::string unsupportedEngine(std::string_view quotedEngine) {
  return std::string("不支持的数据库引擎 ").append(quotedEngine).append("。");
}

// What a failed database operation tells the user.
inline constexpr std::string_view requestStopped = "数据库请求已停止。";
// classifyDatabaseFailure uses this for the caller's deadline and for a socket time limit alike.
inline constexpr std::string_view responseTimedOut = "等待数据库响应超时。请检查网络连接和数据库负载。";
// Covers errNetwork and errBrokenConnection. These are tested before any SQLSTATE, so a lost
// connection is named as such.
inline constexpr std::string_view connectionFailedOrBroken = "数据库连接失败或已中断。请检查连接和任务结果。";
// Chosen for SQLSTATE 3D000, to which MySQL error 1049 is mapped.
inline constexpr std::string_view databaseMissing = "所选数据库不存在。请核对数据库名称。";
// Chosen for 3F000. No MySQL number is mapped to it, so it comes from the PostgreSQL side.
inline constexpr std::string_view schemaMissing = "所选 Schema 不存在。请重新选择后重试。";
// Chosen for 28P01, or MySQL error 1045.
inline constexpr std::string_view loginFailed = "数据库登录失败。请核对用户名和密码后重试。";
// Chosen for 42501, to which the MySQL numbers 1044, 1142, 1143 and 1227 are mapped.
inline constexpr std::string_view permissionDenied = "数据库权限不足。请确认当前用户可以访问所选范围。";
// The last resort, also for an error that carries no SQLSTATE at all.
inline constexpr std::string_view operationFailed = "数据库操作失败。请检查连接、所选范围和数据库权限。";

// Connections, statements and transactions.
inline constexpr std::string_view connectionBroken = "数据库连接已中断，不能继续使用。";
// Travels with errNetworkTimeout, so dbFailure replaces it with responseTimedOut.
inline constexpr std::string_view networkTimedOut = "数据库网络读写超时。";
// The same error kind as networkTimedOut, but for the limit on opening a MySQL connection.
inline constexpr std::string_view connectTimedOut = "连接数据库服务器超时。";
// Used after a MySQL login that succeeded without a cipher although the tls value demands one.
inline constexpr std::string_view serverWithoutTLS = "数据库服务器未提供 TLS 加密连接。";
// Stands for an unknown tls value as well as for an option the connector refuses.
inline constexpr std::string_view oceanBaseSettingsUnusable = "无法使用当前 OceanBase TLS 或连接配置。";
inline constexpr std::string_view driverNoConnection = "数据库驱动无法分配连接。";
inline constexpr std::string_view driverNoStatement = "数据库驱动无法分配语句。";
inline constexpr std::string_view queryHasNul = "查询文本包含空字符。";
inline constexpr std::string_view queryNoRows = "查询没有返回行。";
inline constexpr std::string_view poolClosed = "数据库连接池已关闭。";
inline constexpr std::string_view transactionDone = "事务已经结束。";
inline constexpr std::string_view commitRolledBack = "事务已失败并回滚，提交没有生效。";
// The server's SQLSTATE and text follow.
inline std::string serverError(std::string_view number) { return std::string("数据库服务器返回错误 ").append(number); }
// The cause is the connector's own text, appended unchanged.
inline std::string tlsFailed(std::string_view cause) { return std::string("无法建立 TLS 加密连接: ").append(cause); }
inline std::string networkFailed(std::string_view cause) { return std::string("数据库网络连接失败: ").append(cause); }
inline std::string connectionOutOfSync(std::string_view cause) {
  return std::string("数据库连接状态失步: ").append(cause);
}
// For client errors that are neither network trouble nor a lost protocol order: "2027" and
// "Malformed packet" give "数据库驱动错误 2027: Malformed packet".
inline std::string driverError(std::string_view number, std::string_view cause) {
  return std::string("数据库驱动错误 ").append(number).append(": ").append(cause);
}
// A statement with three placeholders and two arguments reads "SQL 参数个数不符：语句需要 3 个，提供了 2 个。"
inline std::string parameterCountMismatch(std::size_t wanted, std::size_t given) {
  return "SQL 参数个数不符：语句需要 " + std::to_string(wanted) + " 个，提供了 " + std::to_string(given) + " 个。";
}

// Catalogs.
inline constexpr std::string_view schemaNameInvalid = "Schema 名称无效。";
inline constexpr std::string_view chooseDatabase = "请选择数据库。";
inline constexpr std::string_view databaseOutsideScope = "请求的数据库与已选择的连接范围不一致。";
inline constexpr std::string_view noSchema = "当前连接没有可用 Schema。";
inline constexpr std::string_view tableNameInvalid = "表名称不能为空或包含空字符。";
inline constexpr std::string_view readColumnsFailed = "读取字段失败";
inline constexpr std::string_view readIndexesFailed = "读取索引失败";
inline constexpr std::string_view readForeignKeysFailed = "读取外键失败";
inline constexpr std::string_view typeDependenciesChanged = "类型依赖已变化，请重新读取";
// The names are joined unquoted: "public" and "orders" give "表 public.orders 不存在". The result is
// for reading and is no SQL identifier.
inline std::string tableMissing(std::string_view schema, std::string_view table) {
  return std::string("表 ").append(schema).append(".").append(table).append(" 不存在");
}
inline std::string readTypeDependenciesFailed(std::string_view column) {
  return std::string("读取字段 ").append(column).append(" 的类型依赖失败");
}
inline std::string checkSnapshotNameTypeFailed(std::string_view column) {
  return std::string("核对字段 ").append(column).append(" 的 DB4AI 快照名称类型失败");
}
// readKingbaseOwnedSequences wraps the query's error in this, so the column is named while the
// cause stays in the chain.
inline std::string readOwnedSequenceFailed(std::string_view column) {
  return std::string("读取字段 ").append(column).append(" 的自增序列失败");
}

// Catalog references.
inline constexpr std::string_view referenceOutOfScope = "目录对象不在可核验的类型或定义范围内";
inline constexpr std::string_view referenceLockFailed = "无法锁定目标引用对象";
inline constexpr std::string_view referenceMismatch = "目标引用对象不存在，或定义与来源不一致";
inline constexpr std::string_view referenceRebuilt = "目标引用对象在预览后已被重建";
// "无法读取字段 <column>" and what of it, one of the parts below.
inline std::string columnUnreadable(std::string_view column, std::string_view part) {
  // Nothing is put between the two pieces: "owner" with roleReferencesPart gives "无法读取字段 owner
  // 的角色引用: ", and the cause goes behind it.
  return std::string("无法读取字段 ").append(column).append(part);
}
// The parts begin with a space that sets them off from the column name, and these three end in a
// colon and a space for the cause.
inline constexpr std::string_view roleReferencesPart = " 的角色引用: ";
inline constexpr std::string_view arrayReferencesPart = " 的数组目录引用: ";
inline constexpr std::string_view referencesPart = " 的目录引用: ";
// Has no colon, so the sentence is complete without a cause.
inline constexpr std::string_view referenceArrayPart = " 的原生目录引用数组";

// Rows. The refusals of one value follow valueUnreadable's prefix.
inline std::string valueUnreadable(std::string_view column, std::string_view cause) {
  // Supplies the colon itself, so the causes below carry none: "v" with vectorNotHex gives
  // "无法无损读取字段 v: 向量未返回十六进制编码".
  return std::string("无法无损读取字段 ").append(column).append(": ").append(cause);
}
inline constexpr std::string_view noTextEncoding = "数据库返回了没有可用文本编码的字节";
inline constexpr std::string_view unsupportedValue = "数据库返回了未支持的值编码";
inline constexpr std::string_view unsupportedCharArray = "数据库返回了未支持的原生字节数组编码";
inline constexpr std::string_view unsupportedBit = "数据库返回了未支持的位串编码";
inline constexpr std::string_view unsupportedSpatial = "数据库返回了未支持的空间值编码";
inline constexpr std::string_view vectorNotHex = "向量未返回十六进制编码";
inline constexpr std::string_view vectorBadBinary = "向量二进制数据无效";
inline constexpr std::string_view vectorBadDimension = "向量维度或二进制长度无效";
inline constexpr std::string_view vectorNonFinite = "向量含非有限系数";
inline constexpr std::string_view unsupportedCollection = "集合返回了未支持的编码";
inline constexpr std::string_view badCollectionText = "数据库返回了无效的集合文本";
inline constexpr std::string_view badCollectionElement = "数据库返回了无效的集合元素";
inline constexpr std::string_view badMap = "MAP 未返回有效的键和值数组";
inline constexpr std::string_view mapCountsDiffer = "MAP 键和值的数量不一致";
inline constexpr std::string_view badSparseValue = "稀疏向量坐标格式无效，或表缺少主键";
inline constexpr std::string_view badSparseCoordinates = "稀疏向量坐标格式无效";
inline constexpr std::string_view sparseNoCoefficientArray = "稀疏向量未返回有效的系数数组";
inline constexpr std::string_view sparseCoefficientsIncomplete = "稀疏向量未返回完整的系数";
inline constexpr std::string_view sparseCoefficientInvalid = "稀疏向量返回了无效的系数";
inline constexpr std::string_view sparseCoefficientsUnreadable = "无法精确读取稀疏向量系数";
inline constexpr std::string_view sparseRowIdInvalid = "稀疏向量系数返回了无效的行标识";
inline constexpr std::string_view sparseRowIncomplete = "稀疏向量系数返回的行不完整";
inline constexpr std::string_view pageRangeInvalid = "分页行数或偏移量超出允许范围。";
inline std::string resultMissingKey(std::string_view key) { return std::string("读取结果缺少主键列 ").append(key); }

}  // namespace velk::database::messages
