// The sentences the HTTP server layer reports with, each written once.
#pragma once

#include <string>
#include <string_view>

namespace velk::http::messages {

inline constexpr std::string_view serviceClosed = "HTTP 服务已关闭。";
inline constexpr std::string_view noListenAddress = "HTTP 服务没有可用的监听地址。";
inline constexpr std::string_view shutdownTimedOut = "关闭 HTTP 服务超时: 仍有请求没有结束。";

inline constexpr std::string_view targetInvalid = "请求地址无效。";
inline constexpr std::string_view bodyTooLarge = "请求内容超过大小限制。";
inline constexpr std::string_view multipartInvalid = "上传内容不是有效的 multipart 表单。";
inline constexpr std::string_view readBodyTimedOut = "读取请求内容超时。";
// This text and readBodyCut repeat the prefix that readBodyFailed puts before a cause, so a change
// of wording has to be made in all three.
inline constexpr std::string_view readBodyUnusable = "读取请求内容失败: 连接已不可用。";
inline constexpr std::string_view readBodyCut = "读取请求内容失败: 连接已断开。";

// A function because the cause is known only at run time. It returns an owning string, whereas the
// constants are views of literals that last for the whole program.
inline std::string readBodyFailed(std::string_view cause) { return "读取请求内容失败: " + std::string(cause); }

inline constexpr std::string_view bodyNotAllowed = "此回答不能带正文。";
inline constexpr std::string_view bodyOverDeclared = "回答正文超过了声明的长度。";
inline constexpr std::string_view sendTimedOut = "发送回答超时。";

inline std::string sendFailed(std::string_view cause) { return "发送回答失败: " + std::string(cause); }

}  // namespace velk::http::messages
