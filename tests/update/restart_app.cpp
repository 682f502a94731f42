// A program assembled like the host, on the headless backend, whose restarts a test can follow.
// Each run appends "ran" and its arguments to $RESTART_APP_RECORD, then, as $RESTART_APP_MODE
// says:
//   replace  renames $RESTART_APP_REPLACEMENT over $RESTART_APP_SELF, as an installer would (or,
//            with no replacement named, removes $RESTART_APP_SELF), and asks for a restart
//   install  calls install_update as the page would, with the updater pointed at
//            $RESTART_APP_ENDPOINT and trusting $RESTART_APP_PUBKEY
// and ends the way App::run ends it. A run that follows a restart of this same program exits with
// status 3 at once, so an old image that comes back shows in the record and ends.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dispatcher.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "lib.hpp"
#include "support/headless_app.hpp"
#include "testing/headless.hpp"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    {
        std::ofstream record(env("RESTART_APP_RECORD"), std::ios::app);
        record << "ran";
        for (int i = 1; i < argc; ++i) record << " " << argv[i];
        record << "\n";
    }
    if (!env("RESTART_APP_RESTARTED").empty()) return 3;
    ::setenv("RESTART_APP_RESTARTED", "1", 1);
    const std::string mode = env("RESTART_APP_MODE");

    framework::Builder builder;
    builder.plugin(framework::plugins::updater());
    builder.invoke_handler(tolvi_desktop_lib::invoke_dispatcher);
    auto context = orvanta_test::minimal_context();
    context.config.plugins["updater"] = {{"endpoints", {env("RESTART_APP_ENDPOINT")}},
                                         {"pubkey", env("RESTART_APP_PUBKEY")}};
    auto owned = std::make_unique<framework::headless::HeadlessBackend>();
    framework::headless::HeadlessBackend* backend = owned.get();
    auto app = builder.build(std::move(context), std::move(owned));
    if (!app) {
        std::fprintf(stderr, "restart_app: %s\n", app.error().c_str());
        return 2;
    }

    return app->run([&](const framework::AppHandle& handle, const framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::Ready) {
            if (mode == "replace") {
                const std::string replacement = env("RESTART_APP_REPLACEMENT");
                if (replacement.empty()) {
                    std::remove(env("RESTART_APP_SELF").c_str());
                } else {
                    std::rename(replacement.c_str(), env("RESTART_APP_SELF").c_str());
                }
                handle.restart();
            } else if (mode == "install") {
                (void)backend->invoke("install_update");
            } else {
                handle.exit(0);
            }
        }
        tolvi_desktop_lib::handle_run_event(handle, event);
    });
}
