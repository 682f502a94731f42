// Asking the update server for its latest release and reading its manifest.

#include <fmt/format.h>

#include <set>

#include "plugins/updater/settings.hpp"

namespace framework::updater {
namespace {

// Only 2xx counts as success; any other status the client returns moves on to the next endpoint.
bool is_success(long status) { return status >= 200 && status < 300; }

// A value that is present but not a string counts as missing.
std::optional<std::string> optional_string(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The manifest as JSON; a key that appears twice in one object is refused rather than read
// as whichever came last.
std::expected<Json, std::string> parse_manifest(const std::string& text,
                                                const std::string& endpoint) {
    // Arrays push a set too, although they have no keys, so every end event pops the set pushed by
    // its own start.
    std::vector<std::set<std::string>> keys;  // of each object or array being read
    std::optional<std::string> duplicate;
    const Json::parser_callback_t track = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only the first duplicate is kept for the message, and parsing goes on to the
                // end.
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
                    !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            case Json::parse_event_t::value:
                break;
        }
        // Returning true keeps every parsed value in the result.
        return true;
    };
    // Parsing does not throw; invalid text yields a discarded value, which is tested next.
    auto manifest = Json::parse(text, track, /*allow_exceptions=*/false);
    if (manifest.is_discarded())
        return std::unexpected("the update manifest from " + endpoint + " is not valid JSON");
    // Validity is checked first, so invalid JSON is reported ahead of any duplicate key.
    if (duplicate)
        return std::unexpected("the update manifest from " + endpoint + " has the key \"" +
                               *duplicate + "\" twice in one object");
    return manifest;
}

// What the manifest offers for this platform, or none when it is not newer than the program.
std::expected<std::optional<Release>, std::string> read_manifest(Json manifest,
                                                                 const SemVer& current) {
    if (!manifest.is_object()) return std::unexpected("the update manifest is not a JSON object");
    const auto version_text = optional_string(manifest, "version");
    if (!version_text) return std::unexpected("the update manifest has no version");
    const auto version = SemVer::parse(*version_text);
    if (!version)
        return std::unexpected("the update manifest's version \"" + *version_text +
                               "\" is invalid: " + version.error());
    // A version equal to or older than current is no update rather than an error; for example,
    // 1.2.0 against a current 1.2.0 gives an empty optional.
    if (!(*version > current)) return std::optional<Release>{};

    // For example "linux-x86_64" on a 64-bit Linux build.
    const std::string target = target_key();
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(target) ||
        !platforms->at(target).is_object())
        return std::unexpected("the update manifest has no release for " + target);
    const Json& platform = platforms->at(target);
    const auto url = optional_string(platform, "url");
    const auto signature = optional_string(platform, "signature");
    if (!url || !signature)
        return std::unexpected("the update manifest's release for " + target +
                               " lacks its url or signature");
    const auto parsed_url = Url::parse(*url);
    // A URL that fails to parse is refused with the same message as one with a scheme other than
    // https.
    if (!parsed_url || parsed_url->scheme != "https")
        return std::unexpected("the release's download URL is not HTTPS: " + *url);

    // version is written out again from the parsed SemVer, while raw_json keeps the whole manifest
    // as received.
    Release release{
        .version = version->to_string(),
        .notes = optional_string(manifest, "notes"),
        .pub_date = optional_string(manifest, "pub_date"),
        .target = target,
        .download_url = *url,
        .signature = *signature,
        .raw_json = std::move(manifest),
    };
    return std::optional<Release>(std::move(release));
}

}  // namespace

// Chosen at compile time, so a build for an unlisted platform fails instead of asking for a wrong
// release.
std::string_view target_os() {
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#else
#error "no update platform name for this target"
#endif
}

std::string_view target_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "no update architecture name for this target"
#endif
}

// Joins the two as "os-arch", the key looked up under "platforms" in the manifest.
std::string target_key() { return fmt::format("{}-{}", target_os(), target_arch()); }

// Endpoints are tried in order. The first that yields a readable manifest decides, even when it
// offers no update. When every endpoint fails, only the last failure's message is returned.
std::expected<std::optional<Release>, std::string> Updater::check() const {
    const Settings& s = *settings_;
    std::string error;
    // Later endpoints stand in for earlier ones that cannot be reached or give no manifest.
    for (const auto& endpoint : s.endpoints) {
        // Kept here as it arrives, so that an oversized manifest is given up at the bound.
        std::string body;
        // Set by the body callback, so the size failure can be told apart from other send errors.
        bool too_large = false;
        auto response = s.client.send(platform::http::Request{
            .method = "GET",
            .url = endpoint,
            .headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}},
            .body = std::nullopt,
            .timeout = kCheckTimeout,
            .on_body =
                [&](const platform::http::BodyChunk& chunk) {
                    // The transfer stops as soon as the declared Content-Length or the accumulated
                    // body would pass kMaxManifestSize. The throw aborts the send, and too_large
                    // is tested before response so that this message is used whatever send
                    // returned.
                    if (chunk.content_length.value_or(0) > kMaxManifestSize ||
                        body.size() + chunk.data.size() > kMaxManifestSize) {
                        too_large = true;
                        throw std::length_error("manifest too large");
                    }
                    body.append(chunk.data);
                },
        });
        if (too_large) {
            error = fmt::format("the update manifest from {} is larger than {} bytes", endpoint,
                                kMaxManifestSize);
            continue;
        }
        if (!response) {
            error = response.error().message;
            continue;
        }
        if (!is_success(response->status)) {
            error = fmt::format("the update server answered {} for {}", response->status_text(),
                                endpoint);
            continue;
        }
        auto manifest = parse_manifest(body, endpoint);
        if (!manifest) {
            error = manifest.error();
            continue;
        }
        auto release = read_manifest(std::move(*manifest), s.current_version);
        // A manifest that cannot be read, such as one with no release for this target, also moves
        // on to the next endpoint.
        if (release) return release;
        error = release.error();
    }
    return std::unexpected(error);
}

}  // namespace framework::updater
