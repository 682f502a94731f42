/*
 * Parses an absolute URL with libcurl's URL API into scheme, lower-cased host, path, optional
 * port, query and fragment, and prints it back. The curl handle and each string curl returns are
 * held by owning wrappers, so every early return frees them.
 */
#include "framework/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace framework {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part of the URL; none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    CurlText value;
    // Both a failing call and a null string are treated as the part being absent.
    if (curl_url_get(url, which, &value.text, 0) != CURLUE_OK || !value.text) return std::nullopt;
    return std::string(value.text);
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
    // libcurl reads C strings: a NUL inside would end the URL early.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("NUL byte in URL");
    CurlUrl handle(curl_url());
    if (!handle) return std::unexpected("out of memory");
    const std::string copy(text);
    // Any scheme is an address; which schemes a caller accepts is the caller's rule.
    const CURLUcode code =
        curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // A missing or bad scheme, and malformed input without "://", are all reported as a relative
    // URL.
    if (code == CURLUE_BAD_SCHEME || code == CURLUE_NO_SCHEME ||
        (code == CURLUE_MALFORMED_INPUT && copy.find("://") == std::string::npos))
        return std::unexpected("relative URL without a base");
    if (code != CURLUE_OK) return std::unexpected(curl_url_strerror(code));

    Url url;
    url.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.host = part(handle.get(), CURLUPART_HOST).value_or("");
    if (url.host.empty()) return std::unexpected("empty host");
    // Only ASCII letters are lowered; other bytes are kept as they are.
    for (char& c : url.host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A URL with no path gets "/".
    url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (const auto port = part(handle.get(), CURLUPART_PORT)) {
        std::uint16_t value = 0;
        // The port must be all digits and fit 16 bits; "70000" is refused.
        const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc{} || end != port->data() + port->size())
            return std::unexpected("invalid port number");
        url.port = value;
    }
    url.query = part(handle.get(), CURLUPART_QUERY);
    url.fragment = part(handle.get(), CURLUPART_FRAGMENT);
    return url;
}

std::string Url::to_string() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace framework
