#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

struct CspHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string value;  // "'sha256-…'"
};

// The application's own files, served under its own origin.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    // The decompressed content, or none when the key is absent or its bytes do not decode.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // The content-security hashes that apply to a key.
    virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
    // Every entry: key and stored bytes.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries()
        const = 0;
};

struct AssetResponse {
    int status = 200;
    std::string key;   // the key that answered, for example "/index.html"
    std::string mime;  // "text/html", "text/javascript", …
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Resolves a request path of the application's origin to an answer, with the content policy
// on HTML answers. The error is "asset not found: " followed by the path.
std::expected<AssetResponse, std::string> resolve_asset(const AssetProvider& assets,
                                                        std::string_view request_path,
                                                        const std::optional<std::string>& csp);

}  // namespace framework
