#include "capabilities/real_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "capabilities/guards.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// realpath(3), with errno kept for the caller.
std::optional<std::string> canonical(const std::string& path, int& error) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        error = errno;
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string join(const std::string& folder, std::string_view name) {
    return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> resolve_real_path(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        int error = 0;
        if (auto real = canonical(current, error)) return real;
        if (error != ENOENT) return std::nullopt;

        // Something is missing. Only a missing last component below an existing folder can
        // still be created; anything else fails in the file command itself.
        const auto slash = current.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string name = current.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        const auto folder = canonical(slash == 0 ? "/" : current.substr(0, slash), error);
        if (!folder) return std::nullopt;

        const std::string leaf = join(*folder, name);
        struct stat info {};
        if (::lstat(leaf.c_str(), &info) != 0) {
            if (errno == ENOENT) return leaf;
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) return std::nullopt;  // it appeared meanwhile

        // A dangling link: opening it for writing would create its target, so follow it.
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(leaf, ec);
        if (ec) return std::nullopt;
        current = target.is_absolute() ? target.string() : join(*folder, target.string());
    }
    return std::nullopt;
}

std::vector<std::string> real_roots(const std::vector<std::string>& roots) {
    std::vector<std::string> real;
    for (const auto& root : roots) {
        int error = 0;
        real.push_back(canonical(root, error).value_or(root));
    }
    return real;
}

std::expected<GuardedPath, std::string> guard_path(std::string_view path) {
    const auto roots = allowed_roots();
    auto normalized = check_path_permission(path, roots);
    if (!normalized) return std::unexpected(normalized.error());

    auto real = resolve_real_path(*normalized);
    if (!real) return GuardedPath{*normalized, *normalized};
    const auto real_in = real_roots(roots);
    const bool inside = std::ranges::any_of(
        real_in, [&](const std::string& root) { return is_within(*real, root); });
    if (!inside) return std::unexpected(path_denied(path));
    return GuardedPath{std::move(*normalized), std::move(*real)};
}

}  // namespace tolvi_desktop_lib::capabilities::commands
