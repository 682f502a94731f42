#include "framework/backend.hpp"
#include "framework/config.hpp"
#include "program.hpp"
#include "resource_layout.hpp"

namespace framework {

// The program's own folder in a build tree; for an installed program the folder named after
// the package at the place the install layout gave when the program was linked.
std::optional<std::filesystem::path> Backend::resource_dir(const PackageInfo& package) const {
    const auto& exe = program::invocation().path;
    if (exe.empty()) return std::nullopt;
    const auto dir = exe.parent_path();
    const auto from_program = detail::resources_from_program();
    if (!from_program) return dir;
    if (package.package_name.empty()) return std::nullopt;
    return (dir / *from_program / package.package_name).lexically_normal();
}

}  // namespace framework
