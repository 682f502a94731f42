#include <system_error>

#include "framework/backend.hpp"

namespace framework {

// On Linux the resources sit beside the program in a build tree, and in
// <prefix>/lib/<package> for a program installed into <prefix>/bin.
std::optional<std::filesystem::path> Backend::resource_dir() const {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto dir = exe.parent_path();
    if (dir.filename() == "bin") return dir.parent_path() / "lib" / "tolvi-desktop";
    return dir;
}

}  // namespace framework
