/*
 * Checks the application context built from the embedded asset provider: identity and package
 * metadata, the single main window's size and flags, the content security policy, build and bundle
 * settings, the default window icon's pixels and the plugin table. Each test builds a fresh
 * context through the local helper, so the tests share no state.
 */
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "support/app_version.hpp"

namespace {

// Builds a new context on every call, so a test can never see another test's context.
framework::AppContext context() {
    return tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
}

TEST(AppContext, IdentityAndPackage) {
    const auto c = context();
    EXPECT_EQ(c.config.product_name, "Orvanta");
    EXPECT_EQ(c.config.version, orvanta_test::kAppVersion);
    EXPECT_EQ(c.config.identifier, "com.orvanta.desktop");
    EXPECT_EQ(c.package_info.name, "Orvanta");
    // The package version is parsed and then printed again through to_string, so it must come out
    // as exactly the same text as the configured version string.
    EXPECT_EQ(c.package_info.version.to_string(), orvanta_test::kAppVersion);
    EXPECT_EQ(c.package_info.description, "Orvanta \u2014 Desktop Runtime");
    EXPECT_EQ(c.package_info.package_name, "tolvi-desktop");
    EXPECT_FALSE(c.package_info.authors.empty());
}

TEST(AppContext, TheOneWindow) {
    const auto c = context();
    // This is an ASSERT, so windows[0] below is only read when exactly one window exists.
    ASSERT_EQ(c.config.windows.size(), 1u);
    const auto& w = c.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Orvanta");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    // There is no maximum size, so only the 900 by 600 minimum limits resizing.
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_TRUE(w.center);
    // These flags are checked as one conjunction, so a failure does not say which flag was wrong.
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations &&
                w.visible && w.focus && w.create);
    EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.always_on_top ||
                 w.devtools || w.incognito || w.zoom_hotkeys);
}

TEST(AppContext, SecurityBuildAndBundle) {
    const auto c = context();
    // The policy allows connections to localhost on any port over http and ws, while every other
    // source stays limited to the page's own origin, apart from data: images and inline styles.
    EXPECT_EQ(c.config.security.csp,
              "default-src 'self'; connect-src 'self' http://localhost:* ws://localhost:*; "
              "img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    EXPECT_FALSE(c.config.security.dev_csp.has_value());
    EXPECT_FALSE(c.config.security.disable_csp_modification);
    EXPECT_FALSE(c.config.security.asset_protocol);
    EXPECT_FALSE(c.config.security.freeze_prototype);
    EXPECT_TRUE(c.config.security.headers.empty());
    // This is an ASSERT, so dev_url is only dereferenced below when it is present.
    ASSERT_TRUE(c.config.build.dev_url.has_value());
    EXPECT_EQ(c.config.build.dev_url->to_string(), "http://localhost:1420/");
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_EQ(c.config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.icns",
                                        "icons/icon.ico"}));
    EXPECT_FALSE(c.config.tray);
    EXPECT_FALSE(c.config.macos_private_api);
}

TEST(AppContext, DefaultWindowIconIsOpaque32By32) {
    const auto c = context();
    EXPECT_EQ(c.default_window_icon.width, 32u);
    EXPECT_EQ(c.default_window_icon.height, 32u);
    // 32 by 32 pixels at 4 RGBA bytes each gives 4096 bytes. The loop starts at 3 and steps by 4,
    // so it visits each alpha byte (3, 7, …, 4095), and every one must be 0xff.
    ASSERT_EQ(c.default_window_icon.rgba.size(), 4096u);
    for (std::size_t i = 3; i < 4096; i += 4) ASSERT_EQ(c.default_window_icon.rgba[i], 0xff);
}

TEST(AppContext, PluginMap) {
    const auto c = context();
    std::vector<std::string> names;
    // The expected list is alphabetical, so the check fixes both the set of plugin names and the
    // order in which the map yields them.
    for (const auto& [name, value] : c.config.plugins) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"fs", "notification", "shell", "updater"}));
    // notification is present as a key, but its value is null.
    EXPECT_TRUE(c.config.plugins.at("notification").is_null());
    const auto& updater = c.config.plugins.at("updater");
    // The updater must list exactly one endpoint.
    EXPECT_EQ(updater.at("endpoints").size(), 1u);
}

}  // namespace
