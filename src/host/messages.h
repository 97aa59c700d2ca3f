// The sentences start-up and shutdown report, each written once.
#pragma once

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
inline constexpr std::string_view accessModesExclusive = "共享口令和独立账号配置只能使用一种。";
inline constexpr std::string_view workspaceLocked = "Velk 工作区正在由另一个进程使用。";

}  // namespace velk::host::messages
