#pragma once

#include <string_view>

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// `text` without the Unicode white space around it.
std::string_view trim_whitespace(std::string_view text);

bool valid_utf8(std::string_view text);

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
