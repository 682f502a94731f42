// What a proxy command costs above the request it forwards. The host's real assembly runs on the
// headless backend against the stand-in sidecar; one run prints, as averages of sequential calls:
//   - a trivial invoke (get_app_version, answered at once),
//   - get_health through the real dispatcher (task, HTTP client, record decoding, answer),
//   - the same request through the host's HTTP client alone,
//   - the same request on one reused libcurl handle: the floor,
// then the proxy command's cost above the trivial invoke as a multiple of that floor, and the
// time of 200 concurrent get_health. With a display it also times the two invokes from the
// entry page in the real window, the road the pages take.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "framework/app.hpp"
#include "framework/async_runtime.hpp"
#include "framework/backend.hpp"
#include "http_client_state.hpp"
#include "lib.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "testing/headless.hpp"
#include "tolvi_bridge/records.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Calls per round per variant, calls before any round, rounds (an odd count, so the median is a
// real middle round), invokes per burst, and bursts.
constexpr int kCalls = 500;
constexpr int kWarmUp = 100;
constexpr int kRounds = 9;
constexpr int kConcurrent = 200;
constexpr int kBursts = 5;

// Binds port 0 on loopback so the kernel picks a port, then reads it back. The socket is closed
// before the sidecar binds, so the port is only likely to be free still.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// call returns false on failure. rounds gets one average per round from measure.
struct Variant {
    const char* label;
    std::function<bool()> call;
    std::vector<double> rounds;  // average µs of one call, per round
};

// Takes a copy and returns the element at size / 2: with 9 values, index 4, the middle; with 4
// values, index 2, the upper middle.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The variants take turns within each round, so a machine busy with other work slows them
// alike and the ratios stay meaningful. False when a call failed.
bool measure(std::vector<Variant>& variants) {
    // Every variant is warmed up before any round is timed.
    for (auto& variant : variants) {
        for (int i = 0; i < kWarmUp; ++i) {
            if (!variant.call()) return false;
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        // Variants are timed one after another inside each round.
        for (auto& variant : variants) {
            const auto start = Clock::now();
            for (int i = 0; i < kCalls; ++i) {
                if (!variant.call()) return false;
            }
            // For example, 500 calls taking 40,000 µs record 80.0 µs.
            variant.rounds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls);
        }
    }
    return true;
}

// One easy handle, with a fixed URL and bearer header, reused for every request, so libcurl can
// keep its connection between calls.
struct CurlFloor {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;

    CurlFloor(const std::string& url, const std::string& token) {
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // NOSIGNAL keeps libcurl from using signals; NOPROXY "*" bypasses any proxy set in the
        // environment.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
                static_cast<std::string*>(user)->append(data, size * count);
                return size * count;
            });
    }
    ~CurlFloor() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
    }
    bool request() {
        body.clear();
        // Success needs both a CURLE_OK transfer and a body that contains the quoted text "ok".
        return curl_easy_perform(easy) == CURLE_OK && body.find("\"ok\"") != std::string::npos;
    }
};

// Inside the entry page in the real window: the average time of one sequential invoke of each
// command, in µs, as the page measures it.
std::optional<framework::Json> window_round_trips() {
    // After DOMContentLoaded, each command gets 200 warm-up invokes, then 5 rounds of 500,
    // converted from ms to µs per call; the middle sorted round is kept. The list names each
    // command twice, so the second pass overwrites the first in seen.
    const std::string script = R"js(
document.addEventListener("DOMContentLoaded", async () => {
  const invoke = window.__ORVANTA__.invoke;
  const time = async (name) => {
    for (let i = 0; i < 200; i++) await invoke(name);
    const rounds = [];
    for (let r = 0; r < 5; r++) {
      const start = performance.now();
      for (let i = 0; i < 500; i++) await invoke(name);
      rounds.push((performance.now() - start) * 1000 / 500);
    }
    rounds.sort((a, b) => a - b);
    return rounds[2];
  };
  const seen = {};
  for (const name of ["get_app_version", "get_sidecar_status", "get_health",
                      "get_app_version", "get_sidecar_status", "get_health"]) {
    seen[name] = await time(name);
  }
  invoke("bench_report", { seen });
});
)js";
    std::optional<framework::Json> seen;
    auto builder = tolvi_desktop_lib::make_builder();
    // bench_report is caught here; every other command goes to the host's dispatcher.
    builder.invoke_handler([&](const framework::AppHandle& app, framework::Invoke& invoke) {
        if (invoke.command == "bench_report") {
            seen = invoke.args.at("seen");
            invoke.resolver.resolve(nullptr);
            app.exit(0);
            return true;
        }
        return tolvi_desktop_lib::invoke_dispatcher(app, invoke);
    });
    auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    // Added to the real context's page scripts, so it runs in the entry page.
    context.page_scripts.push_back(script);
    auto app = builder.build(std::move(context), framework::make_default_backend());
    if (!app) return std::nullopt;
    app->run();
    // Stays empty if the run ended without a report.
    return seen;
}

}  // namespace

