/*
 * PageApp builds one headless application in its constructor. Later calls to call() invoke
 * commands through the backend, by default as the main window showing the local page. Fallthrough
 * commands reach a handler that appends their names to a record shared with the test, which can
 * read it back through handled_commands(). built() has to be checked first, because the
 * application is left unbuilt when the builder rejects the context.
 */
#pragma once

// The application as pages meet it: the compiled-in context with its grants, the bundled
// plugins in the order the host registers them, and a command handler that only records which
// application commands reached it (the real ones start processes and call servers).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "core_groups.hpp"
#include "framework/plugins.hpp"
#include "support/headless_app.hpp"

namespace orvanta_test {

// The default origin for calls, so commands arrive as if from the bundled page.
constexpr const char* kLocalPage = "orvanta://localhost/index.html";

struct PageApp {
    // The mutex guards commands, because the handler writes to it while handled_commands() reads
    // it.
    struct Recorded {
        std::mutex mutex;
        std::vector<std::string> commands;
    };
    // Declared before app, so it exists before the constructor hands a copy to the handler. Being
    // shared, it stays alive as long as either the handler or the test holds it.
    std::shared_ptr<Recorded> handled = std::make_shared<Recorded>();
    std::optional<HeadlessApp> app;

    explicit PageApp(framework::plugins::Opener opener = nullptr,
                     framework::AppContext context = tolvi_desktop_lib::build_app_context(
                         tolvi_desktop_lib::make_embedded_asset_provider())) {
        // With no opener given, every open fails with a fixed message, so no test can open
        // anything by accident.
        if (!opener) {
            opener = [](const std::string&) -> std::expected<void, std::string> {
                return std::unexpected("this test opens nothing");
            };
        }
        framework::Builder builder;
        builder.plugin(framework::plugins::shell(std::move(opener)))
            .plugin(framework::plugins::fs())
            .plugin(framework::plugins::notification())
            .plugin(framework::plugins::dialog())
            .plugin(framework::plugins::updater())
            .plugin(framework::plugins::os());
        // Each command that reaches this handler is recorded and answered with null. Returning
        // true reports it as handled.
        builder.invoke_handler(
            [handled = handled](const framework::AppHandle&, framework::Invoke& invoke) {
                {
                    std::lock_guard lock(handled->mutex);
                    handled->commands.push_back(invoke.command);
                }
                invoke.resolver.resolve(nullptr);
                return true;
            });
        app.emplace(std::move(builder), std::move(context));
    }

    // app can be present while its inner app is not, which is the case when building failed.
    bool built() const { return app && app->app.has_value(); }

    framework::InvokeResult call(const std::string& name,
                                 framework::Json args = framework::Json::object(),
                                 const std::string& window = "main",
                                 const std::string& origin = kLocalPage) {
        // The call waits up to 60 seconds. An empty outer result means no answer came, and it is
        // turned into the error "no answer".
        auto answer = app->backend->invoke_sync(name, std::move(args), std::chrono::seconds(60),
                                                window, origin);
        if (!answer) return std::unexpected("no answer");
        return *answer;
    }

    std::vector<std::string> handled_commands() const {
        std::lock_guard lock(handled->mutex);
        return handled->commands;
    }
};

// The error text the ACL gives for a command that is not granted.
inline std::string not_allowed(const std::string& name) {
    return "Command " + name + " not allowed by ACL";
}

}  // namespace orvanta_test
