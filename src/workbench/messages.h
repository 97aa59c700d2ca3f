// The sentences the HTTP service answers with, each written once; those
// that name a request's parts are built here from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::workbench::messages {

// These are views of literals, which live as long as the program. Code that builds an Error copies
// the text into a std::string first.
inline constexpr std::string_view saveWorkspaceFailed = "保存工作区失败。";
inline constexpr std::string_view connectionGone = "连接已删除或不可用。";
inline constexpr std::string_view invalidRequest = "请求格式无效。";
inline constexpr std::string_view stagingUnavailable = "更新暂存目录不可用。";
inline constexpr std::string_view manifestUnreadable = "更新清单无法读取或超出大小限制。";
// The 1 MiB is plain text here; a change of the real limit has to be repeated in the sentence.
inline constexpr std::string_view accountsFileInvalid = "账号配置必须是小于 1 MiB 的普通 JSON 文件。";
inline constexpr std::string_view accountsJSONInvalid = "账号配置 JSON 无效。";
inline constexpr std::string_view accountsNeedAdmin = "账号配置至少需要一个管理员。";
inline constexpr std::string_view legacyWorkspaceAdminOnly = "旧共享工作区只可交给指定管理员。";
inline constexpr std::string_view legacyWorkspaceAdminMissing = "旧共享工作区指定的管理员不存在。";
// Speaks of the database's own password and user name, while loginRefused is about the account or
// access token of the workbench.
inline constexpr std::string_view databaseLoginFailed = "数据库登录失败。请为此连接填写数据库密码，并核对用户名。";
inline constexpr std::string_view tableNameRequired = "请指定 Schema 和表名。";
inline constexpr std::string_view checkHostUserPort = "请检查主机、用户名及 1–65535 的端口。";
inline constexpr std::string_view connectionIncomplete = "连接配置不完整或端口无效。";
inline constexpr std::string_view unsafeConnectionParameters = "连接字符串含有无效或不安全的参数。";
inline constexpr std::string_view saveConnectionFailed = "保存连接失败。";
// The answer of the catch-all connection routes. Rules, updates and tasks have their own
// sentences, and routeNotFound names no area.
inline constexpr std::string_view connectionRouteNotFound = "找不到此连接接口。";
inline constexpr std::string_view choosePackage = "请选择 Velk 版本包（.velk）。";
// Sent when the declared Content-Length is above sync::maxPackageBytes. The 30 MiB is fixed text,
// so it has to change together with that constant.
inline constexpr std::string_view packageTooLarge = "压缩后的版本包超过 30 MiB。";
inline constexpr std::string_view createTemporaryFailed = "创建临时文件失败。";
// Covers three endings of the upload loop: a failed read, more bytes than allowed, and a failed
// write to the file.
inline constexpr std::string_view uploadInterrupted = "文件上传中断或超过大小限制。";
// Sent after the whole body has arrived, when flushing the file to disk or recording the artifact
// fails.
inline constexpr std::string_view saveUploadFailed = "保存上传文件失败。";
// The owner has no artifact with this id. In fileExpired the record exists but its file cannot be
// opened; both answer 404.
inline constexpr std::string_view fileNotFound = "找不到文件。";
inline constexpr std::string_view fileExpired = "文件已过期或不可访问。";
// The file opened but its state could not be read, which answers 500 rather than 404.
inline constexpr std::string_view readFileFailed = "读取文件失败。";
inline constexpr std::string_view ruleSetGone = "规则集已删除或不可用。";
inline constexpr std::string_view trialInputRequired = "请选择规则集并填写源类型声明。";
// Asks the user to reopen the rule set and repeat the trial; ruleSetChangedReopen asks for the
// reopening alone.
inline constexpr std::string_view ruleSetChangedRetry = "规则集已变化或不可用，请重新打开后试算。";
inline constexpr std::string_view learningPairsInvalid = "请选择两个不同数据库类型，或减少本批需比较的类型数量。";
inline constexpr std::string_view learningTypesRequired = "来源和目标类型声明不能为空。";
inline constexpr std::string_view examplesUnreadable = "无法读取转换示例。";
inline constexpr std::string_view coverageUnreadable = "无法读取内置类型清册。";
inline constexpr std::string_view coverageNotFound = "找不到该内置规则的类型清册。";
inline constexpr std::string_view ruleSetIncomplete = "规则集配置不完整。";
inline constexpr std::string_view ruleSetChangedReopen = "规则集已更新或删除，请重新打开。";
inline constexpr std::string_view ruleSetNameTaken = "该方向已有同名规则集。";
inline constexpr std::string_view ruleRouteNotFound = "找不到此规则接口。";
inline constexpr std::string_view accessModesExclusive = "共享口令和独立账号配置只能使用一种。";
inline constexpr std::string_view clientIndexMissing = "读取网页客户端首页: 找不到 index.html。";
inline constexpr std::string_view routeNotFound = "找不到此接口。";
inline constexpr std::string_view originNotAllowed = "此请求的访问来源未获授权。";
inline constexpr std::string_view httpsRequired = "请使用 HTTPS 地址访问服务器。";
inline constexpr std::string_view accessTokenRequired = "请输入部署时设置的访问口令。";
inline constexpr std::string_view updatesForAdmins = "软件更新由服务器管理员处理。";
// Does not say whether the account or the token was wrong.
inline constexpr std::string_view loginRefused = "账号或访问口令不正确。";
inline constexpr std::string_view updateRouteNotFound = "找不到更新接口。";
inline constexpr std::string_view stagedUpdateGone = "已校验的更新文件不可用，请重新获取。";
inline constexpr std::string_view newerManifestSeen = "已有更新的发行清单通过校验，请重新检查更新。";
inline constexpr std::string_view manifestUnverified = "无法验证更新清单，请检查网络。";
inline constexpr std::string_view alreadyLatest = "当前版本已是最新。";
inline constexpr std::string_view downloadFailed = "更新文件下载或 SHA-256 校验失败。";
inline constexpr std::string_view noReleaseKey = "当前构建未配置发行公钥。";
inline constexpr std::string_view checkUpdateFailed = "检查更新失败。请检查网络或使用离线发行文件。";
inline constexpr std::string_view saveSequenceFailed = "无法保存已验证的更新序号。";
inline constexpr std::string_view updateActionUnsupported = "不支持此更新维护操作。";
inline constexpr std::string_view chooseManifestAndFile = "请选择签名清单和对应发行文件。";
inline constexpr std::string_view signedManifestMissing = "找不到已签名的更新清单。";
// Names signature, sequence number, platform and version together, so the user is not told which
// of them failed.
inline constexpr std::string_view offlineManifestRefused =
    "无法验证清单签名、发行序号或平台，或者该版本不高于当前版本。";
