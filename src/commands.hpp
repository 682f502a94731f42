#pragma once

#include "framework/app.hpp"
#include "framework/invoke.hpp"

// The bodies of the native commands that serve the sidecar's connection details and restart.
namespace tolvi_desktop_lib::commands {

framework::InvokeResult get_app_version(const framework::AppHandle& app);
framework::InvokeResult get_sidecar_token();
framework::InvokeResult restart_sidecar(const framework::AppHandle& app);
framework::InvokeResult get_sidecar_status();

}  // namespace tolvi_desktop_lib::commands
