/*
 * Formats time points as text: a local wall-clock stamp with milliseconds, and an RFC 3339 UTC
 * stamp whose fraction has only as many digits as the value needs.
 */
#include "platform/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace platform::time {

std::string local_timestamp_ms(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto since = at.time_since_epoch();
    // floor, unlike truncation, keeps the fraction non-negative before the epoch: -0.5 s gives
    // second -1 and 500 ms.
    const auto secs = floor<seconds>(since);
    const auto millis = duration_cast<milliseconds>(since - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    // localtime_r uses the process time zone and fills the caller's tm rather than a shared
    // buffer.
    localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       millis);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(at.time_since_epoch());
    auto secs = floor<seconds>(since);
    long long nanos = (since - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::string fraction;
    if (nanos != 0) {
        // Three, six or nine digits: 1.5 s gives ".500", 1.000123 s gives ".000123", and a whole
        // second gives no fraction.
        if (nanos % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fraction = fmt::format(".{:06}", nanos / 1'000);
        } else {
            fraction = fmt::format(".{:09}", nanos);
        }
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

}  // namespace platform::time
