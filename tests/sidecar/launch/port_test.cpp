/*
 * Tests how the sidecar port is chosen. A TOLVI_SIDECAR_PORT override that parses as a nonzero
 * port is used as is. Anything else falls back to 3099, or to the lowest free port up to 4000, and
 * sidecar_port resolves once per process. ScopedEnv sets or unsets the variable per case, and
 * listen_on holds ports busy.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/port.hpp"

namespace {

using namespace launch_test;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;

TEST(SidecarPort, OverrideIsTakenWhenItReadsAsANonZeroPort) {
    // Held here, so taking it proves that no bind test was made.
    platform::UniqueFd held = listen_on(4100);
    struct Case {
        const char* value;
        bool taken;
    };
    // Surrounding whitespace, a plus sign and a leading zero are accepted. Zero, a minus sign,
    // inner spaces, trailing letters, an empty value and 70000, above 65535, are not.
    const Case cases[] = {
        {" 4100 ", true}, {"+4100", true},  {"\t4100\n", true}, {"04100", true},
        {"0", false},     {"word", false},  {"70000", false},   {"-4100", false},
        {"", false},      {"41 00", false}, {"+", false},       {"4100x", false},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TOLVI_SIDECAR_PORT", std::string(c.value));
        const auto port = sidecar::resolve_sidecar_port();
        if (c.taken) {
            EXPECT_EQ(port, 4100) << '"' << c.value << '"';
        } else {
            // Rejected values fall back into the default range rather than to one fixed port,
            // since 3099 may be busy on the machine.
            EXPECT_GE(port, 3099) << '"' << c.value << '"';
            EXPECT_LE(port, 4000) << '"' << c.value << '"';
        }
    }
}

TEST(SidecarPort, InvalidUnicodeOverrideIsIgnored) {
    // A byte that is not valid UTF-8 makes the value unreadable as text, so it is ignored even
    // though its digits read 4100.
    ScopedEnv env("TOLVI_SIDECAR_PORT", std::string("41\xFF"
                                                    "00"));
    const auto port = sidecar::resolve_sidecar_port();
    EXPECT_GE(port, 3099);
    EXPECT_LE(port, 4000);
}

// Both phases share one test, so that no other test of ours holds the range meanwhile.
TEST(SidecarPort, BusyDefaultPicksTheLowestFreePortAndEveryPortTakenGivesTheDefault) {
    ScopedEnv env("TOLVI_SIDECAR_PORT", std::nullopt);
    {
        // Taken by us unless something else already holds it; either way it is busy.
        platform::UniqueFd held = listen_on(3099);
        platform::UniqueFd also_held = listen_on(3100);
        std::uint16_t expected = 0;
        // The first port from 3101 that binds here is the one the resolver is expected to pick.
        for (std::uint16_t p = 3101; p <= 4000 && expected == 0; ++p) {
            if (listen_on(p)) expected = p;
        }
        ASSERT_NE(expected, 0);

        platform::logging::ScopedCapture capture;
        EXPECT_EQ(sidecar::resolve_sidecar_port(), expected);
        const auto records = capture.sink().matching("[runtime] Default port");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "[runtime] Default port 3099 busy — picked free port " +
                                          std::to_string(expected));
        EXPECT_EQ(records[0].level, spdlog::level::info);
        EXPECT_EQ(records[0].target, "tolvi_desktop_lib::tolvi_bridge::sidecar");
    }
    {
        std::vector<platform::UniqueFd> held;
        // With all 902 ports from 3099 to 4000 held, no free port is found and the default is
        // returned without a log line.
        for (std::uint32_t p = 3099; p <= 4000; ++p) {
            held.push_back(listen_on(static_cast<std::uint16_t>(p)));
        }
        platform::logging::ScopedCapture capture;
        EXPECT_EQ(sidecar::resolve_sidecar_port(), 3099);
        EXPECT_TRUE(capture.sink().matching("[runtime] Default port").empty());
    }
}

TEST(SidecarPort, ResolvedOnceForTheWholeProcess) {
    ScopedEnv env("TOLVI_SIDECAR_PORT", std::string("4321"));
    std::atomic<bool> go{false};
    std::vector<std::uint16_t> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Eight threads released together all read one value, so resolution happens once even
            // under a race.
            seen[i] = sidecar::sidecar_port();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (auto port : seen) EXPECT_EQ(port, 4321);

    ScopedEnv changed("TOLVI_SIDECAR_PORT", std::string("4322"));
    // A later change to the variable is not seen; the first resolved value stays.
    EXPECT_EQ(sidecar::sidecar_port(), 4321);
}

}  // namespace
