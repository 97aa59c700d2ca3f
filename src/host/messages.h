// The sentences start-up and shutdown report, each written once; those
// that name an option are built here from it.
#pragma once

#include <string>
#include <string_view>

namespace velk::host::messages {

inline constexpr std::string_view xdgNotAbsolute = "$XDG_CONFIG_HOME 中的路径不是绝对路径。";
inline constexpr std::string_view homeNotSet = "未设置 $XDG_CONFIG_HOME 或 $HOME。";
inline constexpr std::string_view helpShown = "已显示帮助。";
inline constexpr std::string_view accessTokenTooShort = "服务器访问口令至少需要 12 个字符。";
inline constexpr std::string_view exposedNeedsAccess = "在非回环地址启动时必须设置账号配置或访问口令。";
inline constexpr std::string_view win7LoopbackOnly = "Win7 本机版只支持监听 127.0.0.1。";
inline constexpr std::string_view serviceEndedUnexpectedly = "服务意外结束。";
inline constexpr std::string_view signalsUnavailable = "无法订阅进程信号。";
inline constexpr std::string_view workspaceLocked = "Velk 工作区正在由另一个进程使用。";

// What each command-line option is for, as the usage lists it.
inline constexpr std::string_view listenUsage = "HTTP 监听地址";
inline constexpr std::string_view dataDirUsage = "工作区数据目录";
inline constexpr std::string_view accessTokenFileUsage = "服务器访问口令文件";
inline constexpr std::string_view noBrowserUsage = "仅启动服务，不打开浏览器";
inline constexpr std::string_view accountsFileUsage = "服务器独立账号 JSON 配置";
inline constexpr std::string_view generateAccessTokenUsage = "生成一个账号口令及其 SHA-256 摘要后退出";
// The parts of the usage around each option.
inline constexpr std::string_view textArgument = " 文本";
inline constexpr std::string_view defaultOn = "（默认开启）";
inline std::string optionsOf(std::string_view program) { return std::string(program) + " 的选项：\n"; }
inline std::string defaultIs(std::string_view value) { return "（默认 \"" + std::string(value) + "\"）"; }
// Printed before a generated token.
inline constexpr std::string_view generatedTokenLabel = "访问口令  ";

inline std::string optionMalformed(std::string_view arg) { return "选项格式无效：" + std::string(arg); }
inline std::string optionUndefined(std::string_view name) { return "未定义的选项：-" + std::string(name); }
inline std::string switchValueInvalid(std::string_view name, std::string_view value) {
  return "选项 -" + std::string(name) + " 的值 \"" + std::string(value) + "\" 无效，只能是 true 或 false。";
}
inline std::string optionArgumentMissing(std::string_view name) { return "选项缺少参数：-" + std::string(name); }

}  // namespace velk::host::messages
