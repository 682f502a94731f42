/*
 * Each logger is fetched for its target once, on first use, and kept in a function-local static
 * that later calls reuse.
 */
#include "log.hpp"

#include "platform/logging.hpp"

namespace tolvi_desktop_lib {

spdlog::logger& host_log() {
    static const auto logger = platform::logging::logger(kHostLogTarget);
    return *logger;
}

spdlog::logger& supervisor_log() {
    static const auto logger = platform::logging::logger(kSupervisorLogTarget);
    return *logger;
}

}  // namespace tolvi_desktop_lib
