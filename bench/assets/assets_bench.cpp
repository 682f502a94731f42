// Time to answer a request from the embedded table: every answer decompresses its file anew,
// so the largest file is the slowest request; the entry page adds the content policy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "framework/assets.hpp"

#ifdef ORVANTA_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {

// The file chosen for timing: its key and its decompressed size, which also sets the
// bytes-processed rate.
struct Target {
    std::string key;
    std::size_t size = 0;
};

// The file with the most bytes once decompressed.
Target largest(const framework::AssetProvider& assets) {
    // The size starts at 0, and the comparison is strict, so a tie keeps the earlier entry and
    // entries whose get yields nothing are skipped.
    Target best;
    for (const auto& [key, stored] : assets.entries()) {
        // Each entry is decompressed through get to learn its real size; the stored bytes that
        // entries() hands out are not used for it.
        const auto content = assets.get(key);
        if (content && content->size() > best.size) best = {std::string(key), content->size()};
    }
    return best;
}

const std::string& policy() {
    // Read from the app config document once, on first use, so the lookup stays out of the timed
    // loops.
    static const std::string text =
        tolvi_desktop_lib::app_config_document().at("app").at("security").at("csp");
    return text;
}

}  // namespace

#ifdef ORVANTA_GOOGLE_BENCHMARK

static void resolve_largest(benchmark::State& state) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    const Target target = largest(*assets);
    state.SetLabel(target.key);
    for (auto _ : state) {
        auto answer = framework::resolve_asset(*assets, target.key, policy());
        benchmark::DoNotOptimize(answer);
    }
    // Counts decompressed bytes: for example, 1,000 iterations of a 40,000-byte file report
    // 40,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size));
}
BENCHMARK(resolve_largest);

// Resolves the "/" key with the same policy; there is no label or byte count, since this size is
// never looked up.
static void resolve_entry_page(benchmark::State& state) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    for (auto _ : state) {
        auto answer = framework::resolve_asset(*assets, "/", policy());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(resolve_entry_page);

BENCHMARK_MAIN();

#else

int main() {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    const Target target = largest(*assets);
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // A failed answer ends the run with status 1 before any figure is printed.
        if (!framework::resolve_asset(*assets, target.key, policy())) return 1;
    }
    // For example, 200 rounds that take 50,000 µs in all print 250.0 µs per request.
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("%s (%zu bytes): %.1f us per request\n", target.key.c_str(), target.size,
                spent.count() / kRounds);
    return 0;
}

#endif
