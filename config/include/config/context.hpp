#pragma once

#include <memory>

#include "framework/assets.hpp"
#include "framework/context.hpp"
#include "framework/json.hpp"

namespace tolvi_desktop_lib {

// The compiled-in application context over the given asset provider. Throws only when a
// compiled-in constant does not parse, which ends start-up.
framework::AppContext build_app_context(std::shared_ptr<const framework::AssetProvider> assets);

// The compiled-in configuration document.
const framework::Json& app_config_document();

}  // namespace tolvi_desktop_lib
