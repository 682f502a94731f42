#include <utility>

#include "http_client_state.hpp"
#include "tolvi_bridge/records.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {

std::expected<std::string, std::string> exchange_with_sidecar(const framework::AppHandle& app,
                                                              platform::http::Request request) {
    const auto shared = app.state<HttpClient>();
    if (!shared) return std::unexpected("Sidecar unreachable: no HTTP client is managed");
    request.timeout = kSidecarRequestTimeout;
    auto response = shared->client.send(request);
    if (!response) {
        // A head that arrived means the sidecar answered; only its body went wrong.
        if (response.error().kind == platform::http::Error::Kind::Body)
            return std::unexpected(invalid_response(response.error().message));
        return std::unexpected("Sidecar unreachable: " + response.error().message);
    }
    // The status is never looked at: whatever the sidecar says, its body decides.
    return std::move(response->body);
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
