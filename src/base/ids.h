// Identifiers and time stamps.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// 16 secure random bytes as 32 lower-case hexadecimal characters.
std::string newID();

// Exactly 32 hexadecimal digits (either case): the only identifiers from
// outside that may become part of a file path.
bool validID(std::string_view text);

// The current time as RFC 3339 in UTC ("2026-12-21T20:13:20.5Z"): up to
// nine fraction digits, trailing zeros dropped, no fraction when zero.
std::string now();
SystemTime currentTime();

std::string formatRFC3339(SystemTime t);
// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; "t" and "z" accepted
// too. Nullopt when the text is not such a time.
std::optional<SystemTime> parseRFC3339(std::string_view text);

// Replaces the clock behind now() and currentTime(); an empty function
// restores the system clock.
void setClockForTesting(std::function<SystemTime()> clock);

}  // namespace velk
