/*
 * Builds an embedded asset table in memory the way the build stores one. Content is
 * brotli-compressed with its uncompressed size recorded, rows stay sorted by key, and CSP hashes
 * go into either a table-wide list or a per-page list. The builder calls chain. table() hands back
 * rows that point into this object's storage, so a TestTable must outlive any provider made from
 * it.
 */
#pragma once

// A small asset table made in the test, stored the way the build stores the real one.

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.hpp"

namespace asset_test {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// size enters as the buffer capacity, the worst case for this input, and leaves as the number of
// bytes written; the buffer is then trimmed to that.
inline std::vector<std::uint8_t> brotli(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

// Owns the bytes and keys the table's views point at; keeps the rows in key order, as the
// build does.
class TestTable {
    using Kind = framework::CspHash::Kind;

public:
    TestTable& file(std::string key, std::string_view content) {
        return stored(std::move(key), brotli(content), content.size());
    }
    // The size is given apart from the bytes so that a test can store a stream that does not
    // decode to it.
    TestTable& stored(std::string key, std::vector<std::uint8_t> bytes, std::size_t size) {
        const std::string& k = strings_.emplace_back(std::move(key));
        const auto& b = blobs_.emplace_back(std::move(bytes));
        insert_sorted(files_, {.key = k, .stored = b, .size = size});
        return *this;
    }
    TestTable& script_hash(std::string value) { return hash(global_, Kind::Script, value); }
    TestTable& style_hash(std::string value) { return hash(global_, Kind::Style, value); }
    // Each page's hash list lives in the deque, so the page row's reference stays valid as more
    // pages are added.
    TestTable& page_script_hash(std::string key, std::string value) {
        auto& list = page_lists_.emplace_back();
        hash(list, Kind::Script, std::move(value));
        insert_sorted(pages_, {.key = strings_.emplace_back(std::move(key)), .hashes = list});
        return *this;
    }

    tolvi_desktop_lib::EmbeddedAssetTable table() const {
        return {.files = files_, .global_hashes = global_, .page_hashes = pages_};
    }

private:
    template <typename Row>
    static void insert_sorted(std::vector<Row>& rows, Row row) {
        // A binary search on the key keeps the rows ordered; a row with an equal key is inserted
        // before the existing one.
        const auto at = std::ranges::lower_bound(rows, row.key, {}, &Row::key);
        rows.insert(at, row);
    }

    TestTable& hash(std::vector<tolvi_desktop_lib::EmbeddedCspHash>& list, Kind kind,
                    std::string value) {
        list.push_back({kind, strings_.emplace_back(std::move(value))});
        return *this;
    }

    // Deques: growing them never moves what the views point at.
    std::deque<std::string> strings_;
    std::deque<std::vector<std::uint8_t>> blobs_;
    std::deque<std::vector<tolvi_desktop_lib::EmbeddedCspHash>> page_lists_;
    std::vector<tolvi_desktop_lib::EmbeddedFile> files_;
    std::vector<tolvi_desktop_lib::EmbeddedCspHash> global_;
    std::vector<tolvi_desktop_lib::EmbeddedPageHashes> pages_;
};

}  // namespace asset_test
