#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/desktop.hpp"
#include "framework/json.hpp"

namespace framework::tray {

struct IconChoice {
    std::string name;  // an icon name of the theme, or an absolute path of an image file
    std::optional<Pixels> pixels;
};

// A tray icon as pages give it: an icon name, an absolute path of an existing image file, or
// {rgba, width, height} with the pixels as a sequence of bytes.
std::expected<IconChoice, std::string> read_icon(const Json& icon);

}  // namespace framework::tray
