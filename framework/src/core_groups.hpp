#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/plugin.hpp"

namespace framework {

// The framework's core command groups beside "event".
std::unique_ptr<Plugin> make_app_group();
std::unique_ptr<Plugin> make_window_group();
std::unique_ptr<Plugin> make_path_group();
std::unique_ptr<Plugin> make_webview_group();
std::unique_ptr<Plugin> make_image_group();
std::unique_ptr<Plugin> make_resources_group();

namespace menu {
struct MenuState;
}
// The "menu" and "tray" groups, which share the menus that pages build.
std::unique_ptr<Plugin> make_menu_group(std::shared_ptr<menu::MenuState> state);
std::unique_ptr<Plugin> make_tray_group(std::shared_ptr<menu::MenuState> state);

namespace plugins {

// Hands a target that passed the shell's open pattern to whatever opens it.
using Opener = std::function<std::expected<void, std::string>(const std::string& target)>;

// Opens a target with the desktop's default application (xdg-open), without waiting for it.
std::expected<void, std::string> open_with_default_application(const std::string& target);

// The shell plugin with its own opener; shell() uses open_with_default_application.
std::unique_ptr<Plugin> shell(Opener opener);

// The OS-information plugin that os() returns.
std::unique_ptr<Plugin> make_os_plugin();

}  // namespace plugins
}  // namespace framework
