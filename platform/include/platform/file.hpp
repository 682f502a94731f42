#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform::file {

// Writes every byte, retrying interrupted writes; false on the first error (errno tells).
bool write_all(int fd, std::string_view bytes);

// Opens the file for appending (created with mode 0666 less the umask when missing), writes the
// text in one go and closes it; false on any error.
bool append(const std::filesystem::path& path, std::string_view text);

// Puts `bytes` at `path` in one step: a new file with exactly `mode` is written beside it,
// flushed to disk and renamed over whatever was there, so the result never has the old file's
// mode and a crash leaves the old content or the new. False on any error, nothing changed.
bool replace(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace platform::file
