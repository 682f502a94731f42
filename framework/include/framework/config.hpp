#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace framework {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: no pre-release part
    std::string build;  // empty: no build metadata

    static std::expected<SemVer, std::string> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// One window as the configuration describes it. Defaults are the framework's own.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a page of the application's own origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool drag_drop = true;
    bool shadow = true;
    bool fullscreen = false;
    bool transparent = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool devtools = false;
    std::optional<std::string> user_agent;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    // false: the framework may add hashes and nonces to every directive.
    bool disable_csp_modification = false;
    std::vector<std::pair<std::string, std::string>> headers;
    bool asset_protocol = false;
    bool freeze_prototype = false;
    std::string pattern = "brownfield";  // direct page-host calls, no isolation frame
};

struct Url {
    std::string scheme, host, path;
    std::optional<std::uint16_t> port;
    static std::expected<Url, std::string> parse(std::string_view text);
    std::string to_string() const;
};

struct BuildConfig {
    std::optional<Url> dev_url;
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    bool tray = false;
    bool macos_private_api = false;
    // Plugin name to its settings; a plugin without an entry receives none.
    std::map<std::string, Json> plugins;
};

// 8-bit RGBA pixels.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace framework
