#include <cctype>
#include <charconv>

#include "framework/config.hpp"

namespace framework {
namespace {

std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
    if (text.empty()) return std::unexpected("empty version number");
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected("leading zero in version number");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected("invalid version number: " + std::string(text));
    return value;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer version;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (version.build.empty()) return std::unexpected("empty build metadata");
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (version.pre.empty()) return std::unexpected("empty pre-release part");
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return std::unexpected("a version has exactly three numbers");
        auto number = parse_number(last ? text : text.substr(0, dot));
        if (!number) return std::unexpected(number.error());
        *parts[i] = *number;
        if (!last) text = text.substr(dot + 1);
    }
    return version;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." +
                      std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
    Url url;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return std::unexpected("relative URL without a base");
    url.scheme = std::string(text.substr(0, scheme_end));
    for (char c : url.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::unexpected("invalid scheme");
    }
    std::string_view rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::uint16_t port = 0;
        const auto digits = authority.substr(colon + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc{} || end != digits.data() + digits.size())
            return std::unexpected("invalid port number");
        url.port = port;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::unexpected("empty host");
    url.host = std::string(authority);
    return url;
}

std::string Url::to_string() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out + path;
}

}  // namespace framework
