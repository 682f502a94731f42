#include "tolvi_bridge/contract.hpp"

#include <fmt/format.h>

namespace tolvi_desktop_lib::tolvi_bridge::contract {

std::string base_url(std::uint16_t port) { return fmt::format("http://localhost:{}", port); }

std::string url(std::uint16_t port, std::string_view path) {
    return base_url(port) + std::string(path);
}

std::pair<std::string, std::string> bearer_header(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}

std::pair<std::string, std::string> json_content_type_header() {
    return {"Content-Type", std::string(kJsonContentType)};
}

std::string path_segment(std::string_view text) {
    // "." and ".." are dot-segments: left as they are, the client or the server would resolve
    // them and the request would reach another path. Their dots are encoded; a dot anywhere
    // else is plain text.
    const bool dot_segment = text == "." || text == "..";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                                (c == '.' && !dot_segment);
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::contract
