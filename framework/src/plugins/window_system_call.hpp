#pragma once

// What the window and web-view groups share: their answers are read from the backend's window
// system on the main thread, in physical pixels.

#include <string>
#include <utility>

#include "app_core.hpp"
#include "framework/backend.hpp"
#include "framework/invoke.hpp"
#include "framework/window_system.hpp"

namespace framework {

OrderedJson to_json(const PhysicalSize& size);
OrderedJson to_json(const PhysicalPosition& position);
OrderedJson to_json(const MonitorInfo& monitor);

// Answers the invocation with `query(window_system)`, run on the main thread.
template <typename Query>
void answer_from_window_system(const AppHandle& app, const Invoke& invoke, Query query) {
    Backend* backend = AppCore::backend_of(app);
    if (!backend) return void(invoke.resolver.reject("the application is gone"));
    // The backend drops jobs it can no longer run, and the resolver then tells the page so.
    backend->post([backend, resolver = invoke.resolver, query = std::move(query)]() mutable {
        resolver.respond(query(backend->window_system()));
    });
}

// The label a command names, or the caller's own when it names none.
inline std::expected<std::string, std::string> label_arg(const Invoke& invoke,
                                                         const std::string& own) {
    auto label = optional_arg<std::string>(invoke, "label");
    if (!label) return std::unexpected(label.error());
    return label->value_or(own);
}

}  // namespace framework
