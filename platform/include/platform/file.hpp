#pragma once

#include <filesystem>
#include <string_view>

namespace platform::file {

// Writes every byte, retrying interrupted writes; false on the first error (errno tells).
bool write_all(int fd, std::string_view bytes);

// Opens the file for appending (created with mode 0666 less the umask when missing), writes the
// text in one go and closes it; false on any error.
bool append(const std::filesystem::path& path, std::string_view text);

}  // namespace platform::file
