#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/json.hpp"
#include "framework/url.hpp"

namespace framework {

namespace detail {

// Pre-release parts ordered identifier by identifier: numbers by value and below words, words
// in ASCII order, and a shorter list below a longer one it begins.
inline std::weak_ordering compare_prerelease(std::string_view a, std::string_view b) {
    const auto numeric = [](std::string_view id) {
        return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
    };
    for (;;) {
        if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
        const std::string_view x = a.substr(0, a.find('.'));
        const std::string_view y = b.substr(0, b.find('.'));
        a.remove_prefix(std::min(a.size(), x.size() + 1));
        b.remove_prefix(std::min(b.size(), y.size() + 1));
        if (numeric(x) && numeric(y)) {
            const auto xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const auto ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            if (const auto c = xs.size() <=> ys.size(); c != 0) return c;
            if (const auto c = xs <=> ys; c != 0) return c;
        } else if (numeric(x) != numeric(y)) {
            return numeric(y) <=> numeric(x);
        } else if (const auto c = x <=> y; c != 0) {
            return c;
        }
    }
}

}  // namespace detail

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: no pre-release part
    std::string build;  // empty: no build metadata

    static std::expected<SemVer, std::string> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
    // Release precedence: a pre-release comes before its release and build metadata does not
    // count, so two versions may be equivalent without being equal.
    friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
        const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        if (c != 0) return c;
        if (a.pre.empty() != b.pre.empty())
            return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
        return detail::compare_prerelease(a.pre, b.pre);
    }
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
