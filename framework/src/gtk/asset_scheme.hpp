#pragma once

#include <webkit2/webkit2.h>

#include "framework/context.hpp"

namespace framework::gtk {

// Serves the application's origin from the context's asset provider. Must be called before the
// first web view of the context exists.
void register_asset_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace framework::gtk
