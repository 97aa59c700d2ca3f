// The sentences the base library reports with, each written once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::messages {

// Cancellation and timeout texts are whole sentences with their own full stop, unlike the actions
// and reasons below, which are fragments.
inline constexpr std::string_view cancelled = "操作已取消。";
inline constexpr std::string_view deadlineExceeded = "操作超时。";

// What a file operation failed at, and why, as "<action> <path> 失败：<reason>。" says them.
inline constexpr std::string_view creatingTempFile = "创建临时文件";
inline constexpr std::string_view creatingFile = "创建文件";
inline constexpr std::string_view creatingFolder = "创建文件夹";
inline constexpr std::string_view writingFile = "写入文件";
inline constexpr std::string_view replacingFile = "替换文件";
inline constexpr std::string_view readingFile = "读取文件";

// Reasons carry no full stop, because fileOperationFailed adds it.
inline constexpr std::string_view noSuchPath = "文件或文件夹不存在";
inline constexpr std::string_view alreadyExists = "已经存在";
inline constexpr std::string_view noPermission = "没有访问权限";
inline constexpr std::string_view pathPartNotFolder = "路径中有一段不是文件夹";
inline constexpr std::string_view isFolder = "这是一个文件夹";
inline constexpr std::string_view folderNotEmpty = "文件夹不是空的";
inline constexpr std::string_view diskFull = "磁盘空间不足";
inline constexpr std::string_view diskQuotaExceeded = "超出磁盘配额";
inline constexpr std::string_view fileTooLarge = "文件过大";
inline constexpr std::string_view readOnlyFileSystem = "文件系统只读";
inline constexpr std::string_view diskIOError = "磁盘读写出错";

// With writingFile, "a.txt" and diskFull this gives "写入文件 a.txt 失败：磁盘空间不足。"
inline std::string fileOperationFailed(std::string_view action, std::string_view path, std::string_view reason) {
  std::string message;
  message.append(action).append(" ").append(path).append(" 失败：").append(reason).append("。");
  return message;
}

inline std::string fileOverLimit(std::string_view path, std::size_t maxBytes) {
  return "文件 " + std::string(path) + " 超过 " + std::to_string(maxBytes) + " 字节的上限。";
}

// parse picks this only after the tokenizer fails on a text of nothing but white space, so it wins
// over the depth and position messages.
inline constexpr std::string_view jsonEmpty = "JSON 内容为空。";
inline constexpr std::string_view jsonTooDeep = "JSON 嵌套层数过多。";
// Used when a complete value was read but bytes remain after it.
inline constexpr std::string_view jsonTrailing = "JSON 值之后还有多余内容。";
// Carries no position: rewrite falls back on it when scan refuses a text that parse accepts.
inline constexpr std::string_view jsonInvalid = "JSON 格式无效。";

inline std::string jsonOverLimit(std::size_t maxBytes) {
  return "JSON 内容超过 " + std::to_string(maxBytes) + " 字节的上限。";
}

// `byte` counts from 1.
inline std::string jsonInvalidNear(std::size_t byte) {
  // parse passes the count of consumed bytes plus one, so a failure at the very start reads as
  // byte 1.
  return "JSON 格式无效（第 " + std::to_string(byte) + " 个字节附近）。";
}

// Why a JSON value does not fit its record member: the clause that ends the sentences below.
inline constexpr std::string_view needText = "需要文本";
inline constexpr std::string_view needBoolean = "需要布尔值";
inline constexpr std::string_view needInteger = "需要整数";
// For a JSON number that is no plain integer text or does not fit the member: 1.5 for any integer,
// or 300 for an 8-bit one. A value that is not a number at all gets needInteger.
inline constexpr std::string_view needIntegerInRange = "需要范围内的整数";
inline constexpr std::string_view needNumber = "需要数值";
inline constexpr std::string_view needNumberInRange = "需要范围内的数值";
inline constexpr std::string_view needList = "需要列表";
inline constexpr std::string_view needObject = "需要对象";
// For a key that matches no member, reported only when refuseUnknown is set.
inline constexpr std::string_view unrecognized = "无法识别";

// For a failure at the root, where there is no path to name: needObject gives "JSON 值需要对象。"
inline std::string jsonValueRefused(std::string_view reason) { return "JSON 值" + std::string(reason) + "。"; }

// The path is the one built while unwinding: "columns[2].name" with needText gives "JSON 字段
// columns[2].name 需要文本。"
inline std::string jsonFieldRefused(std::string_view path, std::string_view reason) {
  return "JSON 字段 " + std::string(path) + " " + std::string(reason) + "。";
}

}  // namespace velk::messages
