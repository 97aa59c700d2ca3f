#include "database/failures.h"

#include "database/sql.h"
#include "pgwire/errors.h"

namespace velk::database {

namespace {

const char* sqlStateOfMySQL(std::string_view number) {
  if (number == "1044" || number == "1142" || number == "1143" || number == "1227") return "42501";
  if (number == "1045") return "28P01";
  if (number == "1049") return "3D000";
  return nullptr;
}

}  // namespace

std::string dbFailureSQLState(const Error& err) {
  if (const Error* e = findError(err, errMySQLServer)) {
    if (const char* state = sqlStateOfMySQL(e->detail())) return state;
  }
  if (const Error* e = findError(err, pgwire::errServer)) return e->detail();
  return "";
}

DatabaseFailure classifyDatabaseFailure(const Error& err, std::string_view fallbackCode) {
  std::string code(fallbackCode);
  if (isError(err, errCancelled)) return {code, "数据库请求已停止。"};
  if (isError(err, errDeadlineExceeded) || isError(err, errNetworkTimeout)) {
    return {code, "等待数据库响应超时。请检查网络连接和数据库负载。"};
  }
  if (isError(err, errNetwork) || isError(err, errBrokenConnection)) {
    return {code, "数据库连接失败或已中断。请检查连接和任务结果。"};
  }
  const std::string state = dbFailureSQLState(err);
  if (state == "3D000") return {code, "所选数据库不存在。请核对数据库名称。"};
  if (state == "3F000") return {code, "所选 Schema 不存在。请重新选择后重试。"};
  if (state == "28P01") return {std::string(kDBAuthFailed), "数据库登录失败。请核对用户名和密码后重试。"};
  if (state == "42501") return {code, "数据库权限不足。请确认当前用户可以访问所选范围。"};
  return {code, "数据库操作失败。请检查连接、所选范围和数据库权限。"};
}

std::string dbFailure(const Error& err) { return classifyDatabaseFailure(err, "").message; }

}  // namespace velk::database
