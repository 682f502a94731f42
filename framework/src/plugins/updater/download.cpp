// Downloading a release and checking its signature before anyone may use the bytes.

#include <fmt/format.h>

#include "plugins/updater/settings.hpp"

namespace framework::updater {

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(
    const Release& release, const ChunkCallback& on_chunk, const FinishCallback& on_finish) const {
    const Settings& s = *settings_;
    std::vector<std::uint8_t> bytes;
    auto response = s.client.send(platform::HttpRequest{
        .method = "GET",
        .url = release.download_url,
        .headers = {{"Accept", "application/octet-stream"},
                    {"User-Agent", std::string(kUserAgent)}},
        .body = std::nullopt,
        .timeout = std::nullopt,
        .on_body =
            [&](const platform::HttpBodyChunk& chunk) {
                // An error page is no part of the release and no progress of it.
                if (chunk.status < 200 || chunk.status >= 300) return;
                bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());
                if (on_chunk) on_chunk(chunk.data.size(), chunk.content_length);
            },
    });
    if (!response) return std::unexpected("the download failed: " + response.error().message);
    if (response->status < 200 || response->status >= 300)
        return std::unexpected(fmt::format("the download failed: the server answered {} for {}",
                                           response->status_text(), release.download_url));
    if (on_finish) on_finish();
    if (auto verified = minisign::verify(s.key, bytes, release.signature); !verified)
        return std::unexpected("the release's signature is not valid: " + verified.error());
    return bytes;
}

}  // namespace framework::updater
