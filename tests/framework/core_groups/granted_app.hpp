#pragma once

// A headless application whose main window may call the given commands.

#include <string>
#include <vector>

#include "framework/plugins.hpp"
#include "support/headless_app.hpp"

namespace orvanta_test {

inline framework::AppContext granted_context(const std::vector<std::string>& commands) {
    auto context = minimal_context();
    context.config.identifier = "com.orvanta.desktop";
    std::vector<framework::CapabilityGrant> grants;
    for (const auto& command : commands) grants.push_back({command, {"main"}, {}, true});
    context.authority = std::make_shared<framework::Authority>(std::move(grants));
    return context;
}

inline framework::InvokeResult call(HeadlessApp& app, const std::string& name,
                                    framework::Json args = framework::Json::object()) {
    auto answer = app.backend->invoke_sync(name, std::move(args));
    if (!answer) return std::unexpected("no answer");
    return *answer;
}

}  // namespace orvanta_test
