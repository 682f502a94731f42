// The updater plugin and how the host obtains an updater from it.

#include <cstdlib>

#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "plugins/updater/settings.hpp"

namespace framework::updater {
namespace {

// The configuration is checked when an updater is obtained, so that a bad key or endpoint shows
// as the update check's error instead of keeping the application from starting.
class UpdaterPlugin final : public plugins::ConfiguredPlugin {
public:
    // Only stores the options; the configuration is read later by updater_for through
    // received_config.
    explicit UpdaterPlugin(UpdaterOptions options)
        : ConfiguredPlugin("updater"), options_(std::move(options)) {}

    const UpdaterOptions& options() const { return options_; }

private:
    UpdaterOptions options_;
};

// A URL that does not parse counts as not HTTPS, and the scheme must be exactly "https".
bool is_https(std::string_view url) {
    const auto parsed = Url::parse(url);
    return parsed && parsed->scheme == "https";
}

// The list must be a non-empty array. The first entry that is not a string, or not HTTPS, fails
// the whole list, and the order of the entries is kept.
std::expected<std::vector<std::string>, std::string> endpoints_of(const Json& config) {
    const auto it = config.find("endpoints");
    if (it == config.end() || !it->is_array() || it->empty())
        return std::unexpected("the updater configuration has no endpoints");
    std::vector<std::string> endpoints;
    for (const auto& endpoint : *it) {
        if (!endpoint.is_string())
            return std::unexpected("an update endpoint is not a string: " + endpoint.dump());
        const auto url = endpoint.get<std::string>();
        if (!is_https(url)) return std::unexpected("the update endpoint is not HTTPS: " + url);
        endpoints.push_back(url);
    }
    return endpoints;
}

std::expected<minisign::PublicKey, std::string> pubkey_of(const Json& config) {
    const auto it = config.find("pubkey");
    if (it == config.end() || !it->is_string())
        return std::unexpected("the updater configuration has no public key");
    // The key's own decoding error is kept in the message after the updater's prefix.
    auto key = minisign::decode_public_key(it->get<std::string>());
    if (!key) return std::unexpected("the updater's public key is unusable: " + key.error());
    return key;
}

platform::http::ClientOptions client_options() {
    platform::http::ClientOptions options;
    options.follow_https_redirects = true;
    options.connect_timeout = kConnectTimeout;
    // Together with kStalledDownload this gives up on a transfer that stalls, while a slow
    // transfer has no overall limit.
    options.low_speed_limit = kStalledDownload;
    // libcurl names its built-in CA bundle itself, which hides OpenSSL's own reading of
    // SSL_CERT_FILE; passing the variable on keeps the usual way of trusting another CA.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        options.ca_file = bundle;
    return options;
}

}  // namespace

// The checks run in a fixed order: the application, the plugin's registration, the configuration,
// the endpoints, the key and then the HTTP client. The first failure becomes the error.
std::expected<Updater, std::string> updater_for(const AppHandle& app) {
    if (!app) return std::unexpected("the application is gone");
    const auto plugin = app.plugin<UpdaterPlugin>();
    if (!plugin || !plugin->initialized())
        return std::unexpected("the updater plugin is not registered");
    const auto& config = plugin->received_config();
    // A copy, so that install_path can be moved into the settings without touching the plugin.
    UpdaterOptions options = plugin->options();
    if (!config || !config->is_object())
        return std::unexpected("the updater plugin has no configuration");
    auto endpoints = endpoints_of(*config);
    if (!endpoints) return std::unexpected(endpoints.error());
    auto key = pubkey_of(*config);
    if (!key) return std::unexpected(key.error());
    auto client = platform::http::Client::create(client_options());
    if (!client) return std::unexpected(client.error());
    // The settings are shared and const, so every copy of this Updater uses the same client and
    // configuration.
    return Updater(std::make_shared<const Updater::Settings>(Updater::Settings{
        .endpoints = std::move(*endpoints),
        .key = *key,
        .current_version = app.package_info().version,
        .install_path = std::move(options.install_path),
        .max_release_size = options.max_release_size,
        .client = std::move(*client),
    }));
}

const SemVer& Updater::current_version() const { return settings_->current_version; }

}  // namespace framework::updater

namespace framework::plugins {

// The options go into the plugin unchecked; they are read only when updater_for builds the
// settings.
std::unique_ptr<Plugin> updater(framework::updater::UpdaterOptions options) {
    return std::make_unique<framework::updater::UpdaterPlugin>(std::move(options));
}

// Default options, so max_release_size starts at kMaxReleaseSize and no install path is set.
std::unique_ptr<Plugin> updater() { return updater(framework::updater::UpdaterOptions{}); }

}  // namespace framework::plugins
