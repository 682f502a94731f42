#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "framework/assets.hpp"

namespace tolvi_desktop_lib {

// One file of the front-end folder: its key ("/index.html", "/assets/index-Ab3dE9x_.js") and its
// content compressed with Brotli.
struct EmbeddedFile {
    std::string_view key;
    std::span<const std::uint8_t> stored;
    // The content's size before compression; lets a reader size its buffer once.
    std::size_t size = 0;
};

struct EmbeddedCspHash {
    framework::CspHash::Kind kind;
    std::string_view value;  // "'sha256-…'"
};

// The hashes of the inline scripts of one HTML page.
struct EmbeddedPageHashes {
    std::string_view key;
    std::span<const EmbeddedCspHash> hashes;
};

// The web interface as compiled into the program. Constant data only, so the table costs
// nothing at start-up; `files` and `page_hashes` are sorted by key (byte order) for lookup.
struct EmbeddedAssetTable {
    std::span<const EmbeddedFile> files;
    // One entry per script file (".js", ".mjs") of the table.
    std::span<const EmbeddedCspHash> global_hashes;
    std::span<const EmbeddedPageHashes> page_hashes;
};

// The table generated from the front-end folder when the program is built.
const EmbeddedAssetTable& embedded_asset_table();

// The asset provider over a table; the table's data must outlive the provider.
std::shared_ptr<const framework::AssetProvider> make_embedded_asset_provider(
    const EmbeddedAssetTable& table);

// The asset provider over the web interface embedded in the executable.
std::shared_ptr<const framework::AssetProvider> make_embedded_asset_provider();

}  // namespace tolvi_desktop_lib
