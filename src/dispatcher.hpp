#pragma once

#include "framework/invoke.hpp"

namespace framework {
class AppHandle;
}

namespace tolvi_desktop_lib {

// The host's command handler: maps the native command names to their bodies. Returns false
// for a name it does not know.
bool invoke_dispatcher(const framework::AppHandle& app, framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib
