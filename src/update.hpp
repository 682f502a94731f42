#pragma once

// Update check and installation, with the update log.

#include <string_view>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::update {

framework::InvokeResult check_for_update(const framework::AppHandle& app,
                                         const framework::Invoke& invoke);
framework::InvokeResult install_update(const framework::AppHandle& app,
                                       const framework::Invoke& invoke);

// Appends one line to "update-runtime.log" and echoes it; never fails.
void record_update_event(std::string_view event, std::string_view details);

}  // namespace tolvi_desktop_lib::update
