/*
 * Parses and prints semantic versions. parse splits off build metadata after the first '+', then a
 * pre-release part after the first '-' of what remains, then requires exactly three dot-separated
 * numbers. to_string writes the parts back in that order, leaving out empty ones.
 */
#include <charconv>

#include "framework/config.hpp"

namespace framework {
namespace {

std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
    if (text.empty()) return std::unexpected("empty version number");
    // A single "0" is accepted, but "01" is refused.
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected("leading zero in version number");
    std::uint64_t value = 0;
    // from_chars refuses a sign and values beyond uint64; the end check refuses trailing text, as
    // in "1a".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected("invalid version number: " + std::string(text));
    return value;
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release part a numeric
// identifier has no leading zero, since it is compared as a number.
std::expected<void, std::string> check_identifiers(std::string_view text, bool pre_release) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    for (;;) {
        const auto dot = text.find('.');
        const std::string_view id = text.substr(0, dot);
        if (id.empty()) return std::unexpected(std::string("empty identifier in ") + what);
        for (char c : id) {
            if (!identifier_char(c))
                return std::unexpected(std::string("invalid character in ") + what + ": " +
                                       std::string(id));
        }
        // Only pre-release identifiers are checked this way: "01" is refused there, "0a1" is not
        // numeric and passes, and "01" in build metadata is allowed.
        if (pre_release && id.size() > 1 && id.front() == '0' &&
            id.find_first_not_of("0123456789") == std::string_view::npos)
            return std::unexpected("leading zero in pre-release identifier: " + std::string(id));
        // A trailing dot leaves an empty last identifier, which the empty check above refuses.
        if (dot == std::string_view::npos) return {};
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer version;
    // The '+' split comes first, so in "1.0.0+build-5" the dash stays in the build metadata.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (version.build.empty()) return std::unexpected("empty build metadata");
        if (auto valid = check_identifiers(version.build, false); !valid)
            return std::unexpected(valid.error());
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (version.pre.empty()) return std::unexpected("empty pre-release part");
        if (auto valid = check_identifiers(version.pre, true); !valid)
            return std::unexpected(valid.error());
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
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

}  // namespace framework
