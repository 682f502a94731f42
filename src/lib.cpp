/*
 * Assembles and runs the desktop application. make_builder registers the plugins, the shared HTTP
 * client as managed state, the setup hook and the command dispatcher. run_with_context then builds
 * the app context on a thread of its own, builds the app and runs its event loop, ending the
 * process with the loop's exit code. A start-up failure prints its text to stderr and exits with
 * status 101. setup starts the sidecar in the background and the exit event stops it.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "framework/async_runtime.hpp"
#include "framework/backend.hpp"
#include "framework/plugins.hpp"
#include "log.hpp"
#include "platform/error_text.hpp"
#include "platform/process.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"

namespace tolvi_desktop_lib {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kStartupFailureStatus = 101;

// std::_Exit runs no atexit handlers or static destructors and does not flush streams, so stderr
// is flushed by hand first.
[[noreturn]] void startup_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
}

// Shared with the context thread by address and read only after the join: context is set when the
// builder returns, error when it throws.
struct ContextJob {
    ContextBuilder builder;
    std::optional<framework::AppContext> context;
    std::string error;
};

// Every exception is caught here so the builder's failure reaches the caller as text instead of
// leaving the thread function.
void* context_thread_main(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "create-context");
    try {
        job->context = job->builder();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

}  // namespace

std::optional<std::filesystem::path> tolvi_config_dir() {
    if (const char* dir = std::getenv("TOLVI_CONFIG_DIR")) {
        // The value is used only when its lossy UTF-8 conversion equals it; otherwise the lookup
        // falls through to HOME.
        if (platform::utf8_lossy(dir) == dir) return std::filesystem::path(dir);
    }
    if (const char* home = std::getenv("HOME")) {
        return std::filesystem::path(home) / "Library/Application Support/Tolvi";
    }
    return std::nullopt;
}

std::expected<framework::AppContext, std::string> build_context_on_thread(ContextBuilder builder) {
    // The job lives in this frame and is handed to the thread by address; the join below keeps it
    // alive for the thread's whole run.
    ContextJob job{std::move(builder), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number rather than setting errno, so rc itself is turned
    // into text.
    if (rc != 0) {
        return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                               platform::os_error(rc));
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        return std::unexpected("the generated context failed while it was being created: " +
                               job.error);
    }
    return std::move(*job.context);
}

framework::Builder make_builder() {
    framework::Builder builder;
    builder.plugin(framework::plugins::shell())
        .plugin(framework::plugins::fs())
        .plugin(framework::plugins::notification())
        .plugin(framework::plugins::dialog())
        .plugin(framework::plugins::updater())
        .plugin(framework::plugins::os());
    auto client = platform::http::Client::create();
    if (!client) startup_failure("error while building Tolvi Desktop: " + client.error());
    builder.manage(HttpClient{std::move(*client)});
    builder.setup(setup);
    builder.invoke_handler(invoke_dispatcher);
    return builder;
}

std::expected<void, std::string> setup(framework::AppHandle& app) {
    // The window must open whatever the sidecar does, so its start runs in the background.
    framework::async_runtime::spawn(
        [app] { tolvi_bridge::sidecar::sidecar_bootstrap_task(app); });
    return {};
}

void handle_run_event(const framework::AppHandle&, const framework::RunEvent& event) {
    if (event.kind != framework::RunEventKind::Exit) return;
    host_log().info("App exiting, stopping sidecar...");
    tolvi_bridge::sidecar::begin_shutdown();
    // A fresh runtime waits for stop_sidecar to finish before the handler returns; if none can be
    // created, only begin_shutdown has run.
    auto runtime = framework::async_runtime::Runtime::create();
    if (!runtime) return;
    (*runtime)->block_on([] { tolvi_bridge::sidecar::stop_sidecar(); });
}

void run() {
    run_with_context([] { return build_app_context(make_embedded_asset_provider()); });
}

void run_with_context(ContextBuilder context_builder) {
    framework::Builder builder = make_builder();
    // The builder is assembled first, so a failure to create the HTTP client exits before the
    // context thread is started.
    auto context = build_context_on_thread(std::move(context_builder));
    if (!context) startup_failure(context.error());
    auto app = builder.build(std::move(*context), framework::make_default_backend());
    if (!app) startup_failure("error while building Tolvi Desktop: " + app.error());
    const int code = app->run(handle_run_event);
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace tolvi_desktop_lib
