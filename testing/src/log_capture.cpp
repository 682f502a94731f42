/*
 * Collects spdlog messages in memory. CaptureSink copies each message's logger name, level and
 * unformatted text into a list guarded by base_sink's mutex. ScopedCapture adds a fresh sink when
 * constructed and removes it when destroyed.
 */
#include "testing/log_capture.hpp"

namespace platform::logging {

std::vector<Record> CaptureSink::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<Record> CaptureSink::matching(std::string_view needle) {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    for (const auto& record : records_) {
        if (record.message.find(needle) != std::string::npos) out.push_back(record);
    }
    return out;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// No lock is taken here because base_sink already holds mutex_ while it calls sink_it_.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
    records_.push_back(Record{
        .target = std::string(msg.logger_name.data(), msg.logger_name.size()),
        .level = msg.level,
        .message = std::string(msg.payload.data(), msg.payload.size()),
    });
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { add_sink(sink_); }

ScopedCapture::~ScopedCapture() { remove_sink(sink_); }

}  // namespace platform::logging
