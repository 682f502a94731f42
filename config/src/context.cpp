/*
 * Builds the application context from the compiled-in JSON configuration text. The document is
 * parsed once, then read field by field into the framework's config, package info and window list,
 * alongside a generated default icon, an authority built from the resolved page grants and the
 * given asset provider. Required fields are read with at and get, so a missing key or wrong type
 * throws out of build_app_context and ends start-up. Optional window fields fall back to the
 * WindowConfig defaults.
 */
#include "config/context.hpp"

#include <stdexcept>
#include <string_view>

#include "config/grants.hpp"
#include "framework/acl.hpp"

namespace tolvi_desktop_lib {
namespace config_detail {
extern const std::string_view kAppJson;
}

namespace {

using framework::Json;

framework::WindowConfig window_from(const Json& w) {
    framework::WindowConfig window;
    // The label is the only required window field. The others use value with the struct's own
    // default as fallback, so an absent key leaves that default unchanged.
    window.label = w.at("label").get<std::string>();
    window.url = w.value("url", window.url);
    window.title = w.value("title", window.title);
    window.width = w.value("width", window.width);
    window.height = w.value("height", window.height);
    // Bounds are assigned only when the key exists, so an absent bound keeps whatever WindowConfig
    // holds by default.
    if (w.contains("minWidth")) window.min_width = w.at("minWidth").get<double>();
    if (w.contains("minHeight")) window.min_height = w.at("minHeight").get<double>();
    if (w.contains("maxWidth")) window.max_width = w.at("maxWidth").get<double>();
    if (w.contains("maxHeight")) window.max_height = w.at("maxHeight").get<double>();
    window.center = w.value("center", window.center);
    return window;
}

framework::Config config_from(const Json& doc) {
    framework::Config config;
    config.product_name = doc.at("productName").get<std::string>();
    config.version = doc.at("version").get<std::string>();
    config.identifier = doc.at("identifier").get<std::string>();

    const Json& app = doc.at("app");
    for (const auto& w : app.at("windows")) config.windows.push_back(window_from(w));
    // The key must exist, but only its nullness matters: null turns the tray off, and any other
    // value turns it on.
    config.tray = !app.at("trayIcon").is_null();
    config.macos_private_api = app.at("macOSPrivateApi").get<bool>();

    const Json& security = app.at("security");
    config.security.csp = security.at("csp").get<std::string>();
    config.security.disable_csp_modification =
        security.at("dangerousDisableAssetCspModification").get<bool>();
    config.security.asset_protocol = security.at("assetProtocol").at("enable").get<bool>();
    config.security.freeze_prototype = security.at("freezePrototype").get<bool>();
    config.security.pattern = security.at("pattern").get<std::string>();

    const Json& build = doc.at("build");
    // The address is parsed here, so a malformed development URL stops start-up with its own
    // message before reaching the config.
    auto dev_url = framework::Url::parse(build.at("devUrl").get<std::string>());
    if (!dev_url) throw std::runtime_error("invalid development-server address: " + dev_url.error());
    config.build.dev_url = *dev_url;
    config.build.frontend_dist = build.at("frontendDist").get<std::string>();

    for (const auto& icon : doc.at("bundle").at("icon")) config.bundle.icons.push_back(icon);
    for (const auto& [name, value] : doc.at("plugins").items()) config.plugins[name] = value;
    return config;
}

framework::PackageInfo package_from(const Json& doc) {
    const Json& package = doc.at("package");
    // The semantic version is taken from the document's top-level "version", the same field
    // config_from copies as text. The other package fields come from the "package" object.
    auto version = framework::SemVer::parse(doc.at("version").get<std::string>());
    if (!version) throw std::runtime_error("invalid package version: " + version.error());
    return framework::PackageInfo{
        .name = package.at("name").get<std::string>(),
        .version = *version,
        .authors = package.at("authors").get<std::string>(),
        .description = package.at("description").get<std::string>(),
        .package_name = package.at("packageName").get<std::string>(),
    };
}

// The default window icon: 32 × 32 opaque pixels in the interface's theme colour.
framework::Icon default_icon() {
    // 32 × 32 pixels at four bytes each is 4,096 bytes, reserved up front so the loop appends
    // without reallocating.
    framework::Icon icon{.width = 32, .height = 32, .rgba = {}};
    icon.rgba.reserve(32 * 32 * 4);
    for (int i = 0; i < 32 * 32; ++i) {
        icon.rgba.insert(icon.rgba.end(), {0x0b, 0x0f, 0x17, 0xff});
    }
    return icon;
}

// The compiled-in capability resolved against the manifests; throws on data that does not
// resolve, which ends start-up.
std::vector<framework::CapabilityGrant> grants() { return permissions::page_grants(); }

}  // namespace

const framework::Json& app_config_document() {
    // A function-local static parses the text once, on first call and thread-safely. This parse
    // throws on malformed text, and a failed first call leaves the static unset, so the next call
    // parses again.
    static const Json doc = Json::parse(config_detail::kAppJson);
    return doc;
}

framework::AppContext build_app_context(std::shared_ptr<const framework::AssetProvider> assets) {
    const Json& doc = app_config_document();
    framework::AppContext context;
    context.config = config_from(doc);
    context.package_info = package_from(doc);
    context.default_window_icon = default_icon();
    // grants() parses and resolves the compiled-in capability on each call, so it is called once
    // here and its result is held by the authority.
    context.authority = std::make_shared<framework::Authority>(grants());
    context.assets = std::move(assets);
    return context;
}

}  // namespace tolvi_desktop_lib
