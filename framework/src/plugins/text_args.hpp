/*
 * Reads string arguments of an Invoke and checks each one against a byte limit and for embedded
 * NUL bytes. Either failure becomes an invalid-argument error naming the command and the key.
 * required_text and optional_text first use arg and optional_arg to check presence and type, then
 * pass the string through checked_text. An absent optional key yields an empty optional and skips
 * the checks.
 */
#pragma once

// Text arguments that reach the toolkit and the session bus: bounded in size and free of NUL
// bytes, which C interfaces would silently cut at.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"

namespace framework::plugins {

// Both limits count bytes, not characters; kShortText is the default limit of both readers.
inline constexpr std::size_t kShortText = 4 * 1024;
inline constexpr std::size_t kLongText = 64 * 1024;

inline std::expected<std::string, std::string> checked_text(const Invoke& invoke,
                                                            std::string_view key, std::string value,
                                                            std::size_t limit) {
    // A string exactly at the limit passes, so with kShortText 4096 bytes are accepted and 4097
    // are refused.
    if (value.size() > limit)
        return std::unexpected(invalid_arg_error(
            invoke.command, key, "longer than " + std::to_string(limit) + " bytes"));
    if (value.find('\0') != std::string::npos)
        return std::unexpected(invalid_arg_error(invoke.command, key, "holds a NUL byte"));
    return value;
}

inline std::expected<std::optional<std::string>, std::string> optional_text(
    const Invoke& invoke, std::string_view key, std::size_t limit = kShortText) {
    auto value = optional_arg<std::string>(invoke, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>{};
    auto checked = checked_text(invoke, key, std::move(**value), limit);
    if (!checked) return std::unexpected(checked.error());
    return std::optional<std::string>{std::move(*checked)};
}

inline std::expected<std::string, std::string> required_text(const Invoke& invoke,
                                                             std::string_view key,
                                                             std::size_t limit = kShortText) {
    auto value = arg<std::string>(invoke, key);
    // A missing or mistyped key returns arg's own error unchanged.
    if (!value) return value;
    return checked_text(invoke, key, std::move(*value), limit);
}

}  // namespace framework::plugins
