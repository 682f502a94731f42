/*
 * Drives the app's command dispatcher inside a headless app whose setup hook does nothing, so
 * commands run without the sidecar ever starting. The fixture points the config folder at a
 * scratch folder named after the process, builds the app, and on teardown destroys the app before
 * deleting that folder. call sends one synchronous invoke and turns a missing answer into an
 * error. The tests cover the version and token commands, the shape of the status before any start,
 * exact name matching, answering on the calling thread, and overlapping asynchronous invokes once
 * the loop runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "lib.hpp"
#include "support/headless_app.hpp"
#include "tolvi_bridge/sidecar/port.hpp"

namespace {

using framework::Json;

class Dispatcher : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name gives test processes that run at the same time separate
        // folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("orvanta-dispatcher-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // tolvi_config_dir reads this variable, so anything the commands resolve through it lands
        // in the scratch folder.
        setenv("TOLVI_CONFIG_DIR", dir_.c_str(), 1);
        // The commands, without the sidecar start that the real setup hook spawns.
        auto builder = tolvi_desktop_lib::make_builder();
        // This replaces the real setup hook with one that reports success at once.
        builder.setup([](framework::AppHandle&) { return std::expected<void, std::string>{}; });
        app_.emplace(std::move(builder),
                     tolvi_desktop_lib::build_app_context(
                         tolvi_desktop_lib::make_embedded_asset_provider()));
        // If the headless app could not be built, the test stops here, before any call touches
        // app_.
        ASSERT_TRUE(app_->app.has_value());
    }
    void TearDown() override {
        // The app is destroyed first so that it is gone before the folder it was pointed at is
        // removed.
        app_.reset();
        std::filesystem::remove_all(dir_);
    }
    framework::InvokeResult call(const std::string& name, Json args = Json::object()) {
        auto answer = app_->backend->invoke_sync(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << " got no answer";
        // A missing answer has already been recorded as a failure above; it is turned into an
        // error result so that the caller's checks still run.
        return answer ? *answer : std::unexpected("no answer");
    }

    std::filesystem::path dir_;
    std::optional<orvanta_test::HeadlessApp> app_;
};

TEST_F(Dispatcher, AppVersion) {
    auto answer = call("get_app_version");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, orvanta_test::kAppVersion);
}

TEST_F(Dispatcher, SyncCommandsAnswerBeforeTheDispatcherReturns) {
    // get_sidecar_token answers on the calling thread as well, even though the sidecar it belongs
    // to was never started.
    for (const char* name : {"get_app_version", "get_sidecar_token"}) {
        SCOPED_TRACE(name);
        std::thread::id answered_on;
        framework::Invoke invoke;
        invoke.command = name;
        // The resolver records the thread it ran on. It captures by reference, which only holds
        // because the answer must arrive before invoke_dispatcher returns.
        invoke.resolver = framework::Resolver(
            name, [&](framework::InvokeResult) { answered_on = std::this_thread::get_id(); });
        // A true return means the dispatcher took the command. The thread check below then shows
        // that the answer was delivered synchronously on this same thread.
        ASSERT_TRUE(tolvi_desktop_lib::invoke_dispatcher(app_->handle(), invoke));
        EXPECT_EQ(answered_on, std::this_thread::get_id());
    }
}

TEST_F(Dispatcher, TokenIsTheSidecarsToken) {
    auto first = call("get_sidecar_token");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->is_string());
    // The token is at least 16 characters, and a second request returns the same token, not a new
    // one.
    EXPECT_GE(first->get<std::string>().size(), 16u);
    EXPECT_EQ(*call("get_sidecar_token"), *first);
}

TEST_F(Dispatcher, StatusBeforeAnyStart) {
    auto answer = call("get_sidecar_status");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) keys.push_back(key);
    // The expected keys are alphabetical, so the check fixes both the key set and the order
    // items() yields them in.
    EXPECT_EQ(keys, (std::vector<std::string>{"diagnostics", "healthy", "port", "restartCount",
                                              "running"}));
    EXPECT_EQ(answer->at("running"), false);
    EXPECT_EQ(answer->at("healthy"), false);
    EXPECT_EQ(answer->at("restartCount"), 0);
    // Even before any start, the reported port equals sidecar_port().
    EXPECT_EQ(answer->at("port"), tolvi_desktop_lib::tolvi_bridge::sidecar::sidecar_port());
    const auto& diagnostics = answer->at("diagnostics");
    std::vector<std::string> diagnostic_keys;
    for (const auto& [key, value] : diagnostics.items()) diagnostic_keys.push_back(key);
    EXPECT_EQ(diagnostic_keys,
              (std::vector<std::string>{"args", "configDir", "cwd", "exe", "healthyTransitions",
                                        "lastError", "lastEvent", "lastExitCode", "lastHealth",
                                        "logPath", "pid", "port", "runtime", "spawnAttempts",
                                        "tokenLength", "unhealthyTransitions"}));
}

TEST_F(Dispatcher, NamesMatchExactly) {
    // These are near misses of real names: changes of case, padding, a truncated name, one extra
    // character, and the empty name. Each must fail with a message that quotes the name exactly as
    // given.
    for (const char* name : {"Get_app_version", "GET_APP_VERSION", "get_app_version ",
                             " get_app_version", "get_appv",              // 8 characters
                             "get_sidecar_status_",                       // 19 characters
                             "get_sidecar_statu", ""}) {
        SCOPED_TRACE(name);
        auto answer = call(name);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
    }
}

TEST_F(Dispatcher, OverlappingTaskInvocationsEachGetTheirOwnAnswer) {
    // This starts the app's loop so the asynchronous invokes below get answers. All three are sent
    // before any is waited on, so they overlap.
    app_->run_loop();
    auto a = app_->backend->invoke("get_sidecar_status");
    auto b = app_->backend->invoke("get_sidecar_status");
    auto c = app_->backend->invoke("get_app_version");
    // The 30-second bound turns a lost answer into a failure instead of a hang.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Both status calls get full status objects, and the version call gets only its own value, so
    // the answers were not swapped.
    EXPECT_TRUE(a.get()->contains("diagnostics"));
    EXPECT_TRUE(b.get()->contains("diagnostics"));
    EXPECT_EQ(*c.get(), orvanta_test::kAppVersion);
}

}  // namespace
