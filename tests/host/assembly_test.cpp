#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "framework/plugins.hpp"
#include "lib.hpp"
#include "testing/headless.hpp"
#include "testing/log_capture.hpp"

namespace {

using framework::Json;

// The assembly without the sidecar start that the real setup hook spawns.
framework::Builder builder_without_sidecar() {
    auto builder = tolvi_desktop_lib::make_builder();
    builder.setup([](framework::AppHandle&) { return std::expected<void, std::string>{}; });
    return builder;
}

// The application the host assembles, built on the headless backend.
std::expected<framework::App, std::string> build_app(framework::Builder builder) {
    return builder.build(
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider()),
        std::make_unique<framework::headless::HeadlessBackend>());
}

TEST(Assembly, BundledPluginsInOrderWithTheirConfiguration) {
    platform::logging::ScopedCapture capture;
    auto app = build_app(builder_without_sidecar());
    ASSERT_TRUE(app.has_value()) << app.error();

    std::vector<std::string> order;
    for (const auto& record : capture.sink().matching(" initialized")) {
        if (record.target == "framework") order.push_back(record.message);
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "plugin shell initialized", "plugin fs initialized",
                         "plugin notification initialized", "plugin dialog initialized",
                         "plugin updater initialized", "plugin os initialized"}));

    auto config_of = [&](const char* name) {
        auto* plugin = dynamic_cast<framework::plugins::ConfiguredPlugin*>(app->plugin(name));
        EXPECT_NE(plugin, nullptr) << name;
        EXPECT_TRUE(plugin && plugin->initialized()) << name;
        return plugin ? plugin->received_config() : std::nullopt;
    };
    EXPECT_EQ(config_of("dialog"), std::nullopt);
    EXPECT_EQ(config_of("os"), std::nullopt);
    EXPECT_EQ(config_of("notification"), std::optional<Json>(Json(nullptr)));
    EXPECT_EQ(config_of("shell"), std::optional<Json>(Json{{"open", true}}));
    EXPECT_EQ(config_of("fs"), std::optional<Json>(Json{{"requireLiteralLeadingDot", false}}));
    const auto updater = config_of("updater");
    ASSERT_TRUE(updater.has_value());
    EXPECT_EQ(updater->at("pubkey").get<std::string>().size(), 152u);
    const auto endpoint = updater->at("endpoints").at(0).get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;

    EXPECT_NE(app->handle().state<tolvi_desktop_lib::HttpClient>(), nullptr);
}

TEST(Assembly, SecondManagedValueOfATypeIsRefused) {
    auto builder = builder_without_sidecar();
    constexpr std::chrono::milliseconds kSecondTimeout{1234};
    auto client = platform::http::Client::create({.timeout = kSecondTimeout});
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_FALSE(builder.manage(tolvi_desktop_lib::HttpClient{*client}));

    // The application keeps the host's own client, not the refused one.
    auto app = build_app(std::move(builder));
    ASSERT_TRUE(app.has_value()) << app.error();
    const auto managed = app->handle().state<tolvi_desktop_lib::HttpClient>();
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->client.options().timeout, std::nullopt);
}

TEST(Assembly, OnlyTheFinalExitEventActs) {
    platform::logging::ScopedCapture capture;
    framework::AppHandle none;
    using framework::RunEventKind;
    for (auto kind : {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::WindowEvent}) {
        tolvi_desktop_lib::handle_run_event(none, {kind, "main", "close-requested"});
    }
    EXPECT_TRUE(capture.sink().matching("App exiting").empty());
    tolvi_desktop_lib::handle_run_event(none, {RunEventKind::Exit, {}, {}});
    const auto records = capture.sink().matching("App exiting, stopping sidecar...");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tolvi_desktop_lib");
    EXPECT_EQ(records[0].level, spdlog::level::info);
}

TEST(Assembly, ExitEventIsDeliveredOnceAfterTheLoop) {
    auto builder = builder_without_sidecar();
    auto owned = std::make_unique<framework::headless::HeadlessBackend>();
    auto* backend = owned.get();
    auto app = builder.build(tolvi_desktop_lib::build_app_context(
                                 tolvi_desktop_lib::make_embedded_asset_provider()),
                             std::move(owned));
    ASSERT_TRUE(app.has_value());
    int exits = 0;
    bool loop_ended_first = false;
    std::thread closer([&] { backend->close_window("main"); });
    const int code = app->run([&](const framework::AppHandle&, const framework::RunEvent& e) {
        if (e.kind == framework::RunEventKind::Exit) {
            ++exits;
            loop_ended_first = backend->windows().empty();
        }
    });
    closer.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(loop_ended_first);
}

TEST(StartupFailure, FailingContextBuilderEndsWithStatus101) {
    EXPECT_EXIT(tolvi_desktop_lib::run_with_context(
                    []() -> framework::AppContext { throw std::runtime_error("out of memory"); }),
                testing::ExitedWithCode(101),
                "generated context failed while it was being created: out of memory");
}

TEST(StartupFailure, ContextThreadHasAnEightMebibyteStack) {
    auto context = tolvi_desktop_lib::build_context_on_thread([] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        framework::AppContext c;
        c.config.product_name = std::to_string(size) + "|" + name;
        return c;
    });
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->config.product_name, "8388608|create-context");
}

}  // namespace
