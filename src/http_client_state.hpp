#pragma once

#include "platform/http_client.hpp"

namespace tolvi_desktop_lib {

// The host's one piece of managed state: the shared HTTP client of the sidecar commands.
struct HttpClient {
    platform::http::Client client;
};

}  // namespace tolvi_desktop_lib
