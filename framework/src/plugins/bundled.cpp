#include "framework/plugins.hpp"

#include "core_groups.hpp"

namespace framework::plugins {

std::expected<void, std::string> ConfiguredPlugin::initialize(const AppHandle& app,
                                                              const Json* config) {
    if (config) config_ = *config;
    initialized_ = true;
    return configure(app);
}

// The bundled plugins' commands come with their own groups; until a group knows a command, the
// framework answers it as not found.
bool ConfiguredPlugin::handle(std::string_view, Invoke&) { return false; }

std::unique_ptr<Plugin> shell() { return shell(open_with_default_application); }
std::unique_ptr<Plugin> os() { return make_os_plugin(); }

}  // namespace framework::plugins
