#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// What a base directory is made of beyond the user's own folders.
struct BaseDirInputs {
    std::string identifier;  // the application's, for App… directories
    std::optional<std::filesystem::path> resource_dir;
};

// The directory a base-directory name ("Home", "AppData", …) stands for on this system; a
// rejection text for an unknown name or a directory the system does not define.
std::expected<std::string, std::string> base_directory(std::string_view name,
                                                       const BaseDirInputs& inputs);

}  // namespace framework