inline constexpr std::string_view chooseReleaseFile = "请选择清单中适用于当前平台的完整发行文件。";
inline constexpr std::string_view offlineFileMismatch = "离线更新文件的大小或 SHA-256 与清单不符。";
inline constexpr std::string_view saveStagedFailed = "无法保存已校验的更新文件。";
inline constexpr std::string_view installOnHost = "请在安装主机上使用相应发行文件更新。";
// Another update is in progress here; installAfterTasks is about tasks that must end first.
inline constexpr std::string_view updateInProgress = "已有更新正在处理，请重新检查更新。";
inline constexpr std::string_view installAfterTasks = "请在所有任务结束并核验完成后安装更新。";
inline constexpr std::string_view helperStartFailed = "更新助手启动失败，当前版本继续运行。";

inline constexpr std::string_view taskRouteNotFound = "找不到此任务接口。";
// The steps of an update download, as its task reports them.
inline constexpr std::string_view checkingManifest = "检查发行清单";
// The step texts carry no closing full stop, unlike the answers above.
inline constexpr std::string_view downloadingArtifact = "下载并校验更新文件";
inline constexpr std::string_view artifactVerified = "更新文件已校验";
// What reading the accounts file was doing when the system refused.
inline constexpr std::string_view readingAccounts = "读取账号配置";
// This and its two neighbours are phrased to fit the `action` part of accountsFileFailed, which
// puts a path and a reason after them.
inline constexpr std::string_view openingAccounts = "打开账号配置";
inline constexpr std::string_view statingAccounts = "读取账号配置信息";

// With action "打开账号配置", path "/srv/a.json" and reason "Permission denied" the result is "打开账号配置
// /srv/a.json 失败：Permission denied。" The closing stop is added here, so the reason should not
// bring its own.
inline std::string accountsFileFailed(std::string_view action, std::string_view path, std::string_view reason) {
  std::string text;
  text.append(action).append(" ").append(path).append(" 失败：").append(reason).append("。");
  return text;
}
// `n` counts the accounts from 1.
inline std::string accountUsernameInvalid(std::size_t n) { return "第 " + std::to_string(n) + " 个账号的用户名无效。"; }
// A caller that loops from index 0 passes index + 1: the third account gives "第 3 个账号的用户名重复。"
inline std::string accountUsernameRepeated(std::size_t n) {
  return "第 " + std::to_string(n) + " 个账号的用户名重复。";
}
inline std::string accountRoleInvalid(std::size_t n) { return "第 " + std::to_string(n) + " 个账号的角色无效。"; }
// Gives the account's position and neither its name nor the digest, so the text can be shown
// without revealing either.
inline std::string accountDigestMissing(std::size_t n) {
  return "第 " + std::to_string(n) + " 个账号缺少有效的口令摘要。";
}
// Points at the account that repeats a token, without saying which other account has it.
inline std::string accountTokenReused(std::size_t n) {
  return "第 " + std::to_string(n) + " 个账号复用了其他账号的口令。";
}
// `n` counts the mappings from 1.
inline std::string mappingNamesTable(std::size_t n) {
  // Tells the user to delete a mapping tied to a table or column, or to set it up again by source
  // type and conditions.
  return "第 " + std::to_string(n) + " 条映射限定了表或字段。请删除该映射，或按源类型和适用条件重新配置。";
}

}  // namespace velk::workbench::messages
