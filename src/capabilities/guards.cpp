/*
 * Turns a caller's path into a normalised absolute path by text alone, tells whether it lies under
 * one of the allowed roots, and builds the fixed refusal text. check_path_permission runs the
 * steps in order: NUL test, then normalize_path, then is_within against each root. The overloads
 * without roots read HOME on every call, so a changed HOME counts from the next check. The program
 * check is a plain lookup in the fixed table.
 */
#include "capabilities/guards.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/process.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// For example "/a/./b//../c" keeps "a", then "b", which ".." pops, then "c", giving "/a/c".
std::optional<std::string> normalize_path(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> components;
    std::size_t begin = 0;
    // Running while begin equals the size handles the text after the last "/", so "/a/" ends with
    // an empty component that is then dropped.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(begin, end - begin);
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        begin = end + 1;
    }
    // "/" and "/.." both leave no components and come out as "/".
    if (components.empty()) return std::string("/");
    std::string normalized;
    for (const auto component : components) {
        normalized += '/';
        normalized += component;
    }
    return normalized;
}

// Root "/" needs its own case, because the general test would look for a second "/" after it.
bool is_within(std::string_view path, std::string_view root) {
    if (root == "/") return path.starts_with('/');
    // Normalised paths have no trailing or doubled "/", so a prefix that ends at a "/" is a
    // prefix of whole components.
    return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// A relative HOME fails normalize_path and is dropped, leaving only "/tmp" and "/Users"; a HOME
// equal to one of those is listed twice, which changes no answer.
std::vector<std::string> allowed_roots(const char* home) {
    std::vector<std::string> roots;
    if (home != nullptr && *home != '\0' && platform::valid_utf8(home)) {
        if (auto normalized = normalize_path(home)) roots.push_back(std::move(*normalized));
    }
    roots.emplace_back("/tmp");
    roots.emplace_back("/Users");
    return roots;
}

std::vector<std::string> allowed_roots() { return allowed_roots(std::getenv("HOME")); }

std::string path_denied(std::string_view path) {
    return "Permission denied: path '" + std::string(path) + "' is not in allowed directories";
}

std::expected<std::string, std::string> check_path_permission(
    std::string_view path, const std::vector<std::string>& roots) {
    // No file has a NUL byte in its name; the system would read the path only up to it.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(path_denied(path));
    // The NUL test has already run, so normalisation sees only text the system reads in full.
    auto normalized = normalize_path(path);
    if (!normalized) return std::unexpected(path_denied(path));
    // The roots must already be normalised; is_within compares text only.
    const bool inside = std::ranges::any_of(
        roots, [&](const std::string& root) { return is_within(*normalized, root); });
    if (!inside) return std::unexpected(path_denied(path));
    return std::move(*normalized);
}

std::expected<std::string, std::string> check_path_permission(std::string_view path) {
    return check_path_permission(path, allowed_roots());
}

std::expected<void, std::string> check_command_permission(std::string_view command) {
    // The match is exact, so "git " or "/bin/ls" is refused.
    if (std::ranges::find(kAllowedCommands, command) != kAllowedCommands.end()) return {};
    return std::unexpected("Permission denied: command '" + std::string(command) +
                           "' is not in the allowed list");
}

}  // namespace tolvi_desktop_lib::capabilities::commands