int main() {
    namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;
    // A directory per process, named by pid, for the config directory variable below.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvanta-proxy-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Exported before the app is built, so the host and the sidecar agree on the port.
    const std::uint16_t port = free_port();
    ::setenv("TOLVI_CONFIG_DIR", dir.c_str(), 1);
    ::setenv("TOLVI_SIDECAR_PORT", std::to_string(port).c_str(), 1);
    // The bench starts the sidecar itself; the host's start-up task must leave it alone.
    sidecar::SIDECAR_RUNNING.store(true);
    // The same token goes to the sidecar and into every request's Authorization header.
    const std::string token = sidecar::sidecar_token();

    platform::SpawnOptions options;
    options.program = ORVANTA_SIDECAR_BIN;
    options.env = {{"TOLVI_SIDECAR_PORT", std::to_string(port)},
                   {"TOLVI_SIDECAR_TOKEN", token},
                   {"TOLVI_SIDECAR_RUNTIME", "sea"}};
    // The sidecar's stdout is discarded.
    options.stdout_ = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) {
        std::fprintf(stderr, "cannot start the stand-in sidecar: %s\n", child.error().c_str());
        return 1;
    }
    const std::string url = "http://localhost:" + std::to_string(port) + "/api/health";
    {
        CurlFloor probe(url, token);
        // Polls every 20 ms for up to 10 s. After the deadline it carries on, and any failures
        // show up in the measurements.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!probe.request() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int status = 0;
    {
        // The raw pointer is taken before the backend moves into the app, and is used only inside
        // this block, while the app lives.
        auto backend = std::make_unique<framework::headless::HeadlessBackend>();
        auto* headless = backend.get();
        auto app = tolvi_desktop_lib::make_builder().build(
            tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider()),
            std::move(backend));
        if (!app) {
            std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
            (void)child->kill();
            (void)child->wait();
            return 1;
        }
        const auto invoke = [&](const char* name) {
            // A call counts as a success only when an answer came back and it holds a value.
            auto answer = headless->invoke_sync(name);
            return answer && answer->has_value();
        };
        // The HTTP client from the app's state, so it is the one the dispatcher's commands use.
        const auto client = app->handle().state<tolvi_desktop_lib::HttpClient>()->client;
        const platform::http::Headers headers = {{"Authorization", "Bearer " + token}};

        CurlFloor floor(url, token);
        // One real response body, fetched once, feeds the record-decoding variant.
        const std::string body = [&] {
            floor.request();
            return floor.body;
        }();
        std::vector<Variant> variants{
            {"trivial invoke (get_app_version)", [&] { return invoke("get_app_version"); }, {}},
            {"proxy command (get_health)", [&] { return invoke("get_health"); }, {}},
            {"host HTTP client, same request",
             [&] {
                 auto response = client.get(url, headers);
                 return response && response->status == 200;
             },
             {}},
            {"libcurl, one reused handle (floor)", [&] { return floor.request(); }, {}},
            // Where the rest goes: the hand-off to a task and back, and the record's decoding
            // and writing for the page.
            {"task hand-off and back",
             [] {
                 std::promise<void> done;
                 // Times only the hand-off to the async runtime and the wake-up of the waiting
                 // thread.
                 framework::async_runtime::spawn([&done] { done.set_value(); });
                 done.get_future().wait();
                 return true;
             },
             {}},
            {"record read and written",
             [&] {
                 namespace commands = tolvi_desktop_lib::tolvi_bridge::commands;
                 auto read = commands::read_record<commands::HealthResponse>(body);
                 return read && !commands::write_record(*read).empty();
             },
             {}},
        };
        // The bursts run even if this stopped early on a failed call; both results are checked
        // together below.
        const bool measured = measure(variants);

        std::vector<double> bursts;
        int failed = 0;
        for (int burst = 0; burst < kBursts; ++burst) {
            std::vector<std::future<framework::InvokeResult>> answers;
            const auto start = Clock::now();
            // All 200 invokes are issued before any answer is awaited.
            for (int i = 0; i < kConcurrent; ++i) answers.push_back(headless->invoke("get_health"));
            for (auto& answer : answers) failed += answer.get().has_value() ? 0 : 1;
            bursts.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }

        if (!measured || failed) {
            std::fprintf(stderr, "a request failed (%d of the concurrent calls)\n", failed);
            status = 1;
        } else {
            std::printf("one call, µs: median over %d rounds of %d sequential calls each\n",
                        kRounds, kCalls);
            for (const auto& variant : variants) {
                std::printf("  %-38s %8.1f\n", variant.label, median(variant.rounds));
            }
            // Per round, so that both sides of each ratio saw the same load.
            std::vector<double> above, ratio, client_above;
            for (int round = 0; round < kRounds; ++round) {
                // Uses the vector's order: 0 trivial, 1 proxy, 2 host client, 3 floor. For
                // example, 95 − 20 = 75 µs above, with a 50 µs floor, gives 1.50x.
                const double cost = variants[1].rounds[round] - variants[0].rounds[round];
                above.push_back(cost);
                ratio.push_back(cost / variants[3].rounds[round]);
                client_above.push_back(variants[2].rounds[round] - variants[3].rounds[round]);
            }
            std::printf(
                "proxy command above a trivial invoke     %8.1f µs = %.2f x the floor "
                "(target <= 2.00)\n",
                median(above), median(ratio));
            std::printf("host HTTP client above the floor         %8.1f µs\n",
                        median(client_above));
            // The first burst is reported on its own; the rest take the median of the remaining
            // four, which is the upper middle.
            std::printf("%d concurrent get_health, ms: first %.1f, then median %.1f\n", kConcurrent,
                        bursts.front(),
                        median(std::vector<double>(bursts.begin() + 1, bursts.end())));
        }
    }
    // The window part runs only after the headless part succeeded and only when DISPLAY is set.
    if (status == 0 && std::getenv("DISPLAY")) {
        CurlFloor floor(url, token);
        std::vector<double> floors;
        // Up to 3,000 requests, each timed on its own; the loop stops at the first failure.
        for (int i = 0; i < 3000; ++i) {
            const auto start = Clock::now();
            if (!floor.request()) break;
            floors.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // Builds a second app with the default backend; the headless app was destroyed at the end
        // of the block above.
        const auto seen = window_round_trips();
        if (!seen || floors.empty()) {
            std::fprintf(stderr, "the window measurement failed\n");
            status = 1;
        } else {
            const double trivial = seen->value("get_app_version", 0.0);
            const double proxy = seen->value("get_health", 0.0);
            const double curl = median(floors);
            std::printf("from the entry page in the real window, µs:\n");
            std::printf("  trivial invoke (get_app_version)       %8.1f\n", trivial);
            std::printf("  task command without HTTP (get_sidecar_status) %.1f\n",
                        seen->value("get_sidecar_status", 0.0));
            std::printf("  proxy command (get_health)             %8.1f\n", proxy);
            std::printf("  libcurl, one reused handle (floor)     %8.1f\n", curl);
            // The same formula as the headless figure, applied to the page's medians.
            std::printf("proxy command above a trivial invoke     %8.1f µs = %.2f x the floor\n",
                        proxy - trivial, (proxy - trivial) / curl);
        }
    }
    (void)child->terminate();
    (void)child->wait();
    // The temporary directory is removed after the sidecar has stopped.
    std::filesystem::remove_all(dir);
    return status;
}
