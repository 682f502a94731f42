#pragma once

// The three file commands behind the path guard. Each works on the guarded path and reports
// paths built from the caller's path normalised.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/records.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// The entries in the order the directory gives them, each with its own (unfollowed) metadata.
std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path);

// The whole file, which must be UTF-8 text.
std::expected<FileContent, std::string> read_file(std::string_view path);

// Creates or truncates the file and writes `content` unchanged; creates no folders.
std::expected<void, std::string> write_file(std::string_view path, std::string_view content);

}  // namespace tolvi_desktop_lib::capabilities::commands
