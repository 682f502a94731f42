#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// An absolute URL, read by libcurl's URL parser. The scheme and host come out in lower case;
// an IPv6 host keeps its brackets ("[::1]").
struct Url {
    std::string scheme, host, path;
    std::optional<std::uint16_t> port;  // none: the scheme's default
    std::optional<std::string> query, fragment;

    static std::expected<Url, std::string> parse(std::string_view text);
    std::string to_string() const;
};

}  // namespace framework
