#pragma once

// File and process access for pages, each behind its permission guard.

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

framework::InvokeResult execute_command_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult list_directory_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult read_file_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult write_file_command(const framework::AppHandle& app, const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::capabilities::commands
