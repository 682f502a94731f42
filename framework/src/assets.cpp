/*
 * Finds the asset a request path names and shapes the answer. The path is normalised and looked up
 * under four candidate keys, the last being the entry page; HTML answers get a
 * Content-Security-Policy header when a policy is configured, and the media type comes from the
 * found key's extension or, failing that, from a look at the body.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "asset_csp.hpp"
#include "asset_path.hpp"

namespace framework {
namespace {

// Compares byte by byte ignoring ASCII case; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return iequals(text.substr(0, prefix.size()), prefix);
}

// The text from the last '.' of the key on, or empty when there is none or it sits in a directory
// name: "a.d/file" gives empty and "x.JS" gives ".JS", which matches ".js".
std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return key.substr(dot);
}

// The name decides when it is known; the module loader rejects a script without a JavaScript
// type, so a name is more trustworthy than a guess from the bytes.
std::string_view media_type(std::string_view key, std::span<const std::uint8_t> body) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
        {".css", "text/css"},
        {".gif", "image/gif"},
        {".html", "text/html"},
        {".ico", "image/x-icon"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".mjs", "text/javascript"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
    }};
    const std::string_view ext = extension_of(key);
    for (const auto& [e, type] : kByExtension) {
        if (iequals(ext, e)) return type;
    }

    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (text.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // Leading whitespace is skipped before the HTML checks; an all-blank body gives an empty head
    // and ends as application/octet-stream.
    const auto start = std::min(text.find_first_not_of(" \t\n\r\f"), text.size());
    const std::string_view head = text.substr(start);
    if (istarts_with(head, "<!doctype html") || istarts_with(head, "<html")) {
        return "text/html";
    }
    return "application/octet-stream";
}

}  // namespace

std::expected<AssetResponse, std::string> resolve_asset(const AssetProvider& assets,
                                                        std::string_view request_path,
                                                        const std::optional<std::string>& csp) {
    const std::string path = asset_path::normalize(request_path);

    // Unknown paths end on the entry page, so client-side routes of the interface load it.
    const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                                "/" + path + "/index.html", "/index.html"};
    AssetResponse response;
    bool found = false;
    for (const std::string& key : candidates) {
        if (auto body = assets.get(key)) {
            response.key = key;
            response.body = std::move(*body);
            found = true;
            break;
        }
    }
    // Reached only when not even "/index.html" exists.
    if (!found) return std::unexpected("asset not found: " + path);

    // The test is on the found key, so a path that fell back to the entry page gets the policy
    // too; the suffix test is case-sensitive.
    if (csp && response.key.ends_with(".html")) {
        const std::string header =
            asset_csp::apply(*csp, assets.csp_hashes(response.key), response.body);
        response.headers.emplace_back("Content-Security-Policy", header);
    }
    // The type comes from the found key, so a fallback to the entry page is served as text/html.
    response.mime = media_type(response.key, response.body);
    return response;
}

}  // namespace framework
