#pragma once

// A real application on the headless backend, for tests that need an AppHandle.

#include <memory>
#include <optional>
#include <thread>

#include "framework/app.hpp"
#include "support/app_version.hpp"
#include "testing/headless.hpp"

namespace orvanta_test {

inline framework::AppContext minimal_context() {
    framework::AppContext context;
    context.config.product_name = "Orvanta";
    context.config.version = kAppVersion;
    context.config.windows.push_back(framework::WindowConfig{});
    context.package_info.name = "Orvanta";
    context.package_info.version = *framework::SemVer::parse(kAppVersion);
    context.authority = std::make_shared<framework::Authority>();
    return context;
}

// Builds the application; the headless loop is not running until run_loop() is called, so
// events and answers are delivered on the calling thread.
struct HeadlessApp {
    framework::headless::HeadlessBackend* backend = nullptr;
    std::optional<framework::App> app;
    std::thread loop;

    explicit HeadlessApp(framework::Builder builder = {},
                         framework::AppContext context = minimal_context()) {
        auto owned = std::make_unique<framework::headless::HeadlessBackend>();
        backend = owned.get();
        auto built = builder.build(std::move(context), std::move(owned));
        if (built) app.emplace(std::move(*built));
    }
    ~HeadlessApp() {
        if (loop.joinable()) {
            app->handle().exit(0);
            loop.join();
        }
    }
    framework::AppHandle handle() const { return app->handle(); }
    void run_loop(framework::RunEventHandler on_event = {}) {
        loop = std::thread([this, on_event] { app->run(on_event); });
    }
};

}  // namespace orvanta_test
