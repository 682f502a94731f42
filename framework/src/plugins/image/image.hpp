#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "framework/resources.hpp"

namespace framework {

// The most pixel data one image may hold (4096 × 4096 pixels of 8-bit RGBA).
inline constexpr std::size_t kMaxImageBytes = std::size_t{4096} * 4096 * 4;
// The most encoded bytes an image file may have.
inline constexpr std::size_t kMaxEncodedImageBytes = std::size_t{32} * 1024 * 1024;

// 8-bit RGBA pixels, rows from the top, no padding.
struct ImageResource final : Resource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG, JPEG, ICO or other image the toolkit knows into RGBA pixels.
std::expected<ImageResource, std::string> decode_image(std::span<const std::uint8_t> encoded);

}  // namespace framework
