#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "framework/json.hpp"

namespace framework {

class AppHandle;

// A group of "plugin:NAME|command" commands with an optional page-side script.
class Plugin {
public:
    virtual ~Plugin() = default;
    // The plugin's name, which is also its command group and its configuration key.
    virtual std::string_view name() const = 0;
    // Called once while the application is built; `config` is the plugin's entry of the
    // configuration's plugin map, or null when it has none.
    virtual std::expected<void, std::string> initialize(const AppHandle& app,
                                                        const Json* config) = 0;
    // Takes a command of this plugin's group that the authority admitted. Returns false for a
    // command it does not know (the framework then answers "Command … not found").
    virtual bool handle(std::string_view command, Invoke& invoke) = 0;
};

}  // namespace framework
