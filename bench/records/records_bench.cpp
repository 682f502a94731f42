// Reads one 16 MiB `events` answer body as the host does (read_record<EventList>) and with a
// plain nlohmann parse of the same bytes, and reports the best time of a few rounds and the
// peak of heap memory each one needs, next to the body's size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tolvi_bridge/records.hpp"

namespace {

// Heap in use and its peak, counted by the replaced global allocation functions below.
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

// Each block carries a header this wide in front of the caller's bytes, holding the requested
// size. Using the strictest fundamental alignment keeps the returned pointer as aligned as
// malloc's own result.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    // fetch_add returns the old total, so adding size again gives the total including this block.
    // The loop raises the peak only while this total exceeds it, and retries when another thread
    // moved the peak in between.
    const std::size_t now = g_in_use.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void counted_free(void* pointer) {
    if (!pointer) return;
    // Steps back over the header to reach the pointer malloc gave and the size recorded there, so
    // the running total drops by exactly what the matching allocation added.
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    g_in_use.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

// 16u << 20 is 16,777,216 bytes. Events are appended until the body reaches this size, so the
// finished body ends a little over it.
constexpr std::size_t kBodyBytes = 16u << 20;
constexpr int kRounds = 5;

// Events shaped like the sidecar's: a few texts, numbers, a flag and a small nested payload,
// with a message of the given length.
std::string events_body(std::size_t message_bytes) {
    const std::string message(message_bytes, 'm');
    std::string body = R"({"events":[)";
    // The last event appended may carry the body past the limit; the closing "]}" is added after
    // the loop.
    for (std::size_t i = 0; body.size() < kBodyBytes; ++i) {
        if (i > 0) body += ',';
        body += R"({"id":"evt-)" + std::to_string(i) +
                R"(","type":"agent.task.completed","timestamp":"2026-12-16T12:00:00.123Z",)"
                R"("source":"scheduler","payload":{"agentId":"a-)" + std::to_string(i % 97) +
                R"(","durationMs":)" + std::to_string(i * 7 % 100000) +
                R"(,"ok":true,"score":0.875,"tags":["planning","memory"],)"
                R"("message":"Finished the step \"review\" )" + message + "\"}}";
    }
    return body + "]}";
}

struct Figures {
    double seconds = 0;
    std::size_t peak_bytes = 0;
};

template <typename Read>
Figures measure(Read read) {
    // Seconds start at 1e9 so the first round always replaces them. Time keeps the minimum over
    // rounds, while peak keeps the maximum.
    Figures best{1e9, 0};
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t before = g_in_use.load();
        // Resetting the peak to the current in-use total makes g_peak minus before the extra heap
        // this round needed at its highest. It never falls below before, since allocations only
        // raise it.
        g_peak.store(before);
        const auto start = std::chrono::steady_clock::now();
        {
            // The result lives only in this block, so it is destroyed before the clock is read
            // again, and freeing counts toward the round's time. An empty result aborts the run
            // rather than reporting figures for a failed read.
            auto result = read();
            if (!result) std::abort();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best.seconds = std::min(best.seconds, took.count());
        best.peak_bytes = std::max(best.peak_bytes, g_peak.load() - before);
    }
    return best;
}

}  // namespace

// Replacing the plain and sized global forms routes ordinary new and delete through the counters,
// so container allocations made during each parse are measured.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* pointer) noexcept { counted_free(pointer); }
void operator delete[](void* pointer) noexcept { counted_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_free(pointer); }

namespace commands = tolvi_desktop_lib::tolvi_bridge::commands;

void compare(const char* shape, std::size_t message_bytes) {
    const std::string body = events_body(message_bytes);
    // There are 1 << 20 bytes per MiB, so a body of 16,777,216 bytes prints as 16.0.
    const double mib = static_cast<double>(body.size()) / (1 << 20);

    const Figures plain = measure([&] {
        // Parsing without exceptions yields a discarded value on bad input. That value is mapped
        // to an empty optional, so measure's failure check applies alike to all three readers.
        auto value = framework::Json::parse(body, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::optional<framework::Json>();
        return std::optional<framework::Json>(std::move(value));
    });
    const Figures record =
        measure([&] { return commands::read_record<commands::EventList>(body); });
    const Figures generic = measure([&] { return commands::read_json_value(body); });

    // Each row gives the time, the peak in MiB, the peak over the body size, and the time and peak
    // as multiples of the plain parse's figures.
    const auto report = [&](const char* name, const Figures& f) {
        std::printf("%-24s %7.3f s  %6.1f MiB peak  %5.2fx body  time %5.2fx plain  "
                    "memory %5.2fx plain\n",
                    name, f.seconds, static_cast<double>(f.peak_bytes) / (1 << 20),
                    static_cast<double>(f.peak_bytes) / static_cast<double>(body.size()),
                    f.seconds / plain.seconds,
                    static_cast<double>(f.peak_bytes) / static_cast<double>(plain.peak_bytes));
    };
    std::printf("events body of %s: %.1f MiB, best of %d rounds\n", shape, mib, kRounds);
    report("nlohmann::json::parse", plain);
    report("read_record<EventList>", record);
    report("read_json_value", generic);
}

int main() {
    // With 12-byte messages the body is many small events; with 1 KiB messages it holds fewer
    // events, each dominated by one long string.
    compare("small events (a 12-byte message)", 12);
    compare("events with a 1 KiB message", 1024);
    return 0;
}
