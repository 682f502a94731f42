#pragma once

#include <chrono>
#include <string>

namespace platform::time {

// Local time with milliseconds and no zone: "2025-03-01 09:05:07.042" (always 23 characters).
std::string local_timestamp_ms(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// UTC as RFC 3339 with the offset "+00:00" and as many fractional digits (none, 3, 6 or 9) as
// the instant needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

}  // namespace platform::time
