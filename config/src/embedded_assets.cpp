/*
 * Serves the web interface compiled into the executable as an asset provider. Lookups
 * binary-search the key-sorted table, and a found file is Brotli-decompressed into a fresh buffer
 * on every get. The Content-Security-Policy hashes for a page combine the hashes shared by all
 * script files with those listed for that page, and entries exposes the still-compressed bytes of
 * every file. The provider keeps only spans into the table, so the table's data must outlive it.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tolvi_desktop_lib {
namespace {

// Ties the decoder's lifetime to a unique_ptr, so every return path of decompress destroys the
// instance.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Decompresses one stored file. Any decoder failure, truncated input or bytes left over after the
// end of the stream make the file unreadable: a partly decoded page is worse than none.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored,
                                                    std::size_t size_hint) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    // The buffer starts at the recorded uncompressed size, but at least one byte, so data() points
    // somewhere and the decoder always has output room. A hint of 0 therefore starts at 1 byte and
    // doubles as needed.
    std::vector<std::uint8_t> out(std::max<std::size_t>(size_hint, 1));
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    std::size_t written = 0;
    for (;;) {
        std::uint8_t* next_out = out.data() + written;
        std::size_t avail_out = out.size() - written;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Recomputed after each call because the decoder advances next_out and shrinks avail_out
        // by what it wrote.
        written = out.size() - avail_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Input left after the end of the stream means trailing bytes, which count as
                // corruption rather than being ignored.
                if (avail_in != 0) return std::nullopt;
                out.resize(written);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Only when the size hint was wrong; grow geometrically.
                out.resize(out.size() * 2);
                break;
            // All input was handed over at the start, so a request for more means the stream is
            // truncated.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

template <typename Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
    // lower_bound needs entries sorted by key in the order string_view's < uses, which the table
    // promises. The exact-match test then rejects the nearest larger key.
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it == entries.end() || it->key != key) return nullptr;
    return &*it;
}

class EmbeddedAssets final : public framework::AssetProvider {
public:
    explicit EmbeddedAssets(const EmbeddedAssetTable& table) : table_(table) {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        const EmbeddedFile* file = find_by_key(table_.files, key);
        if (file == nullptr) return std::nullopt;
        return decompress(file->stored, file->size);
    }

    std::vector<framework::CspHash> csp_hashes(std::string_view key) const override {
        std::vector<framework::CspHash> out;
        const auto add = [&out](const EmbeddedCspHash& h) {
            out.push_back({.kind = h.kind, .value = std::string(h.value)});
        };
        // Global hashes come first and are returned for any key, so a page without its own entry
        // still gets them.
        std::ranges::for_each(table_.global_hashes, add);
        if (const EmbeddedPageHashes* page = find_by_key(table_.page_hashes, key)) {
            std::ranges::for_each(page->hashes, add);
        }
        return out;
    }

    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries()
        const override {
        std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
        out.reserve(table_.files.size());
        // The pairs hold the stored compressed bytes, not decoded content; the file's content is
        // only available through get.
        for (const EmbeddedFile& file : table_.files) out.emplace_back(file.key, file.stored);
        return out;
    }

private:
    EmbeddedAssetTable table_;
};

}  // namespace

std::shared_ptr<const framework::AssetProvider> make_embedded_asset_provider(
    const EmbeddedAssetTable& table) {
    return std::make_shared<EmbeddedAssets>(table);
}

std::shared_ptr<const framework::AssetProvider> make_embedded_asset_provider() {
    return make_embedded_asset_provider(embedded_asset_table());
}

}  // namespace tolvi_desktop_lib
