#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// `text` without the Unicode white space around it.
std::string_view trim_whitespace(std::string_view text);

bool valid_utf8(std::string_view text);

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The text in double quotes, with quotes, backslashes and control characters escaped and
// invalid UTF-8 replaced: how paths and outputs appear in log messages.
std::string quoted_text(std::string_view text);

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
