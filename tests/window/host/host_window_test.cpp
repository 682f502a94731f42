// The real application in a real window: the embedded entry page, the native commands behind
// it, and the stand-in sidecar started at launch and stopped when the window closes.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "framework/backend.hpp"
#include "lib.hpp"
#include "support/app_version.hpp"
#include "support/scratch.hpp"
#include "window/gtk/window_app.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"

namespace {

using framework::Json;
using namespace std::chrono_literals;

// Installed in the page: waits until the entry page shows the application's version and a
// running, healthy sidecar, then reports what it shows.
std::string watcher() {
    return R"js(
(function () {
  const text = (id) => {
    const el = document.querySelector('[data-testid="' + id + '"]');
    return el ? el.textContent.trim() : null;
  };
  const started = Date.now();
  const look = () => {
    const seen = {
      version: text("app-version"),
      running: text("sidecar-running"),
      healthy: text("sidecar-healthy"),
      port: text("sidecar-port"),
      bridgeError: text("bridge-error"),
    };
    const ready = seen.version === )js" + Json(orvanta_test::kAppVersion).dump() + R"js(
      && seen.running === "true" && seen.healthy === "true";
    if (ready || Date.now() - started > 90000) {
      window.__ORVANTA__.invoke("test_report", { seen: seen });
    } else {
      setTimeout(look, 200);
    }
  };
  document.addEventListener("DOMContentLoaded", look);
})();
)js";
}

TEST(HostWindow, EntryPageShowsTheVersionAndTheRunningSidecarThenClosingStopsIt) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvanta-host-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("TOLVI_CONFIG_DIR", dir.c_str(), 1);
    const int port = orvanta_test::free_loopback_port();
    setenv("TOLVI_SIDECAR_PORT", std::to_string(port).c_str(), 1);
    // Runtime discovery finds the stand-in of the build through the working directory.
    std::filesystem::current_path(ORVANTA_BUILD_DIR);

    std::mutex mutex;
    std::optional<Json> seen;

    auto builder = tolvi_desktop_lib::make_builder();
    builder.invoke_handler([&](const framework::AppHandle& app, framework::Invoke& invoke) {
        if (invoke.command == "test_report") {
            {
                std::lock_guard lock(mutex);
                seen = invoke.args.at("seen");
            }
            invoke.resolver.resolve(nullptr);
            // Close the window as a user would once the page has shown what it should.
            app.run_on_main([] { orvanta_window_test::WindowApp::close_windows(); });
            return true;
        }
        return tolvi_desktop_lib::invoke_dispatcher(app, invoke);
    });
    auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    context.page_scripts.push_back(watcher());
    auto app = builder.build(std::move(context), framework::make_default_backend());
    ASSERT_TRUE(app.has_value()) << app.error();

    // A watchdog so that a page that never reports cannot hang the test.
    std::atomic<bool> done{false};
    std::thread watchdog([&, handle = app->handle()] {
        for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(100ms);
        if (!done) handle.exit(3);
    });

    std::optional<std::uint32_t> sidecar_pid;
    const int code = app->run([&](const framework::AppHandle& handle, const framework::RunEvent& e) {
        if (e.kind == framework::RunEventKind::Exit) {
            const auto diagnostics = tolvi_desktop_lib::tolvi_bridge::sidecar::diagnostics();
            if (diagnostics.contains("pid") && diagnostics["pid"].is_number())
                sidecar_pid = diagnostics["pid"].get<std::uint32_t>();
        }
        tolvi_desktop_lib::handle_run_event(handle, e);
    });
    done = true;
    watchdog.join();

    EXPECT_EQ(code, 0) << "the window did not close by itself";
    ASSERT_TRUE(seen.has_value()) << "the page never reported";
    EXPECT_EQ(seen->value("version", ""), orvanta_test::kAppVersion) << seen->dump();
    EXPECT_EQ(seen->value("running", ""), "true") << seen->dump();
    EXPECT_EQ(seen->value("healthy", ""), "true") << seen->dump();
    EXPECT_EQ(seen->value("port", ""), std::to_string(port)) << seen->dump();

    ASSERT_TRUE(sidecar_pid.has_value()) << "no sidecar was started";
    EXPECT_FALSE(tolvi_desktop_lib::tolvi_bridge::sidecar::SIDECAR_RUNNING.load());
    // The stopped sidecar was reaped by the host: its process id no longer exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(*sidecar_pid), 0), -1);
    if (::kill(static_cast<pid_t>(*sidecar_pid), 0) == 0) ::kill(*sidecar_pid, SIGKILL);
    std::filesystem::remove_all(dir);
}

}  // namespace
