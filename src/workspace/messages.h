// The sentences the repository writes into records, each written once.
#pragma once

#include <string_view>

namespace velk::workspace::messages {

inline constexpr std::string_view restartStoppedTask = "服务重启，任务已停止。";
inline constexpr std::string_view restartLeftVerification = "服务重启，最后一次数据库变更结果待核验。";
inline constexpr std::string_view taskNotFound = "找不到任务。";
// Wraps why the stored workspace could not be read.
inline constexpr std::string_view readingWorkspace = "读取工作区";

}  // namespace velk::workspace::messages
