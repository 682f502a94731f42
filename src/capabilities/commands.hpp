#pragma once

// File and process access for pages, each behind its permission guard.

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// Each command as the bridge calls it: its arguments read from the call, then the command of the
// same name in execute.hpp or files.hpp.

framework::InvokeResult execute_command(const framework::AppHandle& app,
                                        const framework::Invoke& invoke);
framework::InvokeResult list_directory(const framework::AppHandle& app,
                                       const framework::Invoke& invoke);
framework::InvokeResult read_file(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult write_file(const framework::AppHandle& app,
                                   const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::capabilities::commands
