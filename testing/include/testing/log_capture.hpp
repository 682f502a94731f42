#pragma once

// Log records caught in memory, for tests that check what the program logged.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging.hpp"

namespace platform::logging {

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

// Keeps every record it receives.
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
