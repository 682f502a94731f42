#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace framework::plugins {

// What every bundled plugin shares: its name and the configuration it was initialised with.
class ConfiguredPlugin : public Plugin {
public:
    explicit ConfiguredPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> initialize(const AppHandle& app, const Json* config) override;
    bool handle(std::string_view command, Invoke& invoke) override;

    bool initialized() const { return initialized_; }
    // The plugin's entry of the configuration's plugin map; none when it had no entry.
    const std::optional<Json>& received_config() const { return config_; }

protected:
    virtual std::expected<void, std::string> configure(const AppHandle&) { return {}; }

private:
    std::string name_;
    bool initialized_ = false;
    std::optional<Json> config_;
};

std::unique_ptr<Plugin> shell();
std::unique_ptr<Plugin> fs();
std::unique_ptr<Plugin> notification();
std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> updater();
std::unique_ptr<Plugin> os();

}  // namespace framework::plugins
