/*
 * Checks that a logger formats its arguments only while a capture receiver is installed. The fmt
 * formatter for Costly increments a shared atomic counter each time it renders, so a count still
 * at zero after a log call proves the message was never built. The second test also shows that a
 * logger obtained before the receiver appeared still delivers to it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/logging.hpp"
#include "testing/log_capture.hpp"

namespace {

// Counts how often a message naming it is formatted.
struct Costly {};
std::atomic<int> formatted{0};

}  // namespace

template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
    auto format(const Costly&, fmt::format_context& ctx) const {
        ++formatted;
        return fmt::formatter<std::string_view>::format("costly", ctx);
    }
};

namespace {

TEST(Logging, NothingIsFormattedWhileNoReceiverListens) {
    auto log = platform::logging::logger("logging_test::quiet");
    formatted = 0;
    log->info("value {}", Costly{});
    EXPECT_EQ(formatted, 0);
}

TEST(Logging, AReceiverGetsEveryLevelAndLoggersGoQuietAfterIt) {
    auto early = platform::logging::logger("logging_test::early");
    {
        platform::logging::ScopedCapture capture;
        auto late = platform::logging::logger("logging_test::late");
        early->trace("early {}", Costly{});
        late->error("late {}", Costly{});
        const auto records = capture.sink().records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].target, "logging_test::early");
        EXPECT_EQ(records[0].message, "early costly");
        EXPECT_EQ(records[1].level, spdlog::level::err);
    }
    // Cleared here so that the formatting done inside the capture scope is not counted.
    formatted = 0;
    early->info("after {}", Costly{});
    EXPECT_EQ(formatted, 0);
}

}  // namespace
