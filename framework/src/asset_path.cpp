/*
 * Turns the path of a request to the application's origin into an asset key. Percent-decoding runs
 * first and utf8_lossy then repairs any bytes the decoding made invalid, so the key is always
 * well-formed UTF-8.
 */
#include "asset_path.hpp"

#include <cstdint>
#include <optional>

namespace framework::asset_path {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or of its maximal ill-formed
// subpart as a negative number (at least one byte).
int sequence_length(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes and lead values outside these ranges are one-byte ill-formed
        // subparts.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        // A sequence cut short by the end of input counts the bytes seen so far as its subpart.
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        const std::uint8_t b = byte(static_cast<std::size_t>(i));
        const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        // Example: F0 90 41 fails at the third byte and gives -2, so two bytes become one
        // replacement and 41 is read next.
        if (!ok) return -i;
    }
    return length;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters, so "%4" at the end and "%zz" are copied as they are,
        // while "%41" gives 'A'.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto hi = hex_value(text[i + 1]);
            const auto lo = hex_value(text[i + 2]);
            if (hi && lo) {
                out.push_back(static_cast<char>(*hi * 16 + *lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
        } else {
            out.append(kReplacement);
        }
        // A failure skips the whole subpart, at least one byte, so the loop always advances.
        bytes.remove_prefix(static_cast<std::size_t>(n > 0 ? n : -n));
    }
    return out;
}

std::string normalize(std::string_view request_path) {
    // Example: "/docs/a%20b/?x=1" becomes "/docs/a%20b/", then "/docs/a b", then "docs/a b"; "/"
    // and "?q" both end as "index.html".
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

}  // namespace framework::asset_path
