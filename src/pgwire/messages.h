// The sentences the database client reports with, each written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::pgwire::messages {

// Reported by Connection::connect before it dials, also for a parameter with an empty name.
inline constexpr std::string_view parameterHasNul = "连接参数不能包含 NUL 字符。";
// Found before the statement is written, so the session stays usable. In a pipeline the statements
// ahead of it are sent first.
inline constexpr std::string_view sqlHasNul = "SQL 语句不能包含 NUL 字符。";
// The limit is 65535, the largest count that fits the protocol's 16-bit field.
inline constexpr std::string_view tooManyParameters = "SQL 语句的参数过多。";
// Reported when the session is marked broken or has no transport, as after Connection::close;
// nothing is sent.
inline constexpr std::string_view connectionUnusable = "数据库连接已不可用。";
inline constexpr std::string_view closedByServer = "数据库连接已被服务器关闭。";
inline constexpr std::string_view responseTimedOut = "等待数据库服务器响应超时。";

inline constexpr std::string_view sslUnsupported = "数据库服务器不支持 SSL 连接。";
inline constexpr std::string_view sslRefused = "数据库服务器不接受 SSL 请求。";
inline constexpr std::string_view hostCheckUnset = "无法设置证书主机名校验。";
inline constexpr std::string_view unexpectedAtStartup = "数据库服务器在启动时返回了意外的消息。";
inline constexpr std::string_view unexpectedDuringAuth = "数据库服务器在认证时返回了意外的消息。";
inline constexpr std::string_view authRequestInvalid = "数据库服务器的认证请求无效。";
inline constexpr std::string_view signatureWrong = "数据库服务器的签名不正确，已断开连接。";
inline constexpr std::string_view scramMessageInvalid = "数据库服务器的 SCRAM 认证消息无效。";
inline constexpr std::string_view scramSignatureWrong = "数据库服务器的 SCRAM 签名不正确，已断开连接。";
inline constexpr std::string_view scramUnfinished = "数据库服务器未完成 SCRAM 认证。";
inline constexpr std::string_view saslMechanismUnsupported = "数据库服务器要求的 SASL 认证机制不受支持。";

// Covers a length word under 4 as well as one over the cap of its message type.
inline constexpr std::string_view messageLengthInvalid = "数据库服务器返回了无效的消息长度。";
inline constexpr std::string_view messageLengthMismatch = "数据库服务器返回的消息与其长度不符，已断开连接。";
inline constexpr std::string_view messageUnknown = "数据库服务器返回了无法识别的消息。";
// Used when the declared column count and the body disagree, for example two columns announced but
// fields for just one.
inline constexpr std::string_view rowDescriptionInvalid = "数据库服务器返回了无效的列描述。";
// The same check for cells: a body that ends early or has bytes left over after the last cell.
inline constexpr std::string_view dataRowInvalid = "数据库服务器返回了无效的数据行。";
// A pipeline group of three statements must bring three completions; two without an error report
// means replies can no longer be matched to statements, and the session is hung up.
inline constexpr std::string_view resultCountMismatch = "数据库服务器返回的结果数与发送的语句数不符。";
// Stands in for the text of an error report that carries none.
inline constexpr std::string_view serverReportedError = "数据库服务器报告错误";

// Takes the raw number and not the enum, since a refused value may have no enumerator; the number
// in the text is then the one clue to what the server asked for.
inline std::string storedMethodUnsupported(std::int32_t method) {
  return "不支持数据库服务器的密码存储方式（" + std::to_string(method) + "）。";
}

inline std::string authMethodUnsupported(std::int32_t code) {
  return "不支持数据库服务器要求的认证方式（请求代码 " + std::to_string(code) + "）。";
}

inline std::string addressUnresolved(std::string_view host, std::string_view reason) {
  // The views are copied into strings because std::string has no operator+ for string_view before
  // C++26.
  return "无法解析数据库服务器地址 " + std::string(host) + ": " + std::string(reason);
}

// The form without a reason is the dialer's starting error, which stands if no address yields a
// more exact one.
inline std::string connectFailed(std::string_view endpoint) {
  return "无法连接数据库服务器 " + std::string(endpoint) + "。";
}

// Here the reason is the system's text for the failed connect, so the sentence ends with it and
// adds no full stop.
inline std::string connectFailed(std::string_view endpoint, std::string_view reason) {
  return "无法连接数据库服务器 " + std::string(endpoint) + ": " + std::string(reason);
}

inline std::string connectTimedOut(std::string_view endpoint) {
  return "连接数据库服务器 " + std::string(endpoint) + " 超时。";
}

// What failed, told as "<what>: <cause>" with the system's or TLS library's cause.
inline constexpr std::string_view socketUncreated = "无法创建套接字";
inline constexpr std::string_view waitFailed = "等待数据库连接失败";
inline constexpr std::string_view sendFailed = "发送数据失败";
inline constexpr std::string_view receiveFailed = "接收数据失败";
inline constexpr std::string_view tlsUnestablished = "无法建立 TLS 连接";
inline constexpr std::string_view caUnreadable = "无法读取 CA 证书";
inline constexpr std::string_view certificateRejected = "数据库服务器证书校验失败";
inline constexpr std::string_view tlsHandshakeFailed = "TLS 握手失败";
// The cause when the TLS library gives none.
inline constexpr std::string_view unknownError = "未知错误";

// The phrases above carry no closing full stop because the cause follows them: sendFailed with
// "Broken pipe" gives "发送数据失败: Broken pipe".
inline std::string withCause(std::string_view what, std::string_view cause) {
  return std::string(what) + ": " + std::string(cause);
}

}  // namespace velk::pgwire::messages
