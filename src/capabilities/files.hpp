#pragma once

// The three file commands behind the path guard. Each works on the guarded path and reports
// paths built from the caller's path normalised.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/records.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// The entries in the order the directory gives them, each with its own (unfollowed) metadata.
std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path);

// The largest file read_file reads. The content travels to the page as one JSON text, so a
// bigger file is refused ("Cannot read file: file is larger than 64 MiB") rather than read.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// The whole file, which must be a regular file holding UTF-8 text.
std::expected<FileContent, std::string> read_file(std::string_view path);

// Creates or truncates the file and writes `content` unchanged; creates no folders.
std::expected<void, std::string> write_file(std::string_view path, std::string_view content);

}  // namespace tolvi_desktop_lib::capabilities::commands
