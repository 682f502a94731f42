#pragma once

// The two checks that stand before every file and program access a page asks for. Both are
// pure apart from the one overload that reads HOME, so their tables can be tested directly.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi_desktop_lib::capabilities::commands {

// The programs a page may run, compared as whole texts.
inline constexpr std::array<std::string_view, 26> kAllowedCommands{
    "cargo", "cat",  "cp",   "cut",   "df",    "du",   "echo", "find", "git",
    "grep",  "head", "ls",   "mkdir", "mv",    "node", "npm",  "pnpm", "ps",
    "pwd",   "rm",   "sort", "tail",  "touch", "uniq", "wc",   "which"};

// The path without empty and "." components and with each ".." applied, never touching the
// file system; ".." at the root stays there. None for a path that is not absolute.
std::optional<std::string> normalize_path(std::string_view path);

// True when `path` is `root` or lies below it, component by component. Both are normalised.
bool is_within(std::string_view path, std::string_view root);

// The normalised roots: the home directory (when `home` is set, non-empty, valid UTF-8 and
// absolute), "/tmp" and "/Users".
std::vector<std::string> allowed_roots(const char* home);
// The same with HOME read from the environment now.
std::vector<std::string> allowed_roots();

// The refusal text for a path, quoting it as the caller gave it.
std::string path_denied(std::string_view path);

// Passes with the normalised path, or fails with the refusal text (also for a path holding a
// NUL byte, which names no file).
std::expected<std::string, std::string> check_path_permission(
    std::string_view path, const std::vector<std::string>& roots);
std::expected<std::string, std::string> check_path_permission(std::string_view path);

// Passes when `command` is exactly one of the allowed program names.
std::expected<void, std::string> check_command_permission(std::string_view command);

}  // namespace tolvi_desktop_lib::capabilities::commands
