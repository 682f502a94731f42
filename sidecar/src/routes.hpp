#pragma once

#include <functional>
#include <string>

#include <httplib.h>

#include "store.hpp"

namespace tolvi_sidecar {

// Installs the token check, the routes, the JSON error answers and the one-line request log.
// `on_shutdown` runs after the shutdown request has been answered.
void install_routes(httplib::Server& server, Store& store, std::string token,
                    std::function<void()> on_shutdown);

// One line on standard output, written whole.
void log_line(const std::string& line);

}  // namespace tolvi_sidecar
