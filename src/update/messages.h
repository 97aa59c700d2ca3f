// The sentences the self-update reports, each written once.
#pragma once

#include <string_view>

namespace velk::update::messages {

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
inline constexpr std::string_view helperPrepareTimeout = "更新助手准备超时，当前程序继续运行";
inline constexpr std::string_view helperArgumentsInvalid = "更新助手参数无效";
inline constexpr std::string_view helperPathInvalid = "更新助手路径无效";
inline constexpr std::string_view helperKeyInvalid = "更新助手的校验公钥无效";
inline constexpr std::string_view helperTargetApart = "更新目标与助手目录不在同卷同级范围";
inline constexpr std::string_view helperNeedsNewerRelease = "更新助手需要更新版本的发布文件";
inline constexpr std::string_view programStillRunning = "程序仍在运行，更新未安装";
inline constexpr std::string_view programChanged = "当前程序文件已变化，更新未安装";
inline constexpr std::string_view backupCheckFailed = "旧程序备份校验失败，更新未安装";
inline constexpr std::string_view newVersionRestored = "新版本未通过启动检查，已恢复旧程序";
inline constexpr std::string_view readyFilePathInvalid = "更新启动回执路径无效";
inline constexpr std::string_view readyFileForeign = "更新启动回执不属于当前程序";
inline constexpr std::string_view artifactSizeMismatch = "更新文件实际大小与清单不符";
inline constexpr std::string_view artifactDigestMismatch = "更新文件 SHA-256 与清单不符";
inline constexpr std::string_view artifactSizeInvalid = "更新文件大小无效";
inline constexpr std::string_view artifactTypeOrSizeMismatch = "更新文件类型或大小与清单不符";
inline constexpr std::string_view artifactUnverified = "更新文件尚未通过清单校验";
inline constexpr std::string_view stagingNotAbsolute = "更新暂存目录必须是绝对路径";
inline constexpr std::string_view manifestWithoutDownload = "清单未绑定下载源，请选择对应的离线更新文件";
inline constexpr std::string_view downloadSizeMismatch = "下载响应的大小与更新清单不符";
inline constexpr std::string_view installedOutcome = "更新已安装并通过启动检查";

}  // namespace velk::update::messages
