/*
 * Turns a page's JSON icon value into an IconChoice. A string becomes either a theme icon name or
 * the absolute path of an existing regular file. An object becomes a Pixels buffer once its width,
 * height and rgba length have been checked against each other. Sides and bytes both go through
 * whole, so floats, negative numbers and out-of-range values are refused rather than cast.
 */
#include "plugins/tray/icon.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace framework::tray {
namespace {

constexpr std::uint32_t kMaxSide = 1024;

bool icon_name(std::string_view name) {
    // A name is 1 to 255 characters of letters, digits, '-', '_' and '.', so it can hold no '/'
    // and cannot name a path.
    return !name.empty() && name.size() <= 255 && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// A whole number in 0..limit, however the JSON reader stored it.
std::optional<std::uint32_t> whole(const Json& value, std::uint32_t limit) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto n = value.get<std::int64_t>();
    // The limit is inclusive: with limit 255, 255 passes and 256 is refused.
    if (n < 0 || n > limit) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> side(const Json& icon, const char* key) {
    const auto it = icon.find(key);
    if (it == icon.end()) return std::nullopt;
    const auto value = whole(*it, kMaxSide);
    // A side of zero is refused, so a valid buffer always holds at least one pixel.
    if (!value || *value == 0) return std::nullopt;
    return value;
}

}  // namespace

std::expected<IconChoice, std::string> read_icon(const Json& icon) {
    if (icon.is_string()) {
        const auto text = icon.get<std::string>();
        // A name-shaped string containing ".." is not taken as a name; it falls through to the
        // path test, which demands an absolute path.
        if (icon_name(text) && text.find("..") == std::string::npos) return IconChoice{text, {}};
        const std::filesystem::path path(text);
        std::error_code ec;
        if (text.find('\0') == std::string::npos && path.is_absolute() &&
            std::filesystem::is_regular_file(path, ec))
            return IconChoice{path.lexically_normal().string(), {}};
        return std::unexpected("expected an icon name or the absolute path of an image file");
    }
    if (icon.is_object()) {
        const auto width = side(icon, "width");
        const auto height = side(icon, "height");
        const auto rgba = icon.find("rgba");
        // The expected length is computed in size_t; for example, 16 × 16 needs exactly 1024
        // entries, and a count of 1023 or 1025 is refused.
        if (!width || !height || rgba == icon.end() || !rgba->is_array() ||
            rgba->size() != std::size_t{*width} * *height * 4)
            return std::unexpected("expected {rgba, width, height} with width × height × 4 bytes");
        Pixels pixels{*width, *height, {}};
        pixels.rgba.reserve(rgba->size());
        for (const auto& byte : *rgba) {
            const auto value = whole(byte, 255);
            if (!value) return std::unexpected("a pixel byte is not in 0..255");
            pixels.rgba.push_back(static_cast<std::uint8_t>(*value));
        }
        return IconChoice{"", std::move(pixels)};
    }
    return std::unexpected("expected an icon name, an image file or {rgba, width, height}");
}

}  // namespace framework::tray
