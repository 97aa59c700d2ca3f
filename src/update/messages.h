// The sentences the self-update reports, each written once; those that
// name a file, a program or a version are built here from them.
#pragma once

#include <string>
#include <string_view>

namespace velk::update::messages {

// Each constant is a view of a literal, so it stays valid for the whole run without an allocation;
// callers turn it into a std::string when they build an error from it. The inline keyword lets
// several source files include this header and still share one definition.
inline constexpr std::string_view networkUnprepared = "无法准备更新服务的连接。";
inline constexpr std::string_view serviceSilent = "更新服务没有给出应答。";
inline constexpr std::string_view untrustedRedirect = "更新服务重定向到未获信任的地址";
inline constexpr std::string_view unsupportedTarget = "不支持的发行目标";
inline constexpr std::string_view manifestAddressInvalid = "更新清单地址无效";
inline constexpr std::string_view httpManifestAddressOnly = "HTTP 更新地址必须是Ornat指定的签名清单地址";
inline constexpr std::string_view channelAddressMismatch = "配置的更新通道与清单地址不匹配";
inline constexpr std::string_view channelInvalid = "配置的更新通道无效";
inline constexpr std::string_view manifestProductMismatch = "更新清单产品或通道不匹配";
inline constexpr std::string_view manifestVersionInvalid = "更新清单版本号无效";
inline constexpr std::string_view manifestTimeInvalid = "更新清单时间或发布序号无效，请检查系统时钟";
inline constexpr std::string_view manifestFileCountInvalid = "更新清单文件数量无效";
inline constexpr std::string_view manifestFileIdentityInvalid = "更新清单中的文件身份、路径、大小或摘要无效";
inline constexpr std::string_view manifestMinimumOSInvalid = "更新清单中的最低系统版本无效";
inline constexpr std::string_view releaseKeyMissing = "未配置可信的更新公钥";
inline constexpr std::string_view manifestTooLarge = "更新清单过大";
inline constexpr std::string_view signatureNotBase64 = "JSON 字段 payload 或 signature 不是有效的 base64。";
inline constexpr std::string_view manifestSignatureInvalid = "更新清单签名无效";
inline constexpr std::string_view manifestChannelMismatch = "更新清单与本机更新通道不匹配";
inline constexpr std::string_view manifestSequenceBehind = "更新清单的发布序号低于本机已确认的序号";
inline constexpr std::string_view runningVersionInvalid = "本机版本号无效";
inline constexpr std::string_view noMatchingArtifact = "清单中没有匹配当前发行版、系统和架构的文件";
inline constexpr std::string_view osVersionUnknown = "无法确认本机系统版本是否满足更新要求";
inline constexpr std::string_view helperAlreadyRunning = "该程序已有更新助手在运行";
inline constexpr std::string_view otherPlatformArtifact = "此发行文件应交给对应平台安装";
// Reported after the helper has been killed and reaped, so the sentence's second half holds:
// nothing is left that could replace the running program.
inline constexpr std::string_view helperPrepareTimeout = "更新助手准备超时，当前程序继续运行";
// Covers fewer than three arguments, a directory that is not absolute, and a directory name
// without the apply prefix.
inline constexpr std::string_view helperArgumentsInvalid = "更新助手参数无效";
inline constexpr std::string_view helperPathInvalid = "更新助手路径无效";
inline constexpr std::string_view helperKeyInvalid = "更新助手的校验公钥无效";
// applyPortable gives this one answer for a relative target, for a target outside the folder that
// holds the apply directory, and for a parent process number below 1.
inline constexpr std::string_view helperTargetApart = "更新目标与助手目录不在同卷同级范围";
// The manifest was verified without an error but yielded no offer for the version named in the
// plan.
inline constexpr std::string_view helperNeedsNewerRelease = "更新助手需要更新版本的发布文件";
inline constexpr std::string_view programStillRunning = "程序仍在运行，更新未安装";
// Also the answer when the program file cannot be read for its digest.
inline constexpr std::string_view programChanged = "当前程序文件已变化，更新未安装";
inline constexpr std::string_view backupCheckFailed = "旧程序备份校验失败，更新未安装";
// Returned as an error although the old program has been started again, because the update itself
// did not take place.
inline constexpr std::string_view newVersionRestored = "新版本未通过启动检查，已恢复旧程序";
inline constexpr std::string_view readyFilePathInvalid = "更新启动回执路径无效";
inline constexpr std::string_view readyFileForeign = "更新启动回执不属于当前程序";
// Found by counting bytes while copying, whereas artifactTypeOrSizeMismatch comes from the file's
// metadata before any byte is read.
inline constexpr std::string_view artifactSizeMismatch = "更新文件实际大小与清单不符";
inline constexpr std::string_view artifactDigestMismatch = "更新文件 SHA-256 与清单不符";
// Concerns the size stated by the manifest entry, which must lie between 1 and maxArtifactSize,
// not the size of a file on disk.
inline constexpr std::string_view artifactSizeInvalid = "更新文件大小无效";
inline constexpr std::string_view artifactTypeOrSizeMismatch = "更新文件类型或大小与清单不符";
inline constexpr std::string_view artifactUnverified = "更新文件尚未通过清单校验";
inline constexpr std::string_view stagingNotAbsolute = "更新暂存目录必须是绝对路径";
inline constexpr std::string_view manifestWithoutDownload = "清单未绑定下载源，请选择对应的离线更新文件";
inline constexpr std::string_view downloadSizeMismatch = "下载响应的大小与更新清单不符";
// The text of a success: HandlePortableUpdate writes it to the result file, where a failure would
// put its error message.
inline constexpr std::string_view installedOutcome = "更新已安装并通过启动检查";

// What the update was doing when the system refused; the system's reason
// follows.
inline constexpr std::string_view openProcessFailed = "无法打开进程";
inline constexpr std::string_view renameFailed = "重命名失败";
inline constexpr std::string_view lockFailed = "无法创建更新锁";
inline constexpr std::string_view programPathUnknown = "无法确定程序路径";
// Shared by writeAll and by the flush in syncAndClose, so it also appears when the backup copy of
// the program cannot be written.
inline constexpr std::string_view writeArtifactFailed = "写入更新文件失败";
inline constexpr std::string_view closeArtifactFailed = "关闭更新文件失败";
inline constexpr std::string_view readArtifactFailed = "读取更新文件失败";
inline constexpr std::string_view stagingFolderFailed = "无法创建更新暂存目录";
inline constexpr std::string_view createArtifactFailed = "无法创建更新文件";
inline constexpr std::string_view createFolderFailed = "无法创建目录";
inline constexpr std::string_view readyFileFailed = "无法创建更新启动回执";
// The steps of an update that wrap the cause of a failure.
inline constexpr std::string_view programFolderUnwritable = "无法在程序目录准备更新，请确认安装目录可写";
inline constexpr std::string_view watchParentFailed = "无法监控原程序退出";
inline constexpr std::string_view replaceProgramFailed = "替换程序失败";
// The old file is back in place here and only its start failed; with restoreFailed the file itself
// could not be put back.
inline constexpr std::string_view oldVersionRestartFailed = "已恢复旧程序文件，旧版本启动失败";
inline constexpr std::string_view readingManifestSignature = "读取更新清单签名";
inline constexpr std::string_view readingSignedManifest = "读取已签名清单";

// The view is copied into a std::string first, since a literal and a string_view cannot be joined
// with + directly.
inline std::string startProgramFailed(std::string_view program) { return "无法启动程序 " + std::string(program); }
inline std::string writeFileFailed(std::string_view file) { return "无法写入 " + std::string(file); }
inline std::string readFileFailed(std::string_view file) { return "无法读取 " + std::string(file); }
inline std::string createFileFailed(std::string_view file) { return "无法创建 " + std::string(file); }
// Takes the full path of the backup, so that the user can find the file and put it back by hand.
inline std::string restoreFailed(std::string_view backup) {
  return "新版本启动失败且恢复旧程序失败，旧程序备份位于 " + std::string(backup);
}
// Download passes 0 when it saw no response; a status of 404 gives "更新文件 HTTP 404".
inline std::string artifactHTTPStatus(int status) { return "更新文件 HTTP " + std::to_string(status); }
inline std::string manifestHTTPStatus(int status) { return "更新清单 HTTP " + std::to_string(status); }
inline std::string timeNotRFC3339(std::string_view text) {
  return "时间 " + std::string(text) + " 不是 RFC 3339 格式。";
}
inline std::string needsOSVersion(std::string_view os, std::string_view version) {
  return "更新需要 " + std::string(os) + " " + std::string(version) + " 或更高版本";
}
inline std::string serviceUnreachable(std::string_view detail) { return "连接更新服务失败: " + std::string(detail); }

}  // namespace velk::update::messages
