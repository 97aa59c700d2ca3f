// The operating-system calls of the portable replacement, written for
// Linux: detached processes, waiting on another process by its descriptor,
// the replacing rename, a named lock and the program's own path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk::update {

// Starts a program detached: a new session, standard streams on /dev/null,
// no inherited descriptors, default signals, exactly the given environment.
Result<pid_t> startProcess(const std::string& program, std::span<const std::string> args,
                           const std::vector<std::string>& environment);
void killProcess(pid_t pid);
// Waits for a started process to end and reaps it.
void waitProcess(pid_t pid);
// Lets a started process run on its own; it is reaped when it ends.
void releaseProcess(pid_t pid);
// The current environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// A descriptor that becomes readable when the process ends.
Result<int> openProcess(pid_t pid);
// True when the process ended within the time.
bool waitProcessEnd(int processFD, std::chrono::milliseconds timeout);

// Renames `source` over `destination` (same file system) and flushes the
// folder, so that the replacement survives a crash.
Status replaceFile(const std::string& source, const std::string& destination);

// Takes a lock by name for this process's life, or until the descriptor is
// closed; errExists when another process holds it.
Result<int> lockName(const std::string& name);

// The running program's path, links resolved.
Result<std::string> executablePath();

}  // namespace velk::update
