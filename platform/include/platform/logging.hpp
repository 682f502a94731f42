#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace platform::logging {

// One logger per target, created on first use. A logger has no sink until one is added, so by
// default nothing is written anywhere.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Attaches a sink to every logger, present and future; detach it again with remove_sink.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace platform::logging
