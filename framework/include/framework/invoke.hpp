#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/json.hpp"

namespace framework {

// The answer to one page command: a JSON value, or a rejection text. Ordered, so records keep
// their declared field order on the way to the page; a generic Json converted into it comes
// out with its keys sorted.
using InvokeResult = std::expected<OrderedJson, std::string>;

// Answers one invocation exactly once, from any thread. Copies share one answer; when the last
// copy goes without an answer the page gets a rejection instead of waiting for ever.
class Resolver {
public:
    using Sink = std::function<void(InvokeResult)>;

    Resolver() = default;
    Resolver(std::string command, Sink sink);

    // Returns false when the invocation was already answered.
    bool resolve(OrderedJson value) const;
    bool reject(std::string message) const;
    bool respond(InvokeResult result) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where a page call came from. The backend fills it from the webview, never from the message.
struct Origin {
    std::string uri;     // the page's address as the webview reports it
    bool local = false;  // the application's own origin
};

struct Invoke {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    std::string webview_label;
    Origin origin;
    Resolver resolver;
};

// Rejection texts of argument extraction.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view cause);

namespace detail {
std::string json_type_name(const Json& value);

template <typename T>
std::expected<T, std::string> from_json(const Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) return value.get<std::string>();
        return std::unexpected("invalid type: " + json_type_name(value) + ", expected a string");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) return value.get<bool>();
        return std::unexpected("invalid type: " + json_type_name(value) + ", expected a boolean");
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        // A non-negative integer may be stored signed or unsigned, depending on its source.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(value.get<std::uint64_t>());
        if (value.is_number_integer() && !value.is_number_unsigned() &&
            value.get<std::int64_t>() >= 0 &&
            value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(value.get<std::int64_t>());
        if (value.is_number_integer())
            return std::unexpected("invalid value: integer `" + value.dump() +
                                   "`, expected u32");
        return std::unexpected("invalid type: " + json_type_name(value) + ", expected u32");
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!value.is_array())
            return std::unexpected("invalid type: " + json_type_name(value) +
                                   ", expected a sequence");
        std::vector<std::string> out;
        for (const auto& item : value) {
            if (!item.is_string())
                return std::unexpected("invalid type: " + json_type_name(item) +
                                       ", expected a string");
            out.push_back(item.get<std::string>());
        }
        return out;
    } else if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else {
        static_assert(sizeof(T) == 0, "no JSON conversion for this argument type");
    }
}
}  // namespace detail

// A required argument: missing, null or of the wrong type is a rejection with the framework's
// "invalid args" text.
template <typename T>
std::expected<T, std::string> arg(const Invoke& invoke, std::string_view key) {
    const auto it = invoke.args.is_object() ? invoke.args.find(key) : invoke.args.end();
    if (it == invoke.args.end())
        return std::unexpected(
            invalid_arg_error(invoke.command, key, missing_key_error(invoke.command, key)));
    auto value = detail::from_json<T>(*it);
    if (!value) return std::unexpected(invalid_arg_error(invoke.command, key, value.error()));
    return value;
}

// An optional argument: missing or null gives none.
template <typename T>
std::expected<std::optional<T>, std::string> optional_arg(const Invoke& invoke,
                                                          std::string_view key) {
    const auto it = invoke.args.is_object() ? invoke.args.find(key) : invoke.args.end();
    if (it == invoke.args.end() || it->is_null()) return std::optional<T>{};
    auto value = detail::from_json<T>(*it);
    if (!value) return std::unexpected(invalid_arg_error(invoke.command, key, value.error()));
    return std::optional<T>{std::move(*value)};
}

// "Command NAME not found"
std::string command_not_found(std::string_view command);
// "Command NAME not allowed by ACL"
std::string command_not_allowed(std::string_view command);

}  // namespace framework
