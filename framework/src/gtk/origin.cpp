#include "gtk/origin.hpp"

#include <glib.h>

#include <memory>

namespace framework::gtk {
namespace {

struct GUriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

bool is_local_uri(std::string_view uri) {
    // A prefix test would take "orvanta://localhost.evil/" or "orvanta://localhost@evil/"; the
    // parser's view of the authority is what the web engine's origin is made of.
    const std::string text(uri);
    std::unique_ptr<GUri, GUriUnref> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme && host && std::string_view(scheme) == kAssetScheme &&
           std::string_view(host) == "localhost" && g_uri_get_port(parsed.get()) == -1 &&
           g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool navigation_allowed(std::string_view uri) {
    return is_local_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::string page_uri(std::string_view url) {
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(kLocalOrigin) + "/" + std::string(url);
}

}  // namespace framework::gtk
