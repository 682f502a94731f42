#pragma once

// The path guard compares text, but the file system follows symbolic links: a link inside an
// allowed root may lead anywhere. These checks ask the file system where a path really leads
// before a file command touches it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi_desktop_lib::capabilities::commands {

// Where `path` (absolute) really leads: the canonical path of what exists, every link followed.
// A last component that does not exist yet is kept as a name below its real folder, and a
// dangling link is followed to the file that writing through it would create. None when the
// file system cannot say (a missing folder, no permission, a loop): the file command then fails
// there on its own.
std::optional<std::string> resolve_real_path(const std::string& path);

// The roots as the file system has them: each one resolved when it exists.
std::vector<std::string> real_roots(const std::vector<std::string>& roots);

struct GuardedPath {
    std::string normalized;  // the caller's path normalised; reported back to the caller
    std::string target;      // where the file command works: the real path when known
};

// The path guard with HOME read now, then the same question for the real path. A refusal is
// the path guard's text either way.
std::expected<GuardedPath, std::string> guard_path(std::string_view path);

}  // namespace tolvi_desktop_lib::capabilities::commands
