#include <chrono>

#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

bool check_http_health() {
    // A client of its own per check, so a wedged connection of an earlier check never answers
    // for this one.
    auto client = platform::http::Client::create({.timeout = kHealthTimeout, .read_body = false});
    if (!client) return false;
    const auto response = client->get(sidecar_url(kHealthPath), auth_headers());
    return response && success_status(response->status);
}

bool wait_for_port_free(std::chrono::milliseconds timeout) {
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < timeout) {
        if (!check_http_health()) return true;
        sleep_for(kPortPoll);
    }
    return false;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
