/*
 * Serves the application's custom URI scheme in WebKitGTK. register_asset_scheme hands a heap
 * SchemeData to the web context, serve resolves each request path through resolve_asset, and
 * finish wraps body and headers into a WebKit response. Configured extra headers go on every
 * answer, found or not; a failed lookup answers 404 with the error text as plain text.
 */
#include "gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/assets.hpp"
#include "gtk/glib_handles.hpp"
#include "gtk/origin.hpp"

namespace framework::gtk {
namespace {

// What the handler needs for the life of the web context; the context frees it.
struct SchemeData {
    std::shared_ptr<const AssetProvider> assets;
    std::optional<std::string> csp;
    // Appended after the asset's own headers, the CSP header included.
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct SoupHeadersUnref {
    void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::vector<std::uint8_t> body) {
    // Taken before the move below empties body.
    const auto size = static_cast<gint64>(body.size());
    // The body moves to the heap so the GBytes can point at it without a copy; the free function
    // deletes it when the last reference goes.
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
    auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so this one can go.
    g_bytes_unref(bytes);

    auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    // The response takes the header list over, and the list replaces whatever content type was
    // set before it; so the type travels in the list itself, and is set again after it.
    std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref> list(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : headers) {
        // Content-Type entries are dropped so the list ends with exactly one, the mime passed in.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) continue;
        soup_message_headers_append(list.get(), name.c_str(), value.c_str());
    }
    soup_message_headers_replace(list.get(), "Content-Type", mime.c_str());
    // The list passes to the response here, so the unique_ptr must not free it.
    webkit_uri_scheme_response_set_http_headers(response.get(), list.release());
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& data = *static_cast<const SchemeData*>(user_data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as the root, which normalises to index.html.
    const std::string_view path = raw_path ? raw_path : "/";
    // With no asset provider every request ends as a 404.
    auto answer = data.assets ? resolve_asset(*data.assets, path, data.csp)
                              : std::unexpected("asset not found: " + std::string(path));
    if (!answer) {
        const std::string& text = answer.error();
        finish(request, 404, "text/plain", data.extra_headers,
               std::vector<std::uint8_t>(text.begin(), text.end()));
        return;
    }
    auto headers = std::move(answer->headers);
    headers.insert(headers.end(), data.extra_headers.begin(), data.extra_headers.end());
    finish(request, answer->status, answer->mime, headers, std::move(answer->body));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppContext& app) {
    // data lives until the context calls the destroy function given below.
    auto* data = new SchemeData{app.assets, app.config.security.csp, app.config.security.headers};
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace framework::gtk
