// The text-level check of the paths pages ask the file commands to use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/guards.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace caps = tolvi_desktop_lib::capabilities::commands;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    static const std::vector<std::string> roots = {"/home/fuzz", "/tmp", "/Users"};

    if (const auto normalized = caps::normalize_path(path)) {
        if (caps::normalize_path(*normalized) != *normalized) std::abort();
        if (normalized->find("/../") != std::string::npos ||
            normalized->find("/./") != std::string::npos ||
            normalized->find("//") != std::string::npos || normalized->ends_with("/.."))
            std::abort();
    }

    const auto checked = caps::check_path_permission(path, roots);
    if (checked) {
        // What passes names a file (no NUL byte), is normalised and lies in one of the roots.
        if (path.find('\0') != std::string_view::npos) std::abort();
        if (caps::normalize_path(*checked) != *checked) std::abort();
        bool inside = false;
        for (const auto& root : roots) inside = inside || caps::is_within(*checked, root);
        if (!inside) std::abort();
    } else if (checked.error() != caps::path_denied(path)) {
        std::abort();
    }

    // The home directory comes from the environment: any text must leave the fixed roots.
    const std::string home(path);
    const auto from_home = caps::allowed_roots(home.c_str());
    if (from_home.size() < 2 || from_home[from_home.size() - 2] != "/tmp") std::abort();
    return 0;
}
