#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::logging {

// One logger per target, created on first use. A logger has no sink until one is added, so by
// default nothing is written anywhere.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Attaches a sink to every logger, present and future; detach it again with remove_sink.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

// Keeps every record it receives; for tests.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Record> records();
    // Records whose message contains `needle`.
    std::vector<Record> matching(std::string_view needle);
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<Record> records_;
};

// Adds a CaptureSink for its lifetime.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& sink() { return *sink_; }

private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace platform::logging
